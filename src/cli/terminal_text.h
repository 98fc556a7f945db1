// Outside text made safe to print on a terminal.
//
// Package fields, paths, arguments and the sentences that quote them reach
// the report and standard error through terminalSafe. No character of such
// text can move the cursor, set the window title, start a new line or flip
// the direction of what follows:
//   - C0 controls and DEL become \n, \r, \t or \xNN (two lower-case hex digits);
//   - C1 controls (U+0080..U+009F), the line and paragraph separators and the
//     bidirectional formatting characters become \uNNNN;
//   - a byte that is not part of well-formed UTF-8 becomes \xNN, one per byte.
// Everything else, backslashes included, is copied unchanged, so text
// without such characters reads exactly as before.
#pragma once

#include <string>
#include <string_view>

namespace sigilmark::cli {

std::string terminalSafe(std::string_view text);

}  // namespace sigilmark::cli
