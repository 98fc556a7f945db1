/*
 * Checks how outside text is turned into text fit to show, and when a key field counts as blank.
 * One table of samples feeds two tests: the first compares displayText with the exact expected
 * text under the row's own shape, the second puts the same samples through the line shape whatever
 * shape they name. A row added to that table is therefore tested twice. The blank-field table
 * stands apart and works on UTF-16.
 */
#include "viewer/display_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sigilmark::viewer {
namespace {

struct DisplayCase {
  const char* name;
  // Samples with raw bytes pass std::string an explicit length, which has to match the bytes
  // written: the letters ok, then 0xFF and 0xC3, make 4.
  std::string text;
  TextShape shape;
  std::string shown;
};

// Each row is a way outside text could pose as something else, or text that
// must read exactly as written.
const DisplayCase kCases[] = {
    {"plain", "harbour.dvnproof", TextShape::line, "harbour.dvnproof"},
    {"right-to-left override disguising an extension", "photo-\u202Egpj.dvnproof", TextShape::line,
     "photo-\\u202Egpj.dvnproof"},
    {"override inside an isolate", "a\u2067\u202Ecba\u2069", TextShape::line,
     "a\\u2067\\u202Ecba\\u2069"},
    {"every explicit bidi control",
     "\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", TextShape::line,
     "\\u061C\\u200E\\u200F\\u202A\\u202B\\u202C\\u202D\\u202E\\u2066\\u2067\\u2068\\u2069"},
    {"invisible format characters", "a\u200Bb\u2060c\uFEFFd\u00ADe", TextShape::line,
     "a\\u200Bb\\u2060c\\uFEFFd\\u00ADe"},
    {"a tag character beyond the first plane", "x\U000E0041y", TextShape::line, "x\\U000E0041y"},
    {"Hebrew and Arabic letters", "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
     TextShape::line, "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
    {"joiners that shape words and emoji",
     "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 "
     "\U0001F468\u200D\U0001F469",
     TextShape::line,
     "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \U0001F468\u200D\U0001F469"},
    {"line breaks in a name", "pier\nlog\r.png", TextShape::line, "pier\\nlog\\r.png"},
    {"line and paragraph separators", "a\u2028b\u2029c", TextShape::paragraph, "a\\u2028b\\u2029c"},
    {"a paragraph keeps its breaks", "first\nsecond\r\nthird", TextShape::paragraph,
     "first\nsecond\nthird"},
    {"a lone carriage return in a paragraph", "a\rb", TextShape::paragraph, "a\\rb"},
    {"controls and DEL", std::string("a\x01\x1b[2Jb\tc\x7f", 10), TextShape::line,
     "a\\x01\\x1B[2Jb\\tc\\x7F"},
    {"a C1 control", "a\u0085b", TextShape::line, "a\\u0085b"},
    {"bytes that are not UTF-8", std::string("ok\xff\xc3", 4), TextShape::line, "ok\\xFF\\xC3"},
    {"a backslash stays", "C:\\pier", TextShape::line, "C:\\pier"},
};

TEST(DisplayText, EveryRowShowsAsExpected) {
  for (const DisplayCase& row : kCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(displayText(row.text, row.shape), row.shown);
  }
}

TEST(DisplayText, ANameIsAlwaysOneLine) {
  for (const DisplayCase& row : kCases) {
    SCOPED_TRACE(row.name);
    // The line shape is used even for rows written as paragraphs, so the sample with three lines,
    // which keeps its breaks under its own shape, must lose them here.
    const std::string shown = displayText(row.text, TextShape::line);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_EQ(shown.find('\r'), std::string::npos);
    EXPECT_EQ(shown.find("\u2028"), std::string::npos);
  }
}

// U+FEFF counts as white space and U+200B does not, although both are invisible. U+1F511 takes two
// UTF-16 units, and that pair must count as text.
TEST(BlankField, TheTextModulesWhiteSpaceSetDecides) {
  struct Row {
    const char* name;
    std::u16string text;
    bool blank;
  };
  const Row rows[] = {
      {"empty", u"", true},
      {"blanks and tabs", u" \t \n", true},
      {"byte-order mark alone", u"\uFEFF", true},
      {"no-break and ideographic spaces", u"\u00A0\u3000\u2007", true},
      {"line separator", u"\u2028", true},
      {"zero width space is no white space", u"\u200B", false},
      {"a key", u"  key ", false},
      {"a letter beyond the first plane", u"\U0001F511", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isBlankField(row.text), row.blank);
  }
}

}  // namespace
}  // namespace sigilmark::viewer
