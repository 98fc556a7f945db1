/*
 * Assembles package bytes by hand, appending integers most significant byte first and copying
 * texts in unchanged. The lower builders feed the upper ones: a meta text goes into
 * containerBytes, which puts containerHeader in front, and the result goes to disk through
 * writeFile or writeSparsePackage. Nothing here validates its input, so a caller can combine a
 * version, length and body that disagree.
 */
#include "support/container_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace sigilmark::testing {

std::vector<std::uint8_t> containerHeader(std::uint16_t version, std::uint32_t metaLength) {
  std::vector<std::uint8_t> out{'D', 'V', 'N', 'P', 'R', 'O', 'O', 'F'};
  out.push_back(static_cast<std::uint8_t>(version >> 8));
  out.push_back(static_cast<std::uint8_t>(version));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(metaLength >> shift));
  }
  return out;
}

std::vector<std::uint8_t> containerBytes(std::uint16_t version, std::string_view meta,
                                         std::string_view payload) {
  // The stated length is the real size of `meta`; for a header that lies about it, call
  // containerHeader directly and append the body.
  std::vector<std::uint8_t> out = containerHeader(version, static_cast<std::uint32_t>(meta.size()));
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> innerEnvelope(std::uint32_t declaredMetaLength, std::string_view meta,
                                        std::string_view media) {
  std::vector<std::uint8_t> out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(declaredMetaLength >> shift));
  }
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), media.begin(), media.end());
  return out;
}

std::string metaV1Text(std::int64_t mediaLength, std::string_view sha256Hex,
                       std::string_view mime) {
  // `mime` and the digest are pasted in without JSON escaping, so a quote in either breaks the
  // text.
  return R"({"cipher":"aes-256-gcm","kdf":{"alg":"pbkdf2-hmac-sha256","iterations":1000,)"
         R"("salt_b64":"c2FsdHNhbHRzYWx0c2FsdA=="},"media":{"len":)" +
         std::to_string(mediaLength) + R"(,"mime":")" + std::string(mime) + R"(","sha256":")" +
         std::string(sha256Hex) + R"("},"v":1})";
}

std::string metaV2Text(std::int64_t mediaLength, std::string_view sha256Hex,
                       std::int64_t plainChunkBytes, std::string_view mime) {
  // Media chunks are rounded up and one more is added: 100 bytes in chunks of 64 give (100 + 63) /
  // 64 = 2, plus 1 = 3. Empty media gives 1 and skips the division; otherwise `plainChunkBytes`
  // must not be zero.
  const std::int64_t chunks =
      mediaLength == 0 ? 1 : (mediaLength + plainChunkBytes - 1) / plainChunkBytes + 1;
  return R"({"chunking":{"aad":"dvnproof-v2-aad","chunks":)" + std::to_string(chunks) +
         R"(,"nonce":"counter-v1","plain_chunk_bytes":)" + std::to_string(plainChunkBytes) +
         R"(},"cipher":"aes-256-gcm","kdf":{"alg":"pbkdf2-hmac-sha256","iterations":1000,)"
         R"("salt_b64":"c2FsdHNhbHRzYWx0c2FsdA=="},"media":{"len":)" +
         std::to_string(mediaLength) + R"(,"mime":")" + std::string(mime) + R"(","sha256":")" +
         std::string(sha256Hex) + R"("},"v":2})";
}

std::string fakeSha256Hex(char seed) {
  std::string out;
  for (int i = 0; i < 64; ++i) {
    // Walks the digits cyclically from the seed: 'a' is 97, 97 % 16 = 1, so the text starts "123"
    // and wraps after "f". Seeds 16 apart give the same text.
    out += "0123456789abcdef"[(seed + i) % 16];
  }
  return out;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings out errors of buffered writes; a failed open also ends here, as the
  // stream stays failed.
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void writeSparsePackage(const std::filesystem::path& path,
                        const std::vector<std::uint8_t>& headAndMeta, std::uint64_t totalSize) {
  writeFile(path, headAndMeta);
  // The added range reads as zeros. A `totalSize` below the size of the head would cut the head
  // short.
  if (::truncate(path.c_str(), static_cast<off_t>(totalSize)) != 0) {
    throw std::runtime_error("cannot extend " + path.string());
  }
}

}  // namespace sigilmark::testing
