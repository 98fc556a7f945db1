/*
 * Builds the texts for --help and --version as strings and leaves printing to the caller. The
 * option rows sit in one table, which formatOptionHelp goes through twice: first to measure the
 * widest option, then to pad each option and wrap its text word by word. verifierHelpText puts the
 * fixed blocks around that result. No mutable state is kept, so calls may come in any order.
 */
#include "cli/verifier_help.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sigilmark::cli {

namespace {

// Set by the build from the project's version.
#ifndef SIGILMARK_VERSION
#error "SIGILMARK_VERSION is set by src/CMakeLists.txt"
#endif
// The macro has to expand to something a string_view can be built from at compile time, such as a
// quoted literal.
constexpr std::string_view kVersion = SIGILMARK_VERSION;

// Row order is print order. The rows hold views of string literals, which live as long as the
// program, so the table can be handed out as a span without a copy.
constexpr std::array kOptions = {
    OptionHelp{"--key", "TEXT", "the unlock key, or a whole note or link that carries it"},
    OptionHelp{"--key-file", "FILE", "read the key (or note) from FILE; - reads standard input"},
    OptionHelp{"--save", "PATH", "after a successful unlock, write the verified media to PATH"},
    OptionHelp{"--save-authentic", "PATH",
               "write damaged media's authentic part to PATH, its name marked"},
    OptionHelp{"--date-stamp", "", "look the record's date stamp up on Polygon"},
    OptionHelp{"--block-time", "",
               "with --date-stamp implied: after a confirmed stamp, also ask for its block's "
               "time (sends only the block number)"},
    OptionHelp{"--endpoint", "URL", "ask this Polygon JSON-RPC endpoint (repeatable)"},
    OptionHelp{"--signers", "FILE",
               "name confirmed signers from this known-signers book instead of the default one"},
    OptionHelp{"--json", "", "print one JSON object instead of the readable report"},
    OptionHelp{"--report", "PATH", "also write a report file; .pdf, .html or .json picks its form"},
    OptionHelp{"--paper", "SIZE", "the PDF report's paper: a4 (the default) or letter"},
    OptionHelp{"--help", "", "print this help and exit"},
    OptionHelp{"--version", "", "print the version and licence and exit"},
    OptionHelp{"--", "", "end of options: PACKAGE may then begin with -"},
};

constexpr std::string_view kUsage = "Usage: sigilmark-verify [OPTION]... PACKAGE\n";

constexpr std::string_view kAbout =
    "Open a proof package (.dvnproof), unlock it and report whether its media is\n"
    "the media its signed record names (File), who signed the record (Signature)\n"
    "and, on request, its date stamp on Polygon.\n";

// Printed as it stands, without formatOptionHelp, so each line has to be kept within
// kHelpLineWidth by hand. The leading newline makes the blank line after the option rows.
constexpr std::string_view kAfterOptions =
    "\n"
    "With neither --key nor --key-file, the unlock-key note derravon-unlock-key.txt\n"
    "beside PACKAGE is used when there is one; with no key at all the package is\n"
    "only inspected. Unlock keys are never printed.\n"
    "\n"
    "Exit status:\n"
    "  0    nothing failed\n"
    "  1    the package reported an error or a check failed\n"
    "  2    a usage error, or a failure such as an unreadable package or an\n"
    "       unwritable save path (with one \"error:\" line on standard error)\n"
    "  130  interrupted with Ctrl-C; 128 + the signal for SIGTERM, SIGHUP, SIGPIPE\n"
    "\n"
    "Files and environment:\n"
    "  TMPDIR  decrypted media is staged in private folders (mode 0700) named\n"
    "          sigilmark_viewer_* under TMPDIR (/tmp when unset), removed on exit\n"
    "  SIGILMARK_POLYGON_RPC\n"
    "          the date-stamp endpoints, comma-separated, unless --endpoint is given\n"
    "  XDG_CONFIG_HOME\n"
    "          the known-signers book (--signers) is read from\n"
    "          $XDG_CONFIG_HOME/sigilmark/known-signers.json, or from\n"
    "          ~/.config/sigilmark/known-signers.json when it is unset\n"
    "\n"
    "Examples:\n"
    "  sigilmark-verify --key-file key.txt --save photo.jpg photo.dvnproof\n"
    "  sigilmark-verify --json --date-stamp photo.dvnproof\n"
    "  sigilmark-verify --report photo-report.pdf photo.dvnproof\n"
    "\n"
    "Manual page: man sigilmark-verify\n";

// An option wider than this starts its text on the next line.
constexpr std::size_t kWidestOptionColumn = 18;

// Splits at spaces alone. A run of spaces counts as one, and leading or trailing spaces give no
// empty word. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  while (!text.empty()) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
      break;
    }
    text.remove_prefix(begin);
    // For the last word find gives npos, which min turns into the length of what is left.
    const std::size_t end = std::min(text.find(' '), text.size());
    found.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return found;
}

std::string optionColumn(const OptionHelp& option) {
  std::string column(option.option);
  if (!option.value.empty()) {
    column.append(" ").append(option.value);
  }
  return column;
}

}  // namespace

std::span<const OptionHelp> verifierOptionHelp() {
  return kOptions;
}

std::string formatOptionHelp(std::span<const OptionHelp> options) {
  std::size_t width = 0;
  for (const OptionHelp& option : options) {
    width = std::max(width, optionColumn(option).size());
  }
  // In the table above the widest option is "--save-authentic PATH" with 21 characters, so width
  // is capped at 18 and the text starts after 2 + 18 + 2 = 22 columns.
  width = std::min(width, kWidestOptionColumn);
  const std::size_t textColumn = 2 + width + 2;
  std::string text;
  for (const OptionHelp& option : options) {
    std::string line = "  " + optionColumn(option);
    // The extra 2 is the gap before the text: an option of 18 characters still shares its line (20
    // + 2 = 22), one of 19 does not.
    if (line.size() + 2 > textColumn) {
      // Too wide for the column: its text starts on the next line.
      text.append(line).append("\n");
      line.clear();
    }
    // Pads the option up to the text column or, after the clear, makes a blank indent. Nothing is
    // cut off, because a line kept here is at least two characters shorter than the column.
    line.resize(textColumn, ' ');
    // The string may grow to hold several output lines; this is where the last one begins, and
    // widths are measured from it.
    std::size_t lineStart = 0;
    for (const std::string_view word : words(option.text)) {
      const bool lineHasText = line.size() > lineStart + textColumn;
      // The 1 counts the space before the word. With text at column 22, a line has room for 57
      // characters. The first word of a line skips this test, so a longer word overruns the limit
      // whole.
      if (lineHasText && line.size() - lineStart + 1 + word.size() > kHelpLineWidth) {
        line.append("\n");
        lineStart = line.size();
        line.append(textColumn, ' ');
      } else if (lineHasText) {
        line.append(" ");
      }
      line.append(word);
    }
    text.append(line).append("\n");
  }
  return text;
}

std::string verifierHelpText() {
  std::string text(kUsage);
  text.append(kAbout).append("\nOptions:\n").append(formatOptionHelp(kOptions));
  text.append(kAfterOptions);
  return text;
}

std::string verifierVersionText() {
  std::string text = "sigilmark-verify (SigilmarkFile Viewer) ";
  text.append(kVersion).append("\n");
  text.append("License: Apache License 2.0 <https://www.apache.org/licenses/LICENSE-2.0>\n");
  return text;
}

}  // namespace sigilmark::cli
