/*
 * Runs escapeText on pairs of text and policy and compares the result exactly.
 */
#include "viewer/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sigilmark::viewer {
namespace {

bool hidesFormatCharacters(char32_t c) {
  return c == 0x200B || c == 0xE0041;
}

// The same loop serves the window and the terminal; each row pins one thing
// that only the policy decides, so that neither caller can get the other's.
TEST(EscapedText, ThePolicyAloneDecidesHiddenCharactersHexCaseAndLineBreaks) {
  // An empty policy still escapes controls and line breaks; it merely has no hidden characters, so
  // U+200B passes through unchanged.
  const EscapePolicy none{};
  const EscapePolicy hiding{.hidden = hidesFormatCharacters};
  const EscapePolicy lower{.hidden = hidesFormatCharacters, .upperCaseHex = false};
  const EscapePolicy breaks{.keepLineBreaks = true};
  struct Case {
    const char* name;
    // Rows refer to the policies above instead of copying them, so the policies have to outlive
    // the table.
    const EscapePolicy& policy;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"no hidden set: a format character is copied", none, "a\u200Bb", "a\u200Bb"},
      {"a hidden character in the first plane", hiding, "a\u200Bb", "a\\u200Bb"},
      {"a hidden character beyond it", hiding, "x\U000E0041y", "x\\U000E0041y"},
      {"controls are escaped whatever the set", none, std::string("\x01\x1b\x7f", 3),
       "\\x01\\x1B\\x7F"},
      {"lower-case hex in every escape", lower, std::string("\x1b\xff", 2) + "\u200B\U000E0041",
       "\\x1b\\xff\\u200b\\U000e0041"},
      {"breaks escaped", none, "a\r\nb\nc", "a\\r\\nb\\nc"},
      {"breaks kept, a pair as one", breaks, "a\r\nb\nc", "a\nb\nc"},
      {"a lone carriage return is escaped even where breaks are kept", breaks, "a\rb\r",
       "a\\rb\\r"},
      {"a tab is escaped even where breaks are kept", breaks, "a\tb", "a\\tb"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escapeText(row.text, row.policy), row.shown);
  }
}

}  // namespace
}  // namespace sigilmark::viewer
