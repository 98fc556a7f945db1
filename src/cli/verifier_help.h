// What `sigilmark-verify --help` and `--version` print.
//
// The options are one table (kVerifierOptionHelp): an option the parser
// learns gets one row here and one entry in the manual page
// (docs/man/sigilmark-verify.1.md); a test compares the options each lists.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sigilmark::cli {

// One option as --help lists it: its spelling, the name of its value (empty
// when it takes none) and one line saying what it does.
struct OptionHelp {
  std::string_view option;
  std::string_view value;
  std::string_view text;
};

// Help lines fit a terminal of 80 columns.
inline constexpr std::size_t kHelpLineWidth = 79;

// Every option the verifier understands, in the order --help lists them.
std::span<const OptionHelp> verifierOptionHelp();

// The option lines of --help: each option, its value and its text in two
// columns, the text wrapped at word boundaries to kHelpLineWidth.
std::string formatOptionHelp(std::span<const OptionHelp> options);

// The whole --help text (GNU style): usage, the options one a line, the exit
// codes, where files go and an example. Lines fit 80 columns.
std::string verifierHelpText();

// The --version text: the program and its version, then its licence.
std::string verifierVersionText();

}  // namespace sigilmark::cli
