/*
 * Pins down how strictly hex text is read at each level, from dropping a prefix, through trimming
 * and lower-casing, to accepting exactly 32 bytes or decoding digit pairs. Each test walks a table
 * of named inputs and traces the name, so a failure shows which row broke. The lenient helpers
 * return text without judging its digits. The strict ones answer bad input with false, an
 * exception or an empty optional, depending on the function.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/expected_lines.h"

namespace sigilmark::hex {
namespace {

namespace expected = testing::expected;

// The same 64 digits in both cases, so the upper-case text must normalize to exactly the
// lower-case one. Cutting one digit off or adding one gives the 63 and 65 digit rows.
const std::string kHashLower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kHashUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(HexTest, WithoutPrefixDropsOneLiteralLowerCasePrefixOnly) {
  const std::vector<TextCase> cases = {
      {"plain", "ab", "ab"},
      {"prefix", "0xAB", "AB"},
      {"capital_x_kept", "0XAB", "0XAB"},
      {"second_kept", "0x0xab", "0xab"},
      {"blank_first_kept", " 0xab", " 0xab"},
      {"prefix_only", "0x", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withoutPrefix(c.input), c.expected);
  }
}

// Trimming and lowering have to come before the prefix is dropped, because withoutPrefix keeps a
// capital X: "  0XaB\n" becomes "0XaB", then "0xab", then "ab".
TEST(HexTest, NormalizedTrimsLowersAndDropsOnePrefix) {
  const std::vector<TextCase> cases = {
      {"upper_prefix", "0xAB", "ab"},
      {"capital_x_and_blanks", "  0XaB\n", "ab"},
      {"second_prefix_kept", "0x0xab", "0xab"},
      {"plain", "ab", "ab"},
      {"empty", "", ""},
      {"prefix_only", "0x", ""},
      {"prefix_not_at_start", "\u00a0x0ab", "x0ab"},
      {"unicode_white_space", "\u2028AB\ufeff", "ab"},
      {"no_digit_check", "x0ab", "x0ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized(c.input), c.expected);
  }
}

// The "one_g" row still has 64 characters, so a length check alone would let it through.
TEST(HexTest, IsHex64TakesExactly64LowerCaseDigits) {
  const struct {
    const char* name;
    std::string digits;
    bool expected;
  } cases[] = {
      {"lower", kHashLower, true},
      {"upper", kHashUpper, false},
      {"prefixed", "0x" + kHashLower, false},
      {"63_digits", kHashLower.substr(1), false},
      {"65_digits", kHashLower + "0", false},
      {"one_g", kHashLower.substr(1) + "g", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isHex64(c.digits), c.expected);
  }
}

TEST(HexTest, NormalizeHex64AcceptsAnyCaseOnePrefixAndSurroundingWhiteSpace) {
  const std::vector<TextCase> cases = {
      {"plain", kHashLower, kHashLower},
      {"upper", kHashUpper, kHashLower},
      {"prefix", "0x" + kHashLower, kHashLower},
      {"capital_x_prefix", "0X" + kHashUpper, kHashLower},
      {"blanks_and_line_breaks", " \t\r\n" + kHashLower + "\n \r\n", kHashLower},
      {"unicode_white_space", "\u00A0\u3000\uFEFF0x" + kHashUpper + "\u2028\u0085", kHashLower},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeHex64(c.input), c.expected);
  }
}

// Several rows have the right length on purpose. "doubled_prefix" is 4 + 62 characters, and 64
// remain once one prefix is gone, so the leftover x must be what refuses it; "inner_blank" is 32 +
// 1 + 31.
TEST(HexTest, NormalizeHex64RejectsAnythingButExactly32Bytes) {
  const std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"prefix_only", "0x", ""},
      {"63_digits", kHashLower.substr(1), ""},
      {"65_digits", kHashLower + "0", ""},
      {"one_non_hex", kHashLower.substr(0, 63) + "g", ""},
      {"doubled_prefix", "0x0x" + kHashLower.substr(2), ""},
      {"doubled_prefix_full", "0x0x" + kHashLower, ""},
      {"inner_blank", kHashLower.substr(0, 32) + " " + kHashLower.substr(32, 31), ""},
      {"zero_width_space_not_trimmed", "\u200B" + kHashLower, ""},
      {"fullwidth_digit", "\uFF10" + kHashLower.substr(1), ""},
      {"prefix_after_blank_inside", "0 x" + kHashLower, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      normalizeHex64(c.input);
      // FAIL returns from the test, so the rows after a wrongly accepted one are not run.
      FAIL() << "accepted " << c.name;
    } catch (const InvalidArgumentError& error) {
      EXPECT_EQ(std::string(error.what()), expected::kExpectedHex32);
      EXPECT_EQ(error.name(), "hex");
      // The error carries the text as the caller gave it, not the trimmed or lowered form.
      EXPECT_EQ(error.value(), c.input);
    }
  }
}

TEST(HexTest, DecodeReadsPairsOfEitherCaseAndRefusesAnythingElse) {
  using Bytes = std::vector<std::uint8_t>;
  const struct {
    const char* name;
    std::string digits;
    std::optional<Bytes> expected;
  } cases[] = {
      {"mixed_case", "0aFf10", Bytes{0x0a, 0xff, 0x10}},
      {"all_values", "00017f80fe", Bytes{0x00, 0x01, 0x7f, 0x80, 0xfe}},
      {"empty", "", Bytes{}},
      {"odd_count", "abc", std::nullopt},
      {"prefix_is_not_digits", "0x00", std::nullopt},
      {"blank_inside", "00 00", std::nullopt},
      {"trailing_blank", "0000 ", std::nullopt},
      {"g_in_low_digit", "0g", std::nullopt},
      {"g_in_high_digit", "g0", std::nullopt},
      {"sign", "+1", std::nullopt},
      {"non_ascii", "\u00e9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.digits), c.expected);
  }
}

}  // namespace
}  // namespace sigilmark::hex
