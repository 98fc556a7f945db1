/*
 * Checks the canonical JSON writer and the SHA-256 helper from two sides. The fixture tests take
 * their cases from one shared vector file, pass the input through readJson and compare text, hash
 * or error message with the recorded answer. The later tests build Json values in code, which
 * reaches inputs the reader refuses, such as NaN or nesting far past its limit. Loops set a
 * SCOPED_TRACE so that a failure names its case.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"
#include "support/test_paths.h"

namespace sigilmark::proof {
namespace {

// Known answers made by scripts/vectors/canonical_json.mjs, an independent
// JavaScript writer of the same rules. The file is read with nlohmann's own
// parser so that a fault in readJson cannot hide in both sides.
class CanonicalJsonVectors : public ::testing::Test {
 protected:
  // The function-local static is parsed on the first call and then shared by the fixture's tests,
  // so references into it stay valid while they run. If the file can't be opened the text is empty
  // and Json::parse throws, which fails the calling test rather than yielding zero cases.
  static const Json& vectors() {
    static const Json loaded = [] {
      std::ifstream file(testing::testDataDir() / "vectors" / "canonical_json.json",
                         std::ios::binary);
      std::stringstream content;
      content << file.rdbuf();
      return Json::parse(content.str());
    }();
    return loaded;
  }
};

TEST_F(CanonicalJsonVectors, ValuesMatchTheIndependentWriter) {
  const Json& cases = vectors().at("canonical");
  // A lower bound on the count keeps a shortened vector file from passing by looping over little
  // or nothing.
  ASSERT_GE(cases.size(), 20U);
  for (const Json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string canonical = canonicalizeJson(readJson(c.at("input_json").get<std::string>()));
    EXPECT_EQ(canonical, c.at("canonical").get<std::string>());
    // The hash is taken over the text just produced, so a writer fault shows up in both
    // expectations, while a failure here alone points at the hashing.
    EXPECT_EQ(sha256HexUtf8(canonical), c.at("sha256").get<std::string>());
  }
}

TEST_F(CanonicalJsonVectors, NonIntegersFailWithTheSameMessage) {
  const Json& cases = vectors().at("errors");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // Reading stays outside the try block: an error raised by the reader must not count as the
    // writer's refusal.
    const Json value = readJson(c.at("input_json").get<std::string>());
    try {
      canonicalizeJson(value);
      // FAIL leaves the whole test function, so the remaining cases are not run after the first
      // accepted one.
      FAIL() << "accepted a non-integer";
    } catch (const InvalidArgumentError& error) {
      EXPECT_EQ(std::string(error.what()), c.at("error").get<std::string>());
    }
  }
}

TEST_F(CanonicalJsonVectors, ManifestsHashLikeTheIndependentWriter) {
  const Json& cases = vectors().at("manifests");
  // Beyond guarding against an empty loop, this makes the comparison of cases[0] and cases[1]
  // after the loop valid.
  ASSERT_GE(cases.size(), 4U);
  for (const Json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const ProofManifest manifest =
        ProofManifest::fromJson(readJson(c.at("input_json").get<std::string>()));
    const std::string canonical = manifest.toCanonicalJson();
    EXPECT_EQ(canonical, c.at("canonical").get<std::string>());
    EXPECT_EQ(sha256HexUtf8(canonical), c.at("sha256").get<std::string>());
  }
  // The first two differ only in key order, blanks, nulls and owner case.
  EXPECT_EQ(cases[0].at("sha256"), cases[1].at("sha256"));
}

TEST_F(CanonicalJsonVectors, RecordsMatchTheIndependentWriter) {
  const Json& cases = vectors().at("records");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const ProofRecord record =
        ProofRecord::fromJson(readJson(c.at("input_json").get<std::string>()));
    // The record is rebuilt through fromJson and toJson before writing, so a member lost or
    // changed in either direction shows up as a text difference.
    EXPECT_EQ(canonicalizeJson(record.toJson()), c.at("canonical").get<std::string>());
  }
}

// ---------------------------------------------------------------------------
// Values built in code, which never pass through the reader.

struct BuiltCase {
  const char* name;
  // Handed to canonicalizeJson as it is, with the number type chosen by the C++ constructor.
  Json value;
  std::string expected;
};

TEST(CanonicalJsonTest, WritesNumbersAsIntegers) {
  // The stored type must not matter, only the value: 3 and 3.0 both give "3", and -0.0 loses its
  // sign. Large doubles are written with all their digits and no exponent, so 2^70 gives
  // 1180591620717411303424. The uint64 maximum would turn negative if it were forced through
  // int64.
  const std::vector<BuiltCase> cases = {
      {"integer", Json(3), "3"},
      {"negative_integer", Json(-3), "-3"},
      {"whole_double", Json(3.0), "3"},
      {"negative_zero", Json(-0.0), "0"},
      {"int64_min", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"int64_max", Json(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {"unsigned_beyond_int64", Json(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
      {"two_to_the_70", Json(1180591620717411303424.0), "1180591620717411303424"},
      {"largest_double", Json(std::numeric_limits<double>::max()),
       // int(sys.float_info.max) in Python
       "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558"
       "632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245"
       "490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168"
       "738177180919299881250404026184124858368"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalizeJson(c.value), c.expected);
  }
}

struct FailCase {
  const char* name;
  Json value;
  // Compared whole, so changing the wording in the writer means changing it here.
  std::string message;
};

TEST(CanonicalJsonTest, RejectsWhatIsNotAnIntegerOrNotJson) {
  // Builds {"a":[1,{"b":2.5}]}. The fraction sits inside an object in an array in an object, and
  // the message is the same as for a bare 2.5, with no path.
  Json nested = Json::object();
  nested["a"] = Json::array({1, Json::object({{"b", 2.5}})});
  const std::vector<FailCase> cases = {
      {"fraction", Json(2.5), "Canonical JSON only accepts integers, got 2.5"},
      {"deep_fraction", nested, "Canonical JSON only accepts integers, got 2.5"},
      {"nan", Json(std::numeric_limits<double>::quiet_NaN()),
       "Canonical JSON only accepts integers, got NaN"},
      {"infinity", Json(std::numeric_limits<double>::infinity()),
       "Canonical JSON only accepts integers, got Infinity"},
      {"binary", Json::binary({1, 2, 3}), "Unsupported canonical JSON type: binary"},
      {"binary_inside", Json::array({Json::binary({1})}),
       "Unsupported canonical JSON type: binary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      canonicalizeJson(c.value);
      FAIL() << "accepted " << c.name;
    } catch (const InvalidArgumentError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(CanonicalJsonTest, TextsAreEscapedCodeUnitByCodeUnit) {
  const std::vector<BuiltCase> cases = {
      {"line_feed", Json("x\ny"), R"("x\ny")"},
      {"design_example", Json("\t\x01\"\\/\u00E9"), "\"\\t\\u0001\\\"\\\\/\u00E9\""},
      {"unit_separator", Json("\x1F"), R"("\u001f")"},
      {"del_raw", Json("\x7F"), "\"\x7F\""},
      {"lone_high_carried", Json("a\xED\xA0\xBD"), R"("a\ud83d")"},
      {"lone_low_carried", Json("\xED\xBF\xBF"), R"("\udfff")"},
      // Two halves carried separately still form one character in UTF-16.
      {"halves_joined", Json("\xED\xA0\xBD\xED\xB8\x80"), "\"\U0001F600\""},
      {"astral_raw", Json("\U0001F600"), "\"\U0001F600\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalizeJson(c.value), c.expected);
  }
  // In order: a byte UTF-8 never uses, a sequence cut short, an overlong form of "/", and a code
  // point above U+10FFFF. Each is tried as a value and as a key, since both reach the output.
  for (const char* invalid : {"\xFF", "a\xC3", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(invalid)));
    EXPECT_THROW(canonicalizeJson(Json(std::string(invalid))), InvalidArgumentError);
    EXPECT_THROW(canonicalizeJson(Json::object({{std::string(invalid), 1}})), InvalidArgumentError);
  }
}

TEST(CanonicalJsonTest, ObjectKeysSortByUtf16CodeUnits) {
  // The first two keys tell the orders apart: by UTF-8 bytes EF sorts before F0, but by UTF-16
  // units D83D sorts before FB01. "block" comes before "block_hash" because a prefix sorts first,
  // and the null "chain" is left out.
  Json object = Json::object();
  object["\uFB01"] = 1;      // EF AC 81 in UTF-8, unit FB01
  object["\U0001F600"] = 2;  // F0 9F 98 80 in UTF-8, units D83D DE00
  object["block_hash"] = 3;
  object["block"] = 4;
  object["chain"] = nullptr;
  object["Z"] = 5;
  object["_"] = 6;
  EXPECT_EQ(canonicalizeJson(object),
            "{\"Z\":5,\"_\":6,\"block\":4,\"block_hash\":3,\"\U0001F600\":2,\"\uFB01\":1}");
  EXPECT_EQ(canonicalizeJson(Json::object({{"a", nullptr}, {"b", nullptr}})), "{}");
}

TEST(CanonicalJsonTest, DeepValuesDoNotExhaustTheStack) {
  // Far deeper than any recursive writer survives on a default stack.
  constexpr std::size_t kDepth = 300000;
  Json value = 1;
  for (std::size_t i = 0; i < kDepth; ++i) {
    Json outer = (i % 2 == 0) ? Json::array() : Json::object();
    if (outer.is_array()) {
      // Moving keeps each round cheap; a copy would clone the whole nest built so far.
      outer.push_back(std::move(value));
    } else {
      outer["k"] = std::move(value);
    }
    value = std::move(outer);
  }
  const std::string canonical = canonicalizeJson(value);
  // Two rounds add "[" and "]" plus the six characters of {"k":}, so 150000 pairs around the
  // single digit give 1200001 characters. The last round has an odd index, which makes the
  // outermost value an object.
  EXPECT_EQ(canonical.size(), 1 + kDepth / 2 * (2 + 6));
  EXPECT_EQ(canonical.substr(0, 10), "{\"k\":[{\"k\"");
  EXPECT_EQ(canonical.substr(canonical.size() - 4), "]}]}");
}

TEST(CanonicalJsonTest, DeepestReadableValueRoundTrips) {
  const std::string text = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_EQ(canonicalizeJson(readJson(text)), text);
}

struct HashCase {
  const char* name;
  std::string text;
  const char* digest;
};

TEST(CanonicalJsonTest, Sha256HexUtf8HashesUtf8Bytes) {
  // "carried_pair" must give the digest of "astral", because the two halves are joined before
  // hashing. The literal with the lone surrogate is split so that the "b" is not read as part of
  // the hex escape.
  const std::vector<HashCase> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"e_acute", "\u00E9", "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
      {"astral", "\U0001F600", "f0443a342c5ef54783a111b51ba56c938e474c32324d90c3a60c9c8e3a37e2d9"},
      // An unpaired surrogate has no UTF-8 form; it is hashed as U+FFFD.
      {"lone_surrogate",
       "a\xED\xA0\x80"
       "b",
       "05087813392efc16fe8ff448920c6328e53af865df39419436659d9ffda90f7b"},
      {"carried_pair", "\xED\xA0\xBD\xED\xB8\x80",
       "f0443a342c5ef54783a111b51ba56c938e474c32324d90c3a60c9c8e3a37e2d9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sha256HexUtf8(c.text), c.digest);
  }
}

// While it lives, implicit algorithm fetches from OpenSSL's default library
// context find no provider, as on a system whose configuration offers none.
class NoProviderFetches {
 public:
  // The null context means OpenSSL's default one, so the setting reaches the whole process and not
  // just this test.
  NoProviderFetches() { EXPECT_EQ(EVP_set_default_properties(nullptr, "provider=none-here"), 1); }
  // Runs however the test is left; otherwise later fetches in the process would still find no
  // provider.
  ~NoProviderFetches() { EVP_set_default_properties(nullptr, ""); }
  // A copy's destructor would lift the restriction while the first object is still alive.
  NoProviderFetches(const NoProviderFetches&) = delete;
  NoProviderFetches& operator=(const NoProviderFetches&) = delete;
};

// Hashing goes through the crypto module, whose failures are the project's
// own errors: a backend refusal never escapes as a bare std::runtime_error.
TEST(CanonicalJsonTest, Sha256HexUtf8FailsOnlyWithTheProjectsErrors) {
  const NoProviderFetches refusing;
  try {
    // Two outcomes pass: the right digest, if hashing still works without a new implicit fetch, or
    // a SigilmarkError. Only an exception from outside that hierarchy or a wrong digest fails.
    EXPECT_EQ(sha256HexUtf8("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  } catch (const SigilmarkError&) {
    SUCCEED();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "outside the error hierarchy: " << error.what();
  }
}

}  // namespace
}  // namespace sigilmark::proof
