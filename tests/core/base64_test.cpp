#include "core/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "support/crypto_vectors.h"
#include "support/signature_vectors.h"

namespace sigilmark::crypto {
namespace {

using testing::bytesFromHex;

Bytes bytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// RFC 4648 section 10 examples.
TEST(Base64, DecodesRfcExamples) {
  struct Case {
    const char* text;
    const char* decoded;
  };
  for (const Case c :
       {Case{"", ""}, Case{"Zg==", "f"}, Case{"Zm8=", "fo"}, Case{"Zm9v", "foo"},
        Case{"Zm9vYg==", "foob"}, Case{"Zm9vYmE=", "fooba"}, Case{"Zm9vYmFy", "foobar"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeBase64(c.text), bytesOf(c.decoded));
  }
}

// Python's base64 over binary data of every length mod 3, with all 64
// alphabet characters exercised by the longer ones.
TEST(Base64, DecodesIndependentVectors) {
  for (const auto& v : testing::cryptoVectors().at("base64")) {
    SCOPED_TRACE(v.at("text").get<std::string>());
    EXPECT_EQ(decodeBase64(v.at("text").get<std::string>()),
              bytesFromHex(v.at("bytes").get<std::string>()));
  }
  EXPECT_EQ(decodeBase64("+/+/"), (Bytes{0xfb, 0xff, 0xbf}));
}

TEST(Base64, RejectsAnythingNotStrict) {
  using namespace std::string_view_literals;
  const std::string_view rejected[] = {
      "Zg"sv,          // padding missing
      "Zg="sv,         // length not a multiple of 4
      "Zm9vY"sv,       // length not a multiple of 4
      "Zg==\n"sv,      // trailing line break
      " Zg=="sv,       // leading blank
      "Zm9v\nYmFy"sv,  // line break inside
      "Zm9v\tA=="sv,   // tab inside
      "Zg==Zg=="sv,    // padding before the end
      "Zg=a"sv,        // padding followed by data
      "Z==="sv,        // too much padding
      "===="sv,        // padding only
      "Zh=="sv,        // non-zero bits under two padding characters
      "Zm9="sv,        // non-zero bits under one padding character
      "Zm9v-A=="sv,    // URL-safe alphabet
      "Zm9v_w=="sv,    // URL-safe alphabet
      "Zm9v\xC3\xA9"
      "AA"sv,         // non-ASCII
      "Zm9v\0AA="sv,  // NUL
  };
  for (const std::string_view text : rejected) {
    SCOPED_TRACE(std::string(text));
    EXPECT_THROW(decodeBase64(text), FormatError);
  }
}

}  // namespace
}  // namespace sigilmark::crypto
