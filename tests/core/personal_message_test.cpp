#include "core/crypto/personal_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/text.h"
#include "support/signature_vectors.h"

namespace sigilmark::crypto {
namespace {

using testing::bytesFromHex;
using testing::signatureVectors;

Digest32 digestOf(const nlohmann::json& c) {
  const auto bytes = bytesFromHex(c.at("digest_hex").get<std::string>());
  Digest32 digest{};
  EXPECT_EQ(bytes.size(), digest.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), digest.size()), digest.begin());
  return digest;
}

Signature65 signatureOf(const nlohmann::json& c) {
  const auto bytes = bytesFromHex(c.at("signature_hex").get<std::string>());
  Signature65 signature{};
  EXPECT_EQ(bytes.size(), signature.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), signature.size()), signature.begin());
  return signature;
}

// Every recovery case of the vector file: signatures with v as 27/28 and 0/1,
// high-s twins, recovery ids 2 and 3 (x = r + n), and the failures: v outside
// 27..34, r or s zero or not below n, r with no curve point, x beyond p, and a
// recovered point at infinity. Expected addresses come from @noble/curves.
TEST(PersonalMessage, RecoversTheVectorAddresses) {
  const auto& cases = signatureVectors().at("recover");
  ASSERT_GE(cases.size(), 40u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::optional<Address20> address = recoverPersonalSigner(digestOf(c), signatureOf(c));
    if (c.at("address").is_null()) {
      EXPECT_FALSE(address.has_value()) << addressToHex(address.value_or(Address20{}));
    } else {
      ASSERT_TRUE(address.has_value());
      EXPECT_EQ(addressToHex(*address), c.at("address").get<std::string>());
    }
  }
}

TEST(PersonalMessage, HashesTheEip191Message) {
  for (const auto& c : signatureVectors().at("recover")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    EXPECT_EQ(text::toHex(personalMessageHash(digestOf(c))),
              c.at("message_hash_hex").get<std::string>());
  }
}

// Every v byte: 0..7 and 27..34 are the only ones that may recover, so a
// signature whose recovery id is 0 or 1 confirms at exactly four v values.
TEST(PersonalMessage, AcceptsOnlyTheDocumentedVRange) {
  const auto& base = signatureVectors().at("recover").at(0);
  Signature65 signature = signatureOf(base);
  const int parity = signature[64] - 27;
  const auto expected = base.at("address").get<std::string>();
  for (int v = 0; v <= 255; ++v) {
    SCOPED_TRACE(v);
    signature[64] = static_cast<std::uint8_t>(v);
    const auto address = recoverPersonalSigner(digestOf(base), signature);
    const bool sameId = v == parity || v == parity + 27;
    const bool inRange = v <= 7 || (v >= 27 && v <= 34);
    if (sameId) {
      ASSERT_TRUE(address.has_value());
      EXPECT_EQ(addressToHex(*address), expected);
    } else if (!inRange) {
      EXPECT_FALSE(address.has_value());
    } else if (address) {
      // The other parity names another point and so another key.
      EXPECT_NE(addressToHex(*address), expected);
    }
  }
}

TEST(PersonalMessage, ChecksumAddressesMatchEip55) {
  for (const auto& c : signatureVectors().at("checksum")) {
    const auto input = c.at("input").get<std::string>();
    SCOPED_TRACE(input);
    EXPECT_EQ(toChecksumAddress(input), c.at("checksum").get<std::string>());
  }
}

TEST(PersonalMessage, ChecksumRejectsWhatIsNotAnAddress) {
  const std::string digits(40, 'a');
  for (const std::string& bad :
       {std::string(), digits.substr(1), digits + "a", "0x" + digits.substr(2) + "g1",
        " 0x" + digits, "0x0x" + digits.substr(2), "x" + digits.substr(1)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(toChecksumAddress(bad).has_value());
  }
  EXPECT_TRUE(toChecksumAddress("0X" + digits).has_value());
}

TEST(PersonalMessage, AddressIsTheTailOfTheKeyHash) {
  for (const auto& key : signatureVectors().at("keys")) {
    SCOPED_TRACE(key.at("seed").get<std::string>());
    const auto publicKey = bytesFromHex(key.at("public_key").get<std::string>());
    ASSERT_EQ(publicKey.size(), 64u);
    const Address20 address =
        addressFromPublicKey(std::span<const std::uint8_t, 64>(publicKey.data(), 64));
    EXPECT_EQ(addressToHex(address), key.at("address").get<std::string>());
  }
}

TEST(PersonalMessage, SelfTestPasses) {
  EXPECT_NO_THROW(selfTestPersonalMessage());
}

}  // namespace
}  // namespace sigilmark::crypto
