// The sealed inner metadata of both package versions, and the version 2
// chunked stream reader.
//
// Version 1 seals one inner envelope: a 4-byte big-endian length N, N bytes
// of inner meta JSON, then the media. `ProofSealedInner::decode` splits it.
//
// Version 2 follows the header and meta with frames, one per chunk:
//
//   L (4, big-endian, at most 1 MiB) | nonce (12: 00000000 ‖ k as u64) | tag (16) | ciphertext (L)
//
// chunk 0 holding the inner meta JSON (at most 64 KiB), chunks 1..C-1 the
// media in pieces of "plain_chunk_bytes". Every chunk is authenticated with
// a 63-byte AAD (`aadFor`) binding its index, the chunk count, its kind, its
// offset and length in the media, and the SHA-256 of the stored meta bytes.
//
// Guarantees of `ProofV2Codec::unlock`:
//  - the stored meta must be byte-for-byte canonical, and the stream is read
//    strictly front to back: every length is checked before anything is
//    allocated for it, and data after the last frame is an error;
//  - chunks are opened strictly in order, and no byte of a chunk is hashed,
//    written or returned before that chunk authenticated;
//  - a wrong key is recognised at chunk 0, before any media is decrypted;
//  - with an output path, the media is written to an unnamed staging file
//    and given the path only after the media SHA-256 matched; on every
//    failure (cancellation included) the path holds what it held before
//    (nothing, or an earlier file, untouched), and a process killed
//    mid-unlock leaves no decrypted byte behind;
//  - failures are ProofV2Exception (password, integrity, format) with the
//    sentences below; file-system faults are FileSystemError; the meta
//    reader's TypeError and InvalidArgumentError pass through.
// The frames are checked in this order: length bound, ciphertext present (a
// frame cut short is a truncated package, whatever its head says), nonce,
// span (or the metadata limit), tag. Each frame is read whole into the read
// buffer, and its chunk is opened from there straight into the pipeline's
// buffer, the ciphertext never copied; reading and opening the next chunks
// overlap hashing and writing the previous ones (MediaPipeline), and memory
// stays at a few tens of MiB whatever the media size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/progress.h"
#include "core/crypto/bytes.h"
#include "domain/export/inner_fields.h"
#include "domain/export/media_stream.h"
#include "domain/proof/json_reader.h"

namespace sigilmark::package {

using proof::Json;

// Largest ciphertext one frame may declare.
inline constexpr std::uint32_t kMaxChunkCiphertextBytes = 1024 * 1024;
// Largest plaintext of the metadata chunk (chunk 0).
inline constexpr std::uint32_t kMaxMetadataChunkBytes = 64 * 1024;
// Length of a frame before its ciphertext: L, nonce and tag.
inline constexpr std::size_t kFrameHeadBytes = 32;
// Length of the associated data of one chunk.
inline constexpr std::size_t kChunkAadBytes = 63;
// The download name of a version 2 package whose inner meta names none.
inline constexpr std::string_view kDefaultDownloadName = "derravon_media.bin";
// Largest version 1 inner meta that a streamed unlock keeps in memory.
inline constexpr std::uint32_t kMaxStreamedInnerMetaBytes = 8 * 1024 * 1024;

using ChunkAad = std::array<std::uint8_t, kChunkAadBytes>;

// The decoded inner envelope of a version 1 payload.
struct ProofSealedInner : InnerFields {
  // The media part of the plaintext given to decode(), not a copy: valid
  // while that plaintext lives. Empty after decodeMeta().
  crypto::ByteView media;

  // Splits and reads a whole envelope. Throws FormatError: "Sigilmarked inner
  // envelope is truncated.", "Sigilmarked inner envelope header is
  // truncated.", "Sigilmarked inner meta is not an object." or the JSON
  // reader's own description.
  static ProofSealedInner decode(crypto::ByteView plaintext);

  // Reads the inner meta JSON alone, for an envelope whose media is streamed
  // elsewhere. Throws FormatError as decode() does for the JSON part.
  static ProofSealedInner decodeMeta(crypto::ByteView innerMetaJson);
};

// What a version 2 unlock gives back.
struct ProofV2Unlock : InnerFields {
  std::string downloadName;
  // The media, when no output path was given; none otherwise.
  std::optional<crypto::Bytes> media;
  // SHA-256 of the media that was unlocked: 64 lower-case hex digits. Equal
  // to the fingerprint in the meta that was read, which the caller may hold
  // against the one it showed (the file can change between the two reads).
  std::string mediaSha256;
};

// Where the package comes from: exactly one of the two.
struct ProofV2Source {
  // The whole package in memory; the caller keeps it alive during unlock.
  std::optional<crypto::ByteView> containerBytes;
  // The package file, read again from its start.
  std::optional<std::string> containerPath;
  // The fingerprint the caller has shown for this package (64 lower-case hex
  // digits). When set, the media must match it as well as the meta that is
  // read now: a file replaced since it was inspected fails with integrity.
  std::optional<std::string> expectedMediaSha256;
};

class ProofV2Codec {
 public:
  ProofV2Codec() = delete;

  // Streams the package, opens its chunks with `key`, checks the media
  // against the meta's fingerprint, and writes the media to `outputPath` or
  // returns it in memory. Throws InvalidArgumentError "Pass container bytes
  // or a container path." unless exactly one source is given; otherwise see
  // the overview. Reports (ProgressStage::decrypt, media bytes done, media
  // length); CancelledError leaves nothing behind. `durability` says whether
  // the output must reach the disk before it appears (a copy the user keeps)
  // or not (media that is shown and deleted again).
  static ProofV2Unlock unlock(const crypto::Key32& key,
                              const std::optional<std::string>& outputPath,
                              const ProofV2Source& source, const Progress& progress = {},
                              MediaDurability durability = MediaDurability::temporary);

  // The same, writing the media to the sink that `openOutput` gives (called
  // once the header has been judged, before chunk 0 is opened), or returning
  // it in memory when `openOutput` is empty. Nothing is committed: once this
  // returns the sink holds exactly the verified media; when it throws, the
  // sink may hold part of it, and its owner discards it.
  static ProofV2Unlock unlockInto(const crypto::Key32& key, const MediaSinkOpener& openOutput,
                                  const ProofV2Source& source, const Progress& progress = {});

  // The 63-byte associated data of one chunk. Throws InvalidArgumentError
  // "meta SHA-256 must be 32 bytes." when `metaSha256` is not 32 bytes.
  static ChunkAad aadFor(std::uint32_t chunkCount, std::uint32_t chunkIndex, bool mediaChunk,
                         crypto::ByteView metaSha256, std::uint32_t plainLength,
                         std::uint64_t plainOffset);

  // SHA-256 of `bytes`.
  static crypto::Digest32 sha256Bytes(crypto::ByteView bytes);

 private:
  // The fields read from the metadata chunk.
  struct InnerMeta : InnerFields {
    std::string downloadName;
  };

  // Throws ProofV2Exception (format): "Sigilmarked metadata is not JSON.",
  // "Sigilmarked metadata is not an object.".
  static InnerMeta _decodeInnerMeta(crypto::ByteView plaintext);
};

}  // namespace sigilmark::package
