/*
 * Translates between container bytes and typed meta records. Decoding checks magic, version and
 * meta length, parses the meta, compares it with the header's version and only then exposes the
 * payload as a view. Encoding runs the other way: the records' `toJson` results are nested into
 * one canonical text, whose size fills the header's length field. Both directions hold version 2
 * to a meta with v 2 and chunking, and `chunkCountFor` supplies the count that a stored one must
 * equal. The payload's content is not examined here.
 */
#include "domain/export/proof_container.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "core/errors.h"
#include "core/hex.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_fields.h"
#include "domain/proof/proof_manifest.h"

namespace sigilmark::package {

namespace {

using proof::optionalInt;
using proof::optionalText;
using proof::requiredInt;
using proof::requiredText;

// The version follows the 8-byte magic and takes 2 bytes, the meta length takes 4 more: 10 + 4
// gives `kHeaderBytes`, 14. The three constants must change together.
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kMetaLengthOffset = 10;

// The member `key` when it is a JSON object, else null.
const Json* objectMember(const Json& object, std::string_view key) {
  // A member of another type counts as missing, so "chunking": 5 reads like no chunking at all.
  // The pointer leads into `object` and must not outlive it.
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(key);
  if (found == object.end() || !found->is_object()) {
    return nullptr;
  }
  return &*found;
}

std::string unsupportedVersion(std::int64_t version) {
  return "Unsupported proof package version " + std::to_string(version) + ".";
}

}  // namespace

// --- media, kdf, chunking -------------------------------------------------

ProofContainerMedia ProofContainerMedia::fromJson(const Json& object) {
  ProofContainerMedia media;
  media.len = requiredInt(object, "len");
  media.mime = requiredText(object, "mime");
  // Taken without a look at its form; a malformed hash surfaces only when `toJson` normalises it.
  media.sha256 = requiredText(object, "sha256");
  return media;
}

Json ProofContainerMedia::toJson() const {
  Json json = Json::object();
  json["len"] = len;
  json["mime"] = mime;
  // Normalising means that a meta read with an upper-case hash is written back with different
  // bytes, so decoding and encoding again need not reproduce the input.
  json["sha256"] = hex::normalizeHex64(sha256);
  return json;
}

ProofContainerKdf ProofContainerKdf::fromJson(const Json& object) {
  ProofContainerKdf kdf;
  // The default is stored in the record, so `toJson` writes "alg" even when the meta read had
  // none.
  kdf.alg = optionalText(object, "alg").value_or(std::string(kDefaultKdfAlg));
  kdf.iterations = requiredInt(object, "iterations");
  kdf.saltB64 = requiredText(object, "salt_b64");
  return kdf;
}

Json ProofContainerKdf::toJson() const {
  Json json = Json::object();
  json["alg"] = alg;
  json["iterations"] = iterations;
  json["salt_b64"] = saltB64;
  return json;
}

ProofContainerChunking ProofContainerChunking::fromJson(const Json& object) {
  ProofContainerChunking chunking;
  // A missing scheme is no error yet; the empty text matches no supported scheme, so `validate`
  // refuses it later.
  chunking.aad = optionalText(object, "aad").value_or(std::string());
  chunking.chunks = requiredInt(object, "chunks");
  chunking.nonce = optionalText(object, "nonce").value_or(std::string());
  chunking.plainChunkBytes = requiredInt(object, "plain_chunk_bytes");
  return chunking;
}

Json ProofContainerChunking::toJson() const {
  Json json = Json::object();
  json["aad"] = aad;
  json["chunks"] = chunks;
  json["nonce"] = nonce;
  json["plain_chunk_bytes"] = plainChunkBytes;
  return json;
}

void ProofContainerChunking::validate(std::int64_t mediaLength) const {
  if (nonce != kChunkNonceScheme || aad != kChunkAadScheme) {
    throw FormatError("Unsupported chunked proof mode.");
  }
  // Runs before the count is computed, so `chunkCountFor` cannot reject the chunk size and what it
  // throws from here concerns the media length alone.
  if (plainChunkBytes < 1 || plainChunkBytes > kMaxPlainChunkBytes) {
    throw FormatError("Unsupported plain chunk size.");
  }
  if (chunks < 1 || chunks != ProofContainer::chunkCountFor(mediaLength, plainChunkBytes)) {
    throw FormatError("Chunk count does not match the media length.");
  }
}

// --- meta -------------------------------------------------------------------

ProofContainerMeta ProofContainerMeta::fromJson(const Json& object) {
  const Json* kdf = objectMember(object, "kdf");
  const Json* media = objectMember(object, "media");
  // Both objects are required before a field of either is read, so this message wins over type
  // errors inside them.
  if (kdf == nullptr || media == nullptr) {
    throw FormatError("Proof package meta is missing kdf or media.");
  }
  ProofContainerMeta meta;
  meta.v = optionalInt(object, "v").value_or(1);
  if (const Json* chunking = objectMember(object, "chunking")) {
    meta.chunking = ProofContainerChunking::fromJson(*chunking);
  }
  // Also covers versions above 2: a meta with v 3 and no chunking fails here, one with chunking
  // passes and is refused by `decode` as a mismatch.
  if (meta.v >= 2 && !meta.chunking) {
    throw FormatError("Chunked proof package is missing chunking.");
  }
  meta.cipher = optionalText(object, "cipher").value_or(std::string(kDefaultCipher));
  meta.kdf = ProofContainerKdf::fromJson(*kdf);
  meta.media = ProofContainerMedia::fromJson(*media);
  if (const Json* record = objectMember(object, "proof")) {
    // Copied whole rather than parsed, so keys unknown to this code survive re-encoding. A "proof"
    // that is not an object is dropped.
    meta.proof = *record;
  }
  return meta;
}

Json ProofContainerMeta::toJson() const {
  Json json = Json::object();
  if (chunking) {
    json["chunking"] = chunking->toJson();
  }
  json["cipher"] = cipher;
  json["kdf"] = kdf.toJson();
  json["media"] = media.toJson();
  if (proof) {
    json["proof"] = *proof;
  }
  json["v"] = v;
  return json;
}

std::string ProofContainerMeta::toCanonicalJson() const {
  return proof::canonicalizeJson(toJson());
}

// --- container --------------------------------------------------------------

std::uint16_t ProofContainer::_readUint16Be(std::span<const std::uint8_t> bytes,
                                            std::size_t offset) {
  // Spans do not check indexes; the caller must make sure that two bytes exist at `offset`. Bytes
  // 0x01 0x02 give 258.
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::uint32_t ProofContainer::_readUint32Be(std::span<const std::uint8_t> bytes,
                                            std::size_t offset) {
  // Each byte is widened to unsigned 32 bits first; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

void ProofContainer::_writeUint16Be(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Most significant byte first: 300 is written as 00 00 01 2C.
void ProofContainer::_writeUint32Be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

ProofContainer ProofContainer::decode(std::span<const std::uint8_t> bytes) {
  // Covers the magic comparison and both header reads below, which do no bounds checks of their
  // own.
  if (bytes.size() < kHeaderBytes) {
    throw FormatError("File is too small to be a Derravon proof package.");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin(),
                  [](char expected, std::uint8_t actual) {
                    return static_cast<std::uint8_t>(expected) == actual;
                  })) {
    throw FormatError("Not a Derravon proof package (missing DVNPROOF header).");
  }
  const int version = _readUint16Be(bytes, kVersionOffset);
  if (version != 1 && version != 2) {
    throw FormatError(unsupportedVersion(version));
  }
  // Summed in 64 bits: with the largest length field, 14 + 4294967295 would wrap to 13 in 32 bits
  // and pass the next check. A sum equal to the input size is accepted and leaves an empty
  // payload.
  const std::uint64_t metaEnd =
      kHeaderBytes + std::uint64_t{_readUint32Be(bytes, kMetaLengthOffset)};
  if (metaEnd > bytes.size()) {
    throw FormatError("Proof package header is truncated.");
  }
  const auto metaBytes = bytes.subspan(kHeaderBytes, metaEnd - kHeaderBytes);
  const Json json = proof::readJson(
      std::string_view(reinterpret_cast<const char*>(metaBytes.data()), metaBytes.size()));
  if (!json.is_object()) {
    throw FormatError("Proof package meta is not an object.");
  }

  ProofContainer container;
  container.meta = ProofContainerMeta::fromJson(json);
  container.version = version;
  const auto& meta = container.meta;
  // The version is stated twice, in the header and as "v" in the meta, and the two must agree. A
  // version 1 file must also carry no chunking, even if its "v" is 1.
  if (version == 2) {
    if (meta.v != 2 || !meta.chunking) {
      throw FormatError("Proof package version does not match its meta.");
    }
    meta.chunking->validate(meta.media.len);
  } else if (meta.v != 1 || meta.chunking) {
    throw FormatError("Proof package version does not match its meta.");
  }
  // Only the payload still refers to the input; the meta holds its own copies.
  container.payload = bytes.subspan(metaEnd);
  return container;
}

// Counts the metadata chunk plus the media chunks, rounded up. For 2500000 bytes in chunks of
// 1048576, two are full and 402848 bytes remain, so three media chunks and a result of 4.
std::int64_t ProofContainer::chunkCountFor(std::int64_t mediaLength, std::int64_t plainChunkBytes) {
  if (mediaLength < 0) {
    throw InvalidArgumentError("Media length must not be negative.", "mediaLength",
                               std::to_string(mediaLength));
  }
  if (plainChunkBytes < 1) {
    throw InvalidArgumentError("Plain chunk size must be at least 1.", "plainChunkBytes",
                               std::to_string(plainChunkBytes));
  }
  if (mediaLength == 0) {
    return 1;
  }
  // Rounded up without forming mediaLength + plainChunkBytes - 1, which can overflow.
  const std::int64_t mediaChunks =
      mediaLength / plainChunkBytes + (mediaLength % plainChunkBytes != 0 ? 1 : 0);
  // Reached only by the largest length with a chunk size of 1; adding the metadata chunk would
  // then overflow a signed integer, which is undefined.
  if (mediaChunks == std::numeric_limits<std::int64_t>::max()) {
    throw InvalidArgumentError("Media length is too large to be chunked.", "mediaLength",
                               std::to_string(mediaLength));
  }
  return mediaChunks + 1;
}

std::vector<std::uint8_t> ProofContainer::encodeHeader(int version,
                                                       const ProofContainerMeta& meta) {
  const std::string metaText = meta.toCanonicalJson();
  // The length field has 4 bytes; without this check the cast below would drop the high bits and
  // record a wrong length.
  if (metaText.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw InvalidArgumentError("Container meta exceeds uint32 length.");
  }
  if (version == 2) {
    if (meta.v != 2 || !meta.chunking) {
      throw InvalidArgumentError("Version 2 containers require chunking meta.");
    }
  } else if (version != 1) {
    throw InvalidArgumentError(unsupportedVersion(version));
  }
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + metaText.size());
  // The order of these appends is the file layout that `decode` reads by offset.
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  _writeUint16Be(out, static_cast<std::uint16_t>(version));
  _writeUint32Be(out, static_cast<std::uint32_t>(metaText.size()));
  out.insert(out.end(), metaText.begin(), metaText.end());
  return out;
}

std::vector<std::uint8_t> ProofContainer::encode(int version, const ProofContainerMeta& meta,
                                                 std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out = encodeHeader(version, meta);
  out.reserve(out.size() + payload.size());
  // Copied into a new buffer, so `payload` may view a container decoded earlier, as the member
  // `encode()` does.
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace sigilmark::package
