#include "core/crypto/keccak.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "support/signature_vectors.h"

namespace sigilmark::crypto {
namespace {

using testing::bytesFromHex;
using testing::signatureVectors;

// Vectors from an independent Keccak (ethers): empty input, short and
// non-ASCII texts, and inputs around the 136-byte rate where padding changes.
TEST(Keccak256, MatchesKnownAnswers) {
  const auto& cases = signatureVectors().at("keccak256");
  ASSERT_GE(cases.size(), 8u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const auto input = bytesFromHex(c.at("input_hex").get<std::string>());
    EXPECT_EQ(text::toHex(keccak256(input)), c.at("digest_hex").get<std::string>());
    if (c.contains("text")) {
      EXPECT_EQ(keccak256Hex(c.at("text").get<std::string>()),
                c.at("digest_hex").get<std::string>());
    }
  }
}

// Ethereum's Keccak pads with 0x01; FIPS 202 SHA3-256 pads with 0x06 and
// gives a7ffc6f8... for the empty input. Mixing them up breaks every address.
TEST(Keccak256, IsNotSha3) {
  EXPECT_EQ(keccak256Hex(""), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_NE(keccak256Hex(""), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
}

}  // namespace
}  // namespace sigilmark::crypto
