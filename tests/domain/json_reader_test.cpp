/*
 * Checks a strict JSON reader and the typed member readers used on its results. The reader tests
 * list texts that must fail with FormatError, then check which number type, string bytes and
 * nesting accepted texts produce. The member tests mostly get their objects from readJson as well,
 * so a reader fault can show up there too. Their own failures are TypeError, which keeps bad JSON
 * apart from a well-formed value of the wrong kind.
 */
#include "domain/proof/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "domain/proof/json_fields.h"

namespace sigilmark::proof {
namespace {

struct RejectCase {
  const char* name;
  // A std::string rather than a C string, because some inputs contain NUL bytes.
  std::string input;
};

TEST(JsonReaderTest, RejectsEverythingOutsideStrictJson) {
  // Cases with a NUL give their length explicitly. Without it "1\0" would shrink to the valid text
  // "1", and the NUL inside a string would turn into an unterminated string, refused for another
  // reason.
  const std::vector<RejectCase> cases = {
      {"empty", ""},
      {"only_blanks", " \n\t"},
      {"byte_order_mark", "\xEF\xBB\xBF{}"},
      {"invalid_utf8_in_string", "\"\xFF\""},
      {"overlong_utf8", "\"\xC0\xAF\""},
      {"raw_surrogate_bytes", "\"\xED\xA0\x80\""},
      {"truncated_utf8", "\"\xE2\x82\""},
      {"raw_tab_in_string", "\"a\tb\""},
      {"raw_line_feed_in_string", "\"a\nb\""},
      {"raw_nul_in_string", std::string("\"a\0b\"", 5)},
      {"leading_zero", "01"},
      {"negative_leading_zero", "-01"},
      {"plus_sign", "+1"},
      {"leading_point", ".5"},
      {"trailing_point", "1."},
      {"point_before_exponent", "1.e5"},
      {"empty_exponent", "1e"},
      {"signed_empty_exponent", "1e+"},
      {"minus_alone", "-"},
      {"hex_number", "0x10"},
      {"nan_literal", "NaN"},
      {"infinity_literal", "Infinity"},
      {"negative_infinity_literal", "-Infinity"},
      {"trailing_comma_in_array", "[1,2,]"},
      {"trailing_comma_in_object", "{\"a\":1,}"},
      {"leading_comma", "[,1]"},
      {"missing_comma", "[1 2]"},
      {"single_quotes", "{'a':1}"},
      {"unquoted_key", "{a:1}"},
      {"number_key", "{1:1}"},
      {"missing_colon", "{\"a\" 1}"},
      {"missing_value", "{\"a\":}"},
      {"line_comment", "[1] // note"},
      {"block_comment", "/* note */ [1]"},
      {"trailing_content", "{} x"},
      {"two_values", "1 2"},
      {"trailing_nul", std::string("1\0", 2)},
      {"unterminated_string", "\"abc"},
      {"unterminated_array", "[1,2"},
      {"unterminated_object", "{\"a\":1"},
      {"mismatched_close", "[1}"},
      {"extra_close", "[1]]"},
      {"invalid_escape", "\"\\x41\""},
      {"short_unicode_escape", "\"\\u12\""},
      {"bad_hex_in_escape", "\"\\u12G4\""},
      {"uppercase_literal", "True"},
      {"truncated_literal", "nul"},
      {"vertical_tab_as_blank", "\v1"},
      {"non_breaking_space_as_blank",
       "\xC2\xA0"
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(readJson(c.input), FormatError);
  }
}

TEST(JsonReaderTest, FailureMessagesSayWhatAndWhere) {
  try {
    readJson("[1,2,]");
    FAIL() << "accepted a trailing comma";
  } catch (const FormatError& error) {
    // The position is a byte offset counted from zero: in [1,2,] the closing bracket, where a
    // value was expected, is byte 5.
    EXPECT_EQ(std::string(error.what()), "Invalid JSON: expected a value at byte 5.");
  }
  try {
    readJson("\xEF\xBB\xBF{}");
    FAIL() << "accepted a byte-order mark";
  } catch (const FormatError& error) {
    // A byte-order mark gets its own message without a position, since it can only stand at the
    // start.
    EXPECT_EQ(std::string(error.what()), "Invalid JSON: the text begins with a byte-order mark.");
  }
}

TEST(JsonReaderTest, ReadsScalarsAndContainers) {
  // Mixes blanks, a carriage return, a line feed and a tab between the tokens, and includes an
  // empty key, which is an ordinary member name.
  const Json value =
      readJson(" {\"a\" : [true, false, null, \"x\", {}], \"b\": {\"c\": []},\r\n\t\"\": 0 } ");
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value.size(), 3U);
  const Json& a = value.at("a");
  ASSERT_TRUE(a.is_array());
  ASSERT_EQ(a.size(), 5U);
  EXPECT_EQ(a[0], true);
  EXPECT_EQ(a[1], false);
  EXPECT_TRUE(a[2].is_null());
  EXPECT_EQ(a[3], "x");
  EXPECT_TRUE(a[4].is_object());
  EXPECT_TRUE(value.at("b").at("c").is_array());
  EXPECT_EQ(value.at(""), 0);
}

struct IntegerCase {
  const char* input;
  std::int64_t expected;
};

TEST(JsonReaderTest, IntegersThatFitStaySigned64Bit) {
  const std::vector<IntegerCase> cases = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"-42", -42},
      {"9007199254740993", 9007199254740993LL},  // beyond a double's exact range
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Json value = readJson(c.input);
    // The type is checked as well as the value. nlohmann's own parser would store non-negative
    // integers as unsigned, and a double could compare equal while having lost digits:
    // 9007199254740993 is 2^53 + 1 and would become 9007199254740992.
    ASSERT_EQ(value.type(), Json::value_t::number_integer);
    EXPECT_EQ(value.get<std::int64_t>(), c.expected);
  }
}

