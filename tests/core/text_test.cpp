/*
 * Checks trimming, lower-casing, UTF-8 validation and hex output on short literals. Trimming and
 * lower-casing run from tables of named inputs and expected outputs, and both must pass bytes that
 * are not valid UTF-8 through unchanged, while the validator must refuse such bytes.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sigilmark::text {
namespace {

// Shared by the trimming and lower-casing tables; `name` only labels a failure.
struct TrimCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(TextTest, TrimRemovesEveryCharacterOfTheSetAndNothingElse) {
  const std::vector<TrimCase> cases = {
      {"empty", "", ""},
      {"only_blanks", " \t\n\v\f\r ", ""},
      {"ascii_around", "  a b  ", "a b"},
      {"nel_nbsp", "\u0085\u00A0x\u00A0", "x"},
      {"ogham_and_en_quads", "\u1680\u2000\u200Ax\u2028\u2029", "x"},
      {"narrow_math_ideographic_bom", "\u202F\u205F\u3000\uFEFFx\uFEFF", "x"},
      {"zero_width_space_is_not_trimmed", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"inner_space_kept", "a\u3000b", "a\u3000b"},
      {"invalid_utf8_kept", " \xFFx\xC3 ", "\xFFx\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.input), c.expected);
  }
}

TEST(TextTest, LowerCasesFullUnicode) {
  // The result may differ in length from the input: U+0130 grows from two bytes to three, and the
  // Kelvin sign shrinks from three to one. The literals with \xFF are split because a hex escape
  // takes in every hex digit after it, and "B" is one.
  const std::vector<TrimCase> cases = {
      {"ascii", "File.DVNPROOF", "file.dvnproof"},
      {"latin1", "\u00C9T\u00C9", "\u00E9t\u00E9"},
      {"latin_extended_alternating", "\u0100\u0102", "\u0101\u0103"},
      {"greek", "\u0391\u03A9", "\u03B1\u03C9"},
      {"cyrillic", "\u0416", "\u0436"},
      {"dotted_capital_i_expands", "\u0130", "i\u0307"},
      {"fullwidth", "\uFF21", "\uFF41"},
      {"deseret_astral", "\U00010400", "\U00010428"},
      {"kelvin_sign", "\u212A", "k"},
      {"already_lower", "abc\u00DF", "abc\u00DF"},
      {"invalid_bytes_kept",
       "A\xFF"
       "B",
       "a\xFF"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toLower(c.input), c.expected);
  }
}

TEST(TextTest, ValidatesUtf8Strictly) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("a\u00E9\u20AC\U0001F600"));
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));          // overlong NUL
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xE2\x82"));          // truncated
  EXPECT_FALSE(isValidUtf8("\x80"));              // lone continuation
}

TEST(TextTest, HexIsLowerCase) {
  // 0x00 shows that leading zeros are kept, so each byte gives two digits.
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
  EXPECT_EQ(toHex(bytes), "00ab7fff");
}

}  // namespace
}  // namespace sigilmark::text
