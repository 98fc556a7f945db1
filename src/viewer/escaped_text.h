// The one escaping loop for outside text: the window's (viewer/display_text.h)
// and the terminal's (cli/terminal_text.h) differ only in the policy given.
//
// Each character of `text` (UTF-8, possibly malformed) is copied or escaped:
//   - a byte that is not part of well-formed UTF-8 becomes \xNN, one per byte;
//   - a line feed, a carriage return and a tab become \n, \r and \t (but see
//     EscapePolicy::keepLineBreaks); other C0 controls and DEL become \xNN;
//   - a character the policy calls hidden becomes \uXXXX, or \UXXXXXXXX above
//     U+FFFF;
//   - everything else, backslashes included, is copied unchanged.
#pragma once

#include <string>
#include <string_view>

namespace sigilmark::viewer {

struct EscapePolicy {
  // The characters at or above U+0080 that are escaped as code points. Asked
  // only about characters that are not C0 controls or DEL.
  bool (*hidden)(char32_t codePoint) = nullptr;
  // Hex digits in upper case (ABCDEF) or lower case (abcdef).
  bool upperCaseHex = true;
  // A line feed, or a carriage return followed by one, is kept as one line
  // feed instead of escaped; a lone carriage return is still escaped.
  bool keepLineBreaks = false;
};

std::string escapeText(std::string_view text, const EscapePolicy& policy);

}  // namespace sigilmark::viewer
