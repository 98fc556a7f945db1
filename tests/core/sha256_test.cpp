/*
 * Compares SHA-256 digests with stored vectors, both in one call and through a hasher fed piece by
 * piece. The incremental path is update() any number of times and then finish(), which returns the
 * digest and resets the state. The tests vary how the input is cut up, since the digest may depend
 * only on the bytes.
 */
#include "core/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "support/crypto_vectors.h"
#include "support/signature_vectors.h"

namespace sigilmark::crypto {
namespace {

using testing::bytesFromHex;
using testing::cryptoVectors;

std::string hexDigest(ByteView bytes) {
  return text::toHex(Sha256::digest(bytes));
}

// FIPS 180-4 examples, and python hashlib digests of lengths around the
// 55/56/64-byte padding boundaries.
TEST(Sha256, MatchesKnownAnswers) {
  for (const char* group : {"fips180_sha256", "sha256"}) {
    for (const auto& v : cryptoVectors().at(group)) {
      SCOPED_TRACE(v.at("name").get<std::string>());
      EXPECT_EQ(hexDigest(bytesFromHex(v.at("message").get<std::string>())),
                v.at("digest").get<std::string>());
    }
  }
}

TEST(Sha256, MillionAInPieces) {
  const std::string expected = cryptoVectors().at("sha256_million_a").get<std::string>();
  // 1000 updates of 1000 bytes make the million. As 1000 is 15 blocks of 64 and 40 bytes more, the
  // pieces keep ending at different places within a block.
  const Bytes chunk(1000, 'a');
  Sha256 hasher;
  for (int i = 0; i < 1000; ++i) {
    hasher.update(chunk);
  }
  EXPECT_EQ(text::toHex(hasher.finish()), expected);
  EXPECT_EQ(hexDigest(Bytes(1000000, 'a')), expected);
}

// Any split of the message gives the one-shot digest.
TEST(Sha256, IncrementalMatchesOneShot) {
  for (const auto& v : cryptoVectors().at("sha256")) {
    const Bytes message = bytesFromHex(v.at("message").get<std::string>());
    // One byte less than a 64-byte block, exactly one and one more, besides tiny and many-block
    // pieces.
    for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
      SCOPED_TRACE(v.at("name").get<std::string>() + " in pieces of " + std::to_string(piece));
      Sha256 hasher;
      for (std::size_t at = 0; at < message.size(); at += piece) {
        // The last piece is cut to what is left: 130 bytes in pieces of 64 go in as 64, 64 and 2.
        hasher.update(ByteView(message).subspan(at, std::min(piece, message.size() - at)));
      }
      EXPECT_EQ(text::toHex(hasher.finish()), v.at("digest").get<std::string>());
    }
  }
}

// finish() leaves the hasher ready for a new message.
TEST(Sha256, FinishStartsAfresh) {
  Sha256 hasher;
  hasher.update(testing::textBytes("first message"));
  (void)hasher.finish();
  hasher.update(testing::textBytes("abc"));
  EXPECT_EQ(text::toHex(hasher.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // No update since the last finish(), so this is the digest of the empty message.
  EXPECT_EQ(text::toHex(hasher.finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace sigilmark::crypto
