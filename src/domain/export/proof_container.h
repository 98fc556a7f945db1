// The ".dvnproof" container: a 14-byte header, a meta JSON object and the
// encrypted payload.
//
//   offset 0   8 bytes  magic "DVNPROOF"
//   offset 8   2 bytes  version (1 or 2), unsigned big-endian
//   offset 10  4 bytes  meta length M, unsigned big-endian
//   offset 14  M bytes  meta, one JSON object in UTF-8
//   14 + M     rest     payload (version 1: nonce, tag, ciphertext; version 2: chunk frames)
//
// Guarantees: `ProofContainer::decode` runs its checks in one fixed order and
// the first failing check decides the message; the decoded payload is a view
// into the bytes given, never a copy. The meta records are immutable values:
// `fromJson` is lenient about unknown keys and strict about types (TypeError),
// `toJson` writes back exactly the known keys with defaults filled in, and
// `encode` always writes the canonical meta text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/proof/json_reader.h"

namespace sigilmark::package {

using proof::Json;

// Size of the fixed header that precedes the meta.
inline constexpr std::size_t kHeaderBytes = 14;
// Largest meta that inspection accepts (exactly 8 MiB is accepted).
inline constexpr std::uint32_t kMaxMetaBytes = 8 * 1024 * 1024;
// Largest plaintext size of one version 2 media chunk.
inline constexpr std::int64_t kMaxPlainChunkBytes = 1024 * 1024;

inline constexpr std::string_view kMagic = "DVNPROOF";
inline constexpr std::string_view kDefaultCipher = "aes-256-gcm";
inline constexpr std::string_view kDefaultKdfAlg = "pbkdf2-hmac-sha256";
inline constexpr std::string_view kChunkAadScheme = "dvnproof-v2-aad";
inline constexpr std::string_view kChunkNonceScheme = "counter-v1";

// The sealed media as the meta describes it ("media").
struct ProofContainerMedia {
  std::int64_t len = 0;
  std::string mime;
  std::string sha256;  // as stored: either case, maybe "0x", maybe blanks

  // Reads "len", "mime", "sha256" (all required). Throws TypeError.
  static ProofContainerMedia fromJson(const Json& object);
  // "sha256" is written normalised; throws InvalidArgumentError
  // "Expected 32-byte hex." when the stored text is not 32-byte hex.
  Json toJson() const;
};

// Key derivation parameters ("kdf"). "alg" is carried, never checked.
struct ProofContainerKdf {
  std::string alg = std::string(kDefaultKdfAlg);
  std::int64_t iterations = 0;
  std::string saltB64;

  // Reads "alg" (default "pbkdf2-hmac-sha256"), "iterations", "salt_b64". Throws TypeError.
  static ProofContainerKdf fromJson(const Json& object);
  Json toJson() const;
};

// Version 2 chunking parameters ("chunking").
struct ProofContainerChunking {
  std::string aad;  // empty when absent
  std::int64_t chunks = 0;
  std::string nonce;  // empty when absent
  std::int64_t plainChunkBytes = 0;

  // Reads "aad", "chunks", "nonce", "plain_chunk_bytes". Throws TypeError.
  static ProofContainerChunking fromJson(const Json& object);
  Json toJson() const;
  // Checks the schemes, the chunk size and the chunk count against the media
  // length. Throws FormatError; InvalidArgumentError for a negative length.
  void validate(std::int64_t mediaLength) const;
};

// The meta JSON object.
struct ProofContainerMeta {
  std::int64_t v = 1;
  std::string cipher = std::string(kDefaultCipher);
  ProofContainerKdf kdf;
  ProofContainerMedia media;
  std::optional<ProofContainerChunking> chunking;
  std::optional<Json> proof;  // the raw record object, exactly as read

  // Throws FormatError ("Proof package meta is missing kdf or media.",
  // "Chunked proof package is missing chunking.") and TypeError.
  static ProofContainerMeta fromJson(const Json& object);
  // Keys "chunking" (when present), "cipher", "kdf", "media", "proof" (when
  // present), "v". Throws InvalidArgumentError for a malformed media sha256.
  Json toJson() const;
  // The canonical JSON text of `toJson()`; a version 2 file must store exactly
  // these bytes as its meta. Throws InvalidArgumentError.
  std::string toCanonicalJson() const;
};

// One decoded container.
struct ProofContainer {
  ProofContainerMeta meta;
  // The bytes after the meta, a view into the bytes that were decoded: valid
  // only while those bytes live.
  std::span<const std::uint8_t> payload;
  int version = 1;

  // Decodes a whole container, or its header and meta alone (the payload is
  // then empty). Throws FormatError with the user-facing sentences, TypeError
  // from the meta, InvalidArgumentError from the chunk count.
  static ProofContainer decode(std::span<const std::uint8_t> bytes);

  // Number of version 2 frames for a media length: one metadata chunk plus the
  // media chunks. Throws InvalidArgumentError naming "mediaLength" (below 0)
  // or "plainChunkBytes" (below 1), with the rejected value.
  static std::int64_t chunkCountFor(std::int64_t mediaLength, std::int64_t plainChunkBytes);

  // The header and the canonical meta, without a payload: what a streaming
  // writer puts in front of its frames. Throws InvalidArgumentError
  // ("Container meta exceeds uint32 length.", "Version 2 containers require
  // chunking meta.", "Unsupported proof package version N.", and those of the
  // canonical form).
  static std::vector<std::uint8_t> encodeHeader(int version, const ProofContainerMeta& meta);
  // The whole container: header, canonical meta, payload unchanged.
  static std::vector<std::uint8_t> encode(int version, const ProofContainerMeta& meta,
                                          std::span<const std::uint8_t> payload);
  std::vector<std::uint8_t> encode() const { return encode(version, meta, payload); }

 private:
  static std::uint16_t _readUint16Be(std::span<const std::uint8_t> bytes, std::size_t offset);
  static std::uint32_t _readUint32Be(std::span<const std::uint8_t> bytes, std::size_t offset);
  static void _writeUint16Be(std::vector<std::uint8_t>& out, std::uint16_t value);
  static void _writeUint32Be(std::vector<std::uint8_t>& out, std::uint32_t value);

  friend class ProofPackageRestorer;
};

}  // namespace sigilmark::package