struct FloatCase {
  const char* input;
  double expected;
};

TEST(JsonReaderTest, FractionsExponentsAndOversizedIntegersAreDoubles) {
  // A point or an exponent makes a double even when the value is whole, and so does an integer
  // outside int64. The integer -9223372036854775809 therefore rounds to -2^63. Values too large
  // become infinity and values too small become zero; neither is an error.
  const std::vector<FloatCase> cases = {
      {"5.0", 5.0},
      {"5e0", 5.0},
      {"1E2", 100.0},
      {"1e+2", 100.0},
      {"-2.5e-1", -0.25},
      {"0.1", 0.1},
      {"9223372036854775808", 9223372036854775808.0},
      {"-9223372036854775809", -9223372036854775808.0},
      {"12345678901234567890123", 12345678901234567890123.0},
      {"5e-324", 5e-324},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"123456789e99999999999999999999", std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "1",
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Json value = readJson(c.input);
    ASSERT_EQ(value.type(), Json::value_t::number_float);
    // Exact comparison is intended: the reader must give the same double as the compiler does for
    // the literal.
    EXPECT_EQ(value.get<double>(), c.expected);
  }
  // Zero and minus zero compare equal, so only signbit shows that the sign was kept, also after an
  // underflow.
  EXPECT_TRUE(std::signbit(readJson("-0.0").get<double>()));
  EXPECT_TRUE(std::signbit(readJson("-1e-400").get<double>()));
}

struct StringCase {
  const char* name;
  // The complete JSON text with its quotes. Raw literals let the backslashes reach the reader
  // untouched.
  std::string input;
  std::string expected;
};

