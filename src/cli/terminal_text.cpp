#include "cli/terminal_text.h"

#include "viewer/escaped_text.h"

namespace sigilmark::cli {

namespace {

// Characters above U+007F that a terminal or a text view acts on instead of
// showing: C1 controls, the line and paragraph separators, and the
// bidirectional marks, embeddings, overrides and isolates.
bool isHiddenControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  return viewer::escapeText(
      text, viewer::EscapePolicy{
                .hidden = isHiddenControl, .upperCaseHex = false, .keepLineBreaks = false});
}

}  // namespace sigilmark::cli
