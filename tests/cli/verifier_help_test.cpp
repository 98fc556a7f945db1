/*
 * Checks what the verifier prints for --help and --version, partly through captured runs and
 * partly by calling the text builders directly. A table of argument lists settles when the two
 * options win over other arguments and when they are just an option's value or a package name. The
 * layout tests hold the printed help to the option table and the width limit, then rebuild a
 * wrapped text from its rows. The last test gives the verifier a broken output stream.
 */
#include "cli/verifier_help.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "cli/verifier.h"
#include "support/verifier_run.h"

namespace sigilmark::cli {
namespace {

using testing::VerifierRun;
using testing::verify;

// A line feed at the end of the text adds no empty last entry, so indexes into the result match
// printed rows.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    found.push_back(line);
  }
  return found;
}

TEST(VerifierHelpTest, HelpAndVersionAnswerOnlyWhereTheyAreOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string outStart;  // empty: nothing on standard output
    std::string err;       // a fragment of standard error; empty: nothing
  };
  // Position decides the meaning. In `--key --help <path>` the key takes --help as its value, so
  // the run goes on to the package and exits with 2. After `--`, --version is a package name and
  // fails the same way.
  const Case cases[] = {
      {"help alone", {"--help"}, 0, "Usage: sigilmark-verify ", ""},
      {"version alone", {"--version"}, 0, "sigilmark-verify (SigilmarkFile Viewer) ", ""},
      {"help among other options", {"--json", "--key", "k", "--help"}, 0, "Usage: ", ""},
      {"help needs no package, two are not judged",
       {"a.dvnproof", "b.dvnproof", "--help"},
       0,
       "Usage: ",
       ""},
      {"an unknown option is still an error",
       {"--bogus", "--help"},
       2,
       "",
       "error: unknown option --bogus"},
      {"the value of --key", {"--key", "--help", "/nonexistent/a.dvnproof"}, 2, "", "error: "},
      {"a package after --", {"--", "--version"}, 2, "", "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifierRun run = verify(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.outStart.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      // substr clips when the output is shorter than the expected start, so a short output shows
      // up as a mismatch and not as an exception.
      EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart);
    }
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
}

TEST(VerifierHelpTest, HelpListsEveryOptionOnItsOwnLineWithinEightyColumns) {
  const std::string help = verifierHelpText();
  EXPECT_EQ(verify({"--help"}).out, help);
  for (const std::string& line : lines(help)) {
    EXPECT_LE(line.size(), kHelpLineWidth) << line;
  }
  for (const OptionHelp& option : verifierOptionHelp()) {
    // The line feed in front ties the match to the start of a row. The blank or line feed behind
    // it keeps an option from being found as the beginning of a longer one.
    std::string start = "  " + std::string(option.option);
    if (!option.value.empty()) {
      start += " " + std::string(option.value);
    }
    // A wide option's text starts on the line below it.
    EXPECT_TRUE(help.find("\n" + start + " ") != std::string::npos ||
                help.find("\n" + start + "\n") != std::string::npos)
        << option.option;
  }
  for (const char* section : {"\nExit status:\n", "\nFiles and environment:\n  TMPDIR ",
                              "\nExamples:\n  sigilmark-verify "}) {
    EXPECT_NE(help.find(section), std::string::npos) << section;
  }
}

TEST(VerifierHelpTest, LongTextsWrapAtWordsAndWideOptionsStartTheirTextBelow) {
  const std::string longText =
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
      "fifteen sixteen seventeen eighteen nineteen twenty";
  const std::array options = {
      OptionHelp{"--short", "", "fits"},
      OptionHelp{"--long", "VALUE", longText},
      OptionHelp{"--a-very-wide-option", "WITH-VALUE", "its text below"},
  };
  const std::vector<std::string> shown = lines(formatOptionHelp(options));
  // The widest option is wider than the column, so the column is at its most:
  // the text starts at column 22.
  const std::string indent(22, ' ');
  ASSERT_GE(shown.size(), 5u);
  // "  --short" is 9 characters and 13 blanks bring it to 22; "  --long VALUE" is 14 and needs 8.
  EXPECT_EQ(shown[0], "  --short" + std::string(13, ' ') + "fits");
  EXPECT_EQ(shown[1].substr(0, 22), "  --long VALUE" + std::string(8, ' '));
  std::string words;
  // Row 1 is the first row of the long text. The loop cuts 22 columns off each row and joins the
  // rest with single blanks until the wide option begins, so a word split across rows would make
  // the result differ from longText.
  std::size_t row = 1;
  for (; row < shown.size() && shown[row].rfind("  --a-very", 0) != 0; ++row) {
    EXPECT_LE(shown[row].size(), kHelpLineWidth) << shown[row];
    if (row > 1) {
      EXPECT_EQ(shown[row].substr(0, 22), indent);
      words += " ";
    }
    words += shown[row].substr(22);
  }
  EXPECT_GT(row, 2u) << "the long text was not wrapped";
  EXPECT_EQ(words, longText);  // every word, in order, none split
  ASSERT_EQ(shown.size(), row + 2);
  EXPECT_EQ(shown[row], "  --a-very-wide-option WITH-VALUE");
  EXPECT_EQ(shown[row + 1], indent + "its text below");
}

TEST(VerifierHelpTest, HelpThatCannotBeWrittenIsAnError) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // With badbit set beforehand, writes to this stream fail, so the run has to look at the stream's
  // state to notice that the help was lost.
  out.setstate(std::ios::badbit);
  InlineWorker worker;
  EXPECT_EQ(runVerifier({"--help"}, in, out, err, worker), kExitFailure);
  EXPECT_EQ(err.str().rfind("error: could not write", 0), 0u) << err.str();
}

}  // namespace
}  // namespace sigilmark::cli
