// The viewer's own command-line options: --help and --version, answered on
// standard output before the toolkit connects to a display, so both work on a
// machine without one and never open a window.
#pragma once

#include <optional>

namespace sigilmark::host {

// When argv asks for --help (-h) or --version (-v) before any "--", prints
// the answer and returns the exit status; otherwise returns nothing and the
// window starts as usual with argv untouched.
std::optional<int> answerInformationOptions(int argc, char** argv);

}  // namespace sigilmark::host
