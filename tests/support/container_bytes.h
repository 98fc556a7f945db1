// Builders of container bytes and package files for tests and benchmarks,
// written from the file layout directly (not through ProofContainer::encode),
// so that tests can make every malformed variant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sigilmark::testing {

// "DVNPROOF", the version (16-bit big-endian) and the meta length (32-bit big-endian).
std::vector<std::uint8_t> containerHeader(std::uint16_t version, std::uint32_t metaLength);

// Header, then `meta` as it is, then `payload`.
std::vector<std::uint8_t> containerBytes(std::uint16_t version, std::string_view meta,
                                         std::string_view payload = {});

// A version 1 inner envelope plaintext: `declaredMetaLength` (32-bit
// big-endian), then `meta` and `media` as they are, whatever the length says.
std::vector<std::uint8_t> innerEnvelope(std::uint32_t declaredMetaLength, std::string_view meta,
                                        std::string_view media = {});

// A version 1 meta text for a media length and fingerprint, keys sorted, no blanks.
std::string metaV1Text(std::int64_t mediaLength, std::string_view sha256Hex,
                       std::string_view mime = "image/jpeg");
// A version 2 meta text with chunking of `plainChunkBytes`.
std::string metaV2Text(std::int64_t mediaLength, std::string_view sha256Hex,
                       std::int64_t plainChunkBytes, std::string_view mime = "image/jpeg");

// A 64-digit lower-case hex text made from `seed` (not a real digest).
std::string fakeSha256Hex(char seed = 'a');

// Writes `bytes` to `path`, replacing any file there.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Writes header and meta, then extends the file with a hole to `totalSize`
// bytes, so a package of any size costs no disk space.
void writeSparsePackage(const std::filesystem::path& path,
                        const std::vector<std::uint8_t>& headAndMeta, std::uint64_t totalSize);

}  // namespace sigilmark::testing