TEST(JsonReaderTest, DecodesEscapesAndCarriesUnpairedSurrogates) {
  const std::vector<StringCase> cases = {
      {"short_escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode_escape_any_case", R"("\u00e9\u00E9\u4e2D")", "\u00E9\u00E9\u4E2D"},
      {"nul_escape", R"("a\u0000b")", std::string("a\0b", 3)},
      {"raw_utf8_kept",
       "\"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x8E\x89\"",
       "Gr\u00FC\u00DFe \U0001F389"},
      {"escaped_pair_joined", R"("\uD83D\uDE00")", "\U0001F600"},
      {"lone_high", R"("\ud800")", "\xED\xA0\x80"},
      {"lone_low", R"("\uDFFF")", "\xED\xBF\xBF"},
      {"high_then_letter", R"("\ud83dx")", "\xED\xA0\xBDx"},
      {"low_then_high", R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},
      {"high_then_high_pair", R"("\ud800\ud800\udc00")", "\xED\xA0\x80\U00010000"},
      {"high_then_non_surrogate_escape", R"("\ud800\u0041")",
       "\xED\xA0\x80"
       "A"},
      {"raw_del_and_separators", "\"\x7F\xE2\x80\xA8\"", "\x7F\u2028"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = readJson(c.input);
    ASSERT_TRUE(value.is_string());
    EXPECT_EQ(value.get<std::string>(), c.expected);
  }
}

TEST(JsonReaderTest, DuplicateKeysKeepTheLastValue) {
  const Json value = readJson(R"({"a":1,"b":[1,2],"a":{"x":true},"b":"last"})");
  // The later value replaces the earlier one whole, with no merging of arrays or objects. The
  // expected text has no repeated keys, so the library's own parser can supply it independently.
  EXPECT_EQ(value, Json::parse(R"({"a":{"x":true},"b":"last"})"));
  // A later null also wins: the key stays in the object and holds null.
  EXPECT_EQ(readJson(R"({"a":[[[1]]],"a":null})").at("a"), nullptr);
}

TEST(JsonReaderTest, NestingUpToTheLimitIsRead) {
  // With the limit at 512 this is 511 arrays around one object, so objects count towards the depth
  // just as arrays do.
  const std::string deepest =
      std::string(kMaxJsonDepth - 1, '[') + "{\"k\":7}" + std::string(kMaxJsonDepth - 1, ']');
  const Json value = readJson(deepest);
  const Json* inner = &value;
  // Takes one step per array, 511 in all, and ends on the innermost object. Following a pointer
  // avoids copying the nest at each level.
  for (std::size_t i = 0; i + 1 < kMaxJsonDepth; ++i) {
    ASSERT_TRUE(inner->is_array());
    inner = &(*inner)[0];
  }
  EXPECT_EQ(inner->at("k"), 7);
}

TEST(JsonReaderTest, NestingBeyondTheLimitIsAFormatError) {
  const std::vector<RejectCase> cases = {
      {"one_level_too_deep",
       std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')},
      {"objects_too_deep",
       [] {
         std::string text;
         // The "<=" gives 513 opening braces, matched by 513 closing ones below, so the depth is
         // the only fault in this text.
         for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) {
           text += "{\"a\":";
         }
         return text + "1" + std::string(kMaxJsonDepth + 1, '}');
       }()},
      // 8 MiB of open brackets: must fail on the depth check, not on the stack.
      {"eight_mebibytes_of_brackets", std::string(8U << 20U, '[')},
      {"eight_mebibytes_of_objects",
       [] {
         std::string text;
         text.reserve(8U << 20U);
         // Each round adds four bytes, which makes 2097152 nested objects that are never closed.
         while (text.size() < (8U << 20U)) {
           text += "{\"\":";
         }
         return text;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readJson(c.input);
      FAIL() << "accepted nesting beyond the limit";
    } catch (const FormatError& error) {
      // The wording matters here: the unclosed texts would also fail as unterminated, so the
      // exception type alone would not prove that the depth check stopped them. The rest of the
      // message is left open.
      EXPECT_NE(std::string(error.what()).find("nesting deeper than 512"), std::string::npos)
          << error.what();
    }
  }
}

// ---------------------------------------------------------------------------
// Typed member readers.

TEST(JsonFieldsTest, AbsentAndNullAreBothNone) {
  // The optional readers treat a null member like a missing one, and the required readers refuse
  // both with the same error type.
  const Json object = readJson(R"({"n":null})");
  EXPECT_EQ(optionalInt(object, "n"), std::nullopt);
  EXPECT_EQ(optionalInt(object, "missing"), std::nullopt);
  EXPECT_EQ(optionalText(object, "n"), std::nullopt);
  EXPECT_EQ(optionalText(object, "missing"), std::nullopt);
  EXPECT_THROW(requiredInt(object, "n"), TypeError);
  EXPECT_THROW(requiredInt(object, "missing"), TypeError);
  EXPECT_THROW(requiredText(object, "n"), TypeError);
  EXPECT_THROW(requiredText(object, "missing"), TypeError);
}

struct IntFieldCase {
  const char* json;
  std::int64_t expected;
};

TEST(JsonFieldsTest, NumbersDropTheirFractionTowardZero) {
  // Truncation goes toward zero, so -7.9 gives -7 and not -8. Both ends of int64 are covered:
  // -2^63 is exact as a double and is accepted, while on the positive side the largest double that
  // fits is 2^63 - 1024.
  const std::vector<IntFieldCase> cases = {
      {"7", 7},
      {"-7", -7},
      {"7.9", 7},
      {"-7.9", -7},
      {"-0.5", 0},
      {"1e3", 1000},
      {"2.5e0", 2},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854774784.0", 9223372036854774784LL},  // largest double below 2^63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Puts the number into an object, for example {"k":7.9}, because the readers take a member by
    // key.
    const Json object = readJson(std::string("{\"k\":") + c.json + "}");
    EXPECT_EQ(requiredInt(object, "k"), c.expected);
    EXPECT_EQ(optionalInt(object, "k"), c.expected);
  }
}

TEST(JsonFieldsTest, WrongTypesAndUnrepresentableNumbersAreTypeErrors) {
  // Numbers in text form and booleans are not converted. The value -9223372036854777856 is the
  // next double below -2^63, so it is the closest refusal on the negative side, as 2^63 is on the
  // positive side.
  const std::vector<const char*> notInts = {
      R"("7")",
      "true",
      "[]",
      "{}",
      "9223372036854775808",  // 2^63, read as a double outside int64
      "-9223372036854777856",
      "1e19",
      "1e400",
      "-1e400",
  };
  for (const char* json : notInts) {
    SCOPED_TRACE(json);
    const Json object = readJson(std::string("{\"k\":") + json + "}");
    EXPECT_THROW(optionalInt(object, "k"), TypeError);
    EXPECT_THROW(requiredInt(object, "k"), TypeError);
  }
  // NaN can't be written in JSON text, so this object is built in code. A NaN passes unnoticed
  // through a range check that only asks whether the value is too small or too large.
  Json nanHolder = Json::object();
  nanHolder["k"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(optionalInt(nanHolder, "k"), TypeError);

  // Numbers and booleans are refused rather than turned into text.
  const std::vector<const char*> notTexts = {"7", "false", "[\"a\"]", "{}"};
  for (const char* json : notTexts) {
    SCOPED_TRACE(json);
    const Json object = readJson(std::string("{\"k\":") + json + "}");
    EXPECT_THROW(optionalText(object, "k"), TypeError);
    EXPECT_THROW(requiredText(object, "k"), TypeError);
  }
}

TEST(JsonFieldsTest, MessagesNameTheKey) {
  // Covers both causes: "media_len" is present with the wrong type, and "mime" is absent. The key
  // must appear in quotes in either message.
  const Json object = readJson(R"({"media_len":"big"})");
  try {
    requiredInt(object, "media_len");
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_NE(std::string(error.what()).find("\"media_len\""), std::string::npos);
  }
  try {
    requiredText(object, "mime");
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_NE(std::string(error.what()).find("\"mime\""), std::string::npos);
  }
}

TEST(JsonFieldsTest, ReadingFromANonObjectIsATypeError) {
  // Even the optional readers throw here. A null in place of the object is not taken as an object
  // without members.
  for (const char* json : {"[]", "\"text\"", "1", "null"}) {
    SCOPED_TRACE(json);
    const Json value = readJson(json);
    EXPECT_THROW(optionalInt(value, "k"), TypeError);
    EXPECT_THROW(optionalText(value, "k"), TypeError);
  }
}

TEST(JsonFieldsTest, TextsAreReturnedAsStored) {
  // The raw literal holds a JSON escape, which the reader turns into a real line feed. Blanks,
  // letter case and that line feed must come back unchanged, so trimming is left to the caller.
  const Json object = readJson(R"({"k":"  0xAbC \n"})");
  EXPECT_EQ(requiredText(object, "k"), "  0xAbC \n");
}

}  // namespace
}  // namespace sigilmark::proof
