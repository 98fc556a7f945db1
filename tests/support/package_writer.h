// Seals version 1 and version 2 proof packages with real cryptography, for
// tests, benchmarks and the demo package.
//
// The writer follows the file format on its own: OpenSSL's EVP for PBKDF2,
// AES-256-GCM and SHA-256, the chunk associated data laid out here byte by
// byte, and the meta written with sorted keys and no blanks. It does not use
// the viewer's container or codec code, so a test that unlocks what it wrote
// checks the two against each other. Damage options make the malformed and
// tampered variants the tests need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sigilmark::testing {

// Fills `out` with the media bytes that start at `offset`.
using MediaSource = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;

struct PackageRecipe {
  int version = 2;
  std::string key = "harbour-wall-4417";
  // Low, so that tests can derive many keys quickly.
  std::int64_t iterations = 2;
  std::vector<std::uint8_t> salt{0x5a, 0x17, 0x33, 0x09, 0xc4, 0x81, 0x6e, 0x2d,
                                 0xf0, 0x44, 0x9b, 0x12, 0x7a, 0x63, 0xd8, 0x05};
  std::string mime = "image/jpeg";
  std::uint32_t plainChunkBytes = 1024 * 1024;
  // The sealed inner meta (version 1 envelope, version 2 chunk 0).
  nlohmann::json innerMeta = {{"title", "Harbour Wall"}, {"description", "North pier at dawn"}};
  // Exact inner meta bytes, instead of innerMeta's compact text.
  std::optional<std::string> innerMetaText;
  // The signed proof record under meta "proof".
  std::optional<nlohmann::json> proof;
  // Changes the meta object before it is written (salt text, iterations,
  // a fingerprint in capitals, a wrong chunk count...).
  std::function<void(nlohmann::json& meta)> editMeta;
  // Writes the (edited) meta, instead of its compact text: blanks, key order...
  std::function<std::string(const nlohmann::json& meta)> writeMeta;
  // Exact meta bytes. The chunk associated data hashes whatever meta is written.
  std::optional<std::string> metaText;
  // Version 1: exact inner envelope plaintext (length prefix included),
  // instead of prefix, inner meta and media.
  std::optional<std::vector<std::uint8_t>> envelope;
  // The fingerprint the meta claims, instead of the media's SHA-256.
  std::optional<std::string> claimedSha256;
  // Version 1 nonce.
  std::vector<std::uint8_t> nonce{0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                  0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};

  // Damage applied after sealing. Chunk indexes count from 0 (the metadata
  // chunk); version 1 has one "chunk", its whole payload.
  std::optional<std::uint32_t> flipTagOfChunk;
  std::optional<std::uint32_t> flipCiphertextOfChunk;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> swapFrames;
  std::size_t trailingBytes = 0;
};

struct SealedPackage {
  std::vector<std::uint8_t> bytes;
  // SHA-256 of the media, 64 lower-case hex digits.
  std::string mediaSha256;
  // Where the payload starts (14 + meta length).
  std::size_t payloadOffset = 0;
  // Version 2: where each frame starts, by chunk index.
  std::vector<std::size_t> frameOffsets;
};

// Seals `media` into a package held in memory.
SealedPackage sealPackage(const PackageRecipe& recipe, std::span<const std::uint8_t> media);

// Seals `media` by `recipe` changed by `editRecipe`, then changes the sealed
// bytes with `editBytes`: a damaged variant of a package. Either may be empty.
SealedPackage sealEdited(PackageRecipe recipe, std::span<const std::uint8_t> media,
                         const std::function<void(PackageRecipe&)>& editRecipe,
                         const std::function<void(SealedPackage&)>& editBytes);

// Seals `mediaLength` bytes from `media` into the file at `path`, streaming
// (for packages too large to hold in memory; damage options are not applied).
// Returns the media SHA-256 in hex.
std::string writeSealedPackage(const std::filesystem::path& path, const PackageRecipe& recipe,
                               std::uint64_t mediaLength, const MediaSource& media);

// Deterministic, incompressible media: the same seed and offset always give
// the same bytes, so a large file can be made again piece by piece.
void fillPatternMedia(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out);
std::vector<std::uint8_t> patternMedia(std::size_t length, std::uint64_t seed = 1);
MediaSource patternSource(std::uint64_t seed = 1);

// Writes `length` bytes of pattern media to `path` (the plain media file a
// benchmark hashes for comparison).
void writePatternMediaFile(const std::filesystem::path& path, std::uint64_t length,
                           std::uint64_t seed = 1);

// A JSON object text of exactly `length` bytes (at least 26): a title and
// padding. For metadata chunks at and beyond their limit.
std::string innerMetaOfLength(std::size_t length);

}  // namespace sigilmark::testing
