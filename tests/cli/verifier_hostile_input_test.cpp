// The verifier fed hostile input: package text and paths full of control
// characters, key files that never end, packages that are not files, and a
// standard output that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/terminal_text.h"
#include "core/text.h"
#include "support/container_bytes.h"
#include "support/package_writer.h"
#include "support/slowdown.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_process.h"

namespace sigilmark::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PackageRecipe;
using testing::readText;
using testing::TempDir;
using testing::VerifierEnd;
using testing::VerifierLaunch;
using testing::VerifierProcess;

// Tests that leave the recipe's key alone can unlock their packages with this one.
const std::string kKey = PackageRecipe{}.key;
// 16,777,216 bytes: the largest key text accepted below, where one byte more is refused.
constexpr std::size_t kSixteenMiB = 16 * 1024 * 1024;
// The bounds on time below tell a run that ends on its own from one that waits
// on its input forever; they are scaled for the sanitizer builds.
using testing::scaledForBuild;

TEST(TerminalSafeTest, ShowsEverythingATerminalActsOnAsAnEscape) {
  struct Case {
    const char* name;
    std::string input;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text and backslashes stay", "Harbour \\ Wall \xC3\xA9\xF0\x9F\x98\x80",
       "Harbour \\ Wall \xC3\xA9\xF0\x9F\x98\x80"},
      {"line breaks and tabs", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"escape sequences", "\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7f"},
      {"C1 controls as characters",
       "\xC2\x9B"
       "31m\xC2\x85",
       "\\u009b31m\\u0085"},
      {"line and paragraph separators", "a\xE2\x80\xA8z\xE2\x80\xA9", "a\\u2028z\\u2029"},
      {"bidirectional overrides and isolates", "\xE2\x80\xAEgpj.exe\xE2\x81\xA6",
       "\\u202egpj.exe\\u2066"},
      {"invalid UTF-8 byte by byte", "bad\xFF\x9B\xC3", "bad\\xff\\x9b\\xc3"},
      {"a surrogate is three bytes", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminalSafe(c.input), c.shown);
  }
}

// The window hides more than the terminal and keeps a description's line
// breaks; the terminal does neither.
TEST(TerminalSafeTest, KeepsWhatOnlyTheWindowHidesAndEscapesEveryLineBreak) {
  // Zero width space, soft hyphen, byte order mark and a tag character pass through unchanged, as
  // none of them moves the cursor or changes the terminal's state.
  EXPECT_EQ(terminalSafe("a\u200Bb\u00ADc\uFEFFd\U000E0041"), "a\u200Bb\u00ADc\uFEFFd\U000E0041");
  EXPECT_EQ(terminalSafe("first\r\nsecond"), "first\\r\\nsecond");
}

// True when `text` is UTF-8 that a terminal only shows: no C0 control but the
// line feeds that end lines, no DEL, no C1 control.
bool onlyShowable(const std::string& text) {
  // Validity comes first because the C2 test below relies on it: in valid UTF-8 a C2 byte is the
  // start of a two-byte character.
  if (!text::isValidUtf8(text)) {
    return false;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Where plain char is signed, bytes from 0x80 up are negative and would count as smaller than
    // 0x20, so accented letters would be taken for controls.
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
      return false;
    }
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
      return false;
    }
  }
  return true;
}

// Expects the last line to be closed by a line feed. If it is not, the check at the end fails and
// the unfinished piece is left out of the result.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a line feed";
  return lines;
}

// The cases of a table below run with the text report and with --json.
constexpr bool kTextAndJson[] = {false, true};

// `args`, with --json in front when `asJson`.
std::vector<std::string> reportedAs(bool asJson, std::vector<std::string> args) {
  if (asJson) {
    args.insert(args.begin(), "--json");
  }
  return args;
}

// A case's name and the form of its report, for SCOPED_TRACE.
std::string traced(const char* name, bool asJson) {
  return std::string(name) + (asJson ? ", json" : ", text");
}

// GoogleTest builds a new fixture for each test, so packages, links and FIFOs made in `work` do
// not meet those of another test. The runner has a directory of its own, which several tests
// expect to be empty after a run, so put test files in `work` and not there.
class VerifierHostileInputTest : public ::testing::Test {
 protected:
  // Creates missing parent folders, seals `media` as the recipe says and gives back the path. The
  // default media is 13 bytes long, a number the report test below relies on.
  fs::path writePackage(const fs::path& path, const PackageRecipe& recipe,
                        const std::string& media = "hostile media") {
    fs::create_directories(path.parent_path());
    const auto sealed =
        testing::sealPackage(recipe, std::vector<std::uint8_t>(media.begin(), media.end()));
    testing::writeFile(path, sealed.bytes);
    return path;
  }

  // Runs the verifier to its end. A test that has to act while it is still running uses
  // verifier.start instead.
  VerifierEnd verify(const VerifierLaunch& launch) const { return verifier.run(launch); }
  const fs::path& tmp() const { return verifier.tmp(); }

  TempDir work{"sigilmark_hostile_work_"};
  testing::VerifierRunner verifier{"sigilmark_hostile_"};
};

TEST_F(VerifierHostileInputTest, OutsideTextInTheReportIsEscapedAndStartsNoLine) {
  PackageRecipe recipe;
  recipe.mime = "image/jpeg\x1b[2J\r";
  recipe.innerMeta = {{"title", "Harbour\x1b]0;pwned\x07\nFile \u2014 confirmed. forged"},
                      {"description", "d"}};
  const fs::path folder = work / "in\x1b[31mbox\xFF";
  const fs::path package = writePackage(folder / "p\nkg.dvnproof", recipe);
  const fs::path saved = work / "out\x9b\x1b[1A.jpg";

  const VerifierEnd end = verify({{"--key", kKey, "--save", saved.string(), package.string()}});
  SCOPED_TRACE(end.out + end.err);
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.err, "");
  EXPECT_TRUE(onlyShowable(end.out));
  const std::string shownWork = work.path().string();
  const std::vector<std::string> lines = linesOf(end.out);
  // The exact count is part of the check: a line feed let through from the package name or the
  // title would add a ninth line.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Package: " + shownWork + "/in\\x1b[31mbox\\xff/p\\nkg.dvnproof");
  // The expected start is 35 characters long: 11 for "Version 2, ", 10 for the MIME type, 7 and 2
  // for the two escapes, and 5 for ", 13 ".
  EXPECT_EQ(lines[1].substr(0, 35), "Version 2, image/jpeg\\x1b[2J\\r, 13 ");
  // This is the real check line. The forged one has to stay inside the title at index 6.
  EXPECT_EQ(lines[3].rfind("File \u2014 confirmed. ", 0), 0u);
  EXPECT_EQ(lines[6], "Title: Harbour\\x1b]0;pwned\\x07\\nFile \u2014 confirmed. forged");
  EXPECT_EQ(lines[7], "Saved to " + shownWork + "/out\\x9b\\x1b[1A.jpg");
  EXPECT_TRUE(fs::exists(saved)) << "the media is saved under the path as given";
}

TEST_F(VerifierHostileInputTest, ErrorLinesEscapeWhatTheyQuote) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown;
  };
  // The name holds an escape sequence, a line feed and FE, a byte that cannot occur in UTF-8, so
  // one path covers three kinds of escaping.
  const std::string missing = (work / "gone\x1b[2J\n\xFE.dvnproof").string();
  const Case cases[] = {
      {"missing package", {"--json", missing}, "gone\\x1b[2J\\n\\xfe.dvnproof"},
      {"unknown option", {"--\x1b]0;x\x07", "p.dvnproof"}, "unknown option --\\x1b]0;x\\x07"},
      {"missing key file",
       {"--key-file", (work / "k\r\x1b[K").string(), "p.dvnproof"},
       "k\\r\\x1b[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifierEnd end = verify({c.args});
    EXPECT_EQ(end.exitCode, 2);
    EXPECT_EQ(end.out, "");
    EXPECT_TRUE(onlyShowable(end.err)) << end.err;
    EXPECT_EQ(end.err.rfind("error: ", 0), 0u) << end.err;
    // The first line feed being the last character means exactly one line. On an empty text both
    // sides would be npos and compare equal, so the test for the "error: " start is needed as
    // well.
    EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << end.err;
    EXPECT_NE(end.err.find(c.shown), std::string::npos) << end.err;
  }
}

TEST_F(VerifierHostileInputTest, JsonGivesTheBytesOfASavePathThatIsNotUtf8) {
  const fs::path package = writePackage(work / "p.dvnproof", PackageRecipe{});
  struct Case {
    const char* name;
    fs::path saved;
    bool bytesGiven;
  };
  // C3 opens a two-byte character but "(" cannot continue it, so the first name is ill-formed
  // there as well as at FF. The second name has an escape character and an accented letter, which
  // is valid UTF-8 and needs no byte form.
  const Case cases[] = {
      {"not UTF-8", work / "out\xFF\xC3(.jpg", true},
      {"UTF-8 with controls", work / "out\x1b\xC3\xA9.jpg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifierEnd end =
        verify({{"--json", "--key", kKey, "--save", c.saved.string(), package.string()}});
    ASSERT_EQ(end.exitCode, 0) << end.err;
    const json media = json::parse(end.out).at("media");
    EXPECT_EQ(media.at("replaced"), false);
    const std::string path = c.saved.string();
    if (c.bytesGiven) {
      const std::string hex = media.at("saved_to_bytes");
      std::string bytes;
      // Two hex digits make one byte: "ff" gives 255, which the cast turns back into the char FF
      // of the path.
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      EXPECT_EQ(bytes, path);
      EXPECT_TRUE(fs::exists(fs::path(bytes)));
      // A JSON string holds Unicode text, so saved_to can only approximate this path. A caller
      // that wants to open the file has to use the bytes.
      EXPECT_NE(media.at("saved_to"), path);
    } else {
      // Controls survive JSON through its own escapes and parse back to the same path, so the
      // extra member is left out.
      EXPECT_FALSE(media.contains("saved_to_bytes"));
      EXPECT_EQ(media.at("saved_to"), path);
    }
  }
}

TEST_F(VerifierHostileInputTest, NegativeVersion1LengthIsShownAsUnknown) {
  // The stated length is -5. A version 1 package is still opened and reported with exit code 0,
  // unlike a version 2 package with a negative length, which verifier_open_test.cpp expects to
  // fail with 2.
  const fs::path package = work / "negative.dvnproof";
  testing::writeFile(package,
                     testing::containerBytes(1, testing::metaV1Text(-5, testing::fakeSha256Hex())));
  const VerifierEnd end = verify({{package.string()}});
  EXPECT_EQ(end.exitCode, 0) << end.err;
  const std::vector<std::string> lines = linesOf(end.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Version 1, image/jpeg, unknown length");
}

TEST_F(VerifierHostileInputTest, EndpointsPastTheSecondAreNamedInAWarning) {
  const fs::path package = writePackage(work / "p.dvnproof", PackageRecipe{});
  const std::string endpoint = "http://127.0.0.1:9/";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // Four endpoints less the two that are asked leaves the 2 in the warning. Repeats of the same
  // address count too, as these lists use one address throughout.
  const Case cases[] = {
      {"two", {"--endpoint", endpoint, "--endpoint", endpoint}, ""},
      {"four",
       {"--endpoint", endpoint, "--endpoint", endpoint, "--endpoint", endpoint, "--endpoint",
        endpoint},
       "warning: only the first two endpoints are asked; 2 more ignored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--json", "--date-stamp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(package.string());
    const VerifierEnd end = verify({args});
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, c.err);
    // The warning belongs on standard error. On standard output it would break the JSON for
    // whoever parses it.
    EXPECT_TRUE(json::parse(end.out).is_object());
  }
}

TEST_F(VerifierHostileInputTest, AReportThatCannotBeWrittenIsAnError) {
  const fs::path package = writePackage(work / "p.dvnproof", PackageRecipe{});
  struct Case {
    const char* name;
    int stdoutFd;
    const char* err;
  };
  // On Linux, writes to /dev/full fail with ENOSPC, which gives the "No space left on device"
  // text. Writing to a descriptor that is closed or was opened for reading fails with EBADF, so
  // those two cases share a message.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Case cases[] = {
      {"full device", full, "error: could not write the report: No space left on device\n"},
      {"closed", -2, "error: could not write the report: Bad file descriptor\n"},
      {"opened for reading", readOnly, "error: could not write the report: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    for (const bool asJson : kTextAndJson) {
      SCOPED_TRACE(traced(c.name, asJson));
      const std::vector<std::string> args = reportedAs(asJson, {"--key", kKey, package.string()});
      VerifierLaunch launch{args};
      launch.stdoutFd = c.stdoutFd;
      const VerifierEnd end = verify(launch);
      // The key is right and the package is good, yet the run must exit with 2: a caller that sees
      // 0 would believe it has a report.
      EXPECT_EQ(end.exitCode, 2);
      EXPECT_EQ(end.err, c.err);
      EXPECT_TRUE(fs::is_empty(tmp()));
    }
  }
  ::close(full);
  ::close(readOnly);
}

TEST_F(VerifierHostileInputTest, KeyFilesAreReadUpToSixteenMebibytes) {
  const fs::path package = writePackage(work / "p.dvnproof", PackageRecipe{});
  const fs::path sparse = work / "sparse.txt";
  { std::ofstream file(sparse); }
  // Sets the size to 4,294,967,296 bytes without writing them, so the file takes almost no disk
  // space. The file has to exist before it can be resized, which is why it is created and closed
  // just above.
  fs::resize_file(sparse, std::uint64_t{4} << 30);
  const fs::path justFits = work / "fits.txt";
  {
    // The key sits on the first line and blanks fill the file to the exact limit, so a reader that
    // takes in the whole file still finds the key. The unnamed stream is closed at the end of its
    // statement, so the bytes are written before the verifier starts.
    std::string note = "Unlock key: " + std::string(kKey) + "\n";
    note.resize(kSixteenMiB, ' ');
    std::ofstream(justFits, std::ios::binary) << note;
  }
  const fs::path overByOne = work / "over.txt";
  {
    std::string note = "Unlock key: " + std::string(kKey) + "\n";
    note.resize(kSixteenMiB + 1, ' ');
    std::ofstream(overByOne, std::ios::binary) << note;
  }
  struct Case {
    const char* name;
    std::string keyFile;
    // The file to open as standard input, for the cases whose key file is "-".
    std::optional<fs::path> input;
    int exitCode;
    const char* errFragment;
  };
  const std::string tooLarge = "holds more than 16 MiB";
  const Case cases[] = {
      {"endless device", "/dev/zero", std::nullopt, 2, "key file /dev/zero holds more than 16 MiB"},
      {"4 GiB sparse file", sparse.string(), std::nullopt, 2, "holds more than 16 MiB"},
      {"one byte over", overByOne.string(), std::nullopt, 2, "holds more than 16 MiB"},
      {"standard input one byte over", "-", overByOne, 2, "standard input holds more than 16 MiB"},
      {"endless standard input", "-", fs::path("/dev/zero"), 2,
       "standard input holds more than 16 MiB"},
      {"exactly 16 MiB", justFits.string(), std::nullopt, 0, ""},
      {"standard input of exactly 16 MiB", "-", justFits, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifierLaunch launch{{"--json", "--key-file", c.keyFile, package.string()}};
    if (c.input) {
      launch.stdinFd = ::open(c.input->c_str(), O_RDONLY | O_CLOEXEC);
    }
    const VerifierEnd end = verify(launch);
    if (launch.stdinFd >= 0) {
      ::close(launch.stdinFd);
    }
    EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
    EXPECT_NE(end.err.find(c.errFragment), std::string::npos) << end.err;
    // /dev/zero has no end, so a reader that looks at the size only after reading everything would
    // not come back. The file size gives no warning either, as a device reports none that is
    // useful.
    EXPECT_LT(end.took, scaledForBuild(std::chrono::seconds(20)));
    if (c.exitCode == 0) {
      // Shows that the key was found in the padded text and fits the package, not just that the
      // size was accepted.
      EXPECT_EQ(json::parse(end.out).at("checks").at(0).at("status"), "confirmed");
    } else {
      EXPECT_EQ(end.out, "");
      EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << end.err;
    }
  }
}

TEST_F(VerifierHostileInputTest, PackagesThatAreNotRegularFilesAreRefusedBeforeAnyPreview) {
  const fs::path package = writePackage(work / "p.dvnproof", PackageRecipe{});
  const fs::path fifo = work / "fifo.dvnproof";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path fedFifo = work / "fed.dvnproof";
  ASSERT_EQ(::mkfifo(fedFifo.c_str(), 0600), 0);
  // A writer that stays open, with the package waiting in the FIFO.
  const int fedWriter = ::open(fedFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fedWriter, 0);
  const std::vector<std::uint8_t> bytes = testing::sealPackage(PackageRecipe{}, {}).bytes;
  // Nobody reads yet, so the package has to fit into the FIFO's buffer. O_NONBLOCK turns a package
  // that is too big into a failed assertion and not a hang, and sealing empty media keeps it
  // small.
  ASSERT_EQ(::write(fedWriter, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  int piped[2];
  ASSERT_EQ(::pipe2(piped, O_CLOEXEC), 0);
  // This pipe is blocking, so a package larger than the pipe's buffer would stop the test here. It
  // goes in before the runs, and the closed write end means a reader would meet the package and
  // then the end of input.
  ASSERT_EQ(::write(piped[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(piped[1]);

  struct Case {
    const char* name;
    std::string path;
    int stdinFd;
    const char* kind;
  };
  // Opening a FIFO that has no writer normally blocks, so the first case needs the refusal to come
  // without such a wait. The next two hold a complete package that could be read, and are refused
  // for their kind all the same.
  const Case cases[] = {
      {"FIFO without a writer", fifo.string(), -1, "a pipe or FIFO"},
      {"FIFO with a writer", fedFifo.string(), -1, "a pipe or FIFO"},
      {"package piped through /dev/stdin", "/dev/stdin", piped[0], "a pipe or FIFO"},
      {"character device", "/dev/null", -1, "a character device"},
      {"directory", work.path().string(), -1, "a directory"},
  };
  for (const Case& c : cases) {
    for (const bool asJson : kTextAndJson) {
      SCOPED_TRACE(traced(c.name, asJson));
      const std::vector<std::string> args = reportedAs(asJson, {"--key", kKey, c.path});
      VerifierLaunch launch{args};
      launch.stdinFd = c.stdinFd;
      const VerifierEnd end = verify(launch);
      EXPECT_EQ(end.exitCode, 2);
      EXPECT_EQ(end.out, "");
      // The whole line is compared, so the path must appear as it was given: /dev/stdin stays
      // /dev/stdin.
      EXPECT_EQ(end.err,
                "error: the package " + c.path + " is " + c.kind + ", not a regular file\n");
      EXPECT_LT(end.took, scaledForBuild(std::chrono::seconds(10)));
      EXPECT_TRUE(fs::is_empty(tmp()));
    }
  }
  ::close(fedWriter);
  ::close(piped[0]);
}

TEST_F(VerifierHostileInputTest, AKeyNoteThatIsAFifoIsNoNote) {
  const fs::path package = writePackage(work / "package" / "p.dvnproof", PackageRecipe{});
  const fs::path note = work / "package" / "derravon-unlock-key.txt";
  // The FIFO has the name of the key note and lies beside the package, but nobody will write to
  // it. Opening it in the ordinary way would hang the run before anything is reported.
  ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
  const VerifierEnd end = verify({{"--json", package.string()}});
  EXPECT_EQ(end.exitCode, 0) << end.err;
  EXPECT_LT(end.took, scaledForBuild(std::chrono::seconds(10)));
  EXPECT_EQ(json::parse(end.out).at("media"), nullptr) << "only inspected";
  EXPECT_TRUE(fs::is_fifo(note));
}

TEST_F(VerifierHostileInputTest, AFifoKeyFileWaitsForItsWriterWithoutSwallowingCtrlC) {
  const fs::path package = writePackage(work / "p.dvnproof", PackageRecipe{});
  const fs::path fifo = work / "key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Nobody writes: the verifier waits, and the first Ctrl-C ends the wait.
  {
    VerifierProcess process =
        verifier.start({{"--json", "--key-file", fifo.string(), package.string()}});
    // The signal must arrive during the wait for a writer. Sent earlier, it would end a process
    // still starting up and prove nothing about the wait.
    ASSERT_TRUE(process.waitUntilHolding(fifo, std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    process.signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    const VerifierEnd end = process.wait();
    // 128 plus 2, the number of SIGINT, as shells report a process ended by Ctrl-C.
    EXPECT_EQ(end.exitCode, 130);
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "error: interrupted\n");
    EXPECT_LT(std::chrono::steady_clock::now() - signalled,
              scaledForBuild(std::chrono::seconds(2)));
  }

  // A writer comes later: its text is the key.
  {
    VerifierProcess process =
        verifier.start({{"--json", "--key-file", fifo.string(), package.string()}});
    int writer = -1;
    // Opening fails with ENXIO until the verifier has opened its end.
    ASSERT_TRUE(process.waitFor(
        [&] {
          // Tried again until it succeeds. The descriptor is kept in `writer`, as the FIFO has to
          // stay open for the write that follows.
          writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return writer >= 0;
        },
        std::chrono::seconds(10)));
    // Leaves the FIFO open but empty for a while. The verifier has to keep waiting and must not
    // take the lack of data for the end of the key text.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string note = "Unlock key: " + std::string(kKey) + "\n";
    ASSERT_EQ(::write(writer, note.data(), note.size()), static_cast<ssize_t>(note.size()));
    ::close(writer);
    const VerifierEnd end = process.wait();
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(json::parse(end.out).at("checks").at(0).at("status"), "confirmed");
  }
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// The bytes of `path`, or none when it is not a regular file.
std::optional<std::string> regularFileText(const fs::path& path) {
  // symlink_status does not follow links, so a link to a regular file gives no bytes either. The
  // tests below use this to notice a file that was swapped for a link, or a link that was left in
  // place.
  if (!fs::is_regular_file(fs::symlink_status(path))) {
    return std::nullopt;
  }
  return readText(path);
}

TEST_F(VerifierHostileInputTest, SaveTargetsThatMustNotBeReplacedAreRefused) {
  const fs::path folder = work / "package";
  const fs::path package = writePackage(folder / "p.dvnproof", PackageRecipe{});
  const fs::path note = folder / "derravon-unlock-key.txt";
  // The runs below pass no --key; the unlock key lies in this note beside the package.
  std::ofstream(note) << "Unlock key: " << kKey << "\n";
  const std::optional<std::string> packageBytes = regularFileText(package);
  const std::string noteText = readText(note);

  // Hard links have their own names but share the file's inode, so comparing paths cannot reveal
  // them. Nothing in the spelling of hard.dvnproof points to p.dvnproof.
  fs::create_hard_link(package, work / "hard.dvnproof");
  fs::create_symlink(package, work / "soft.dvnproof");
  fs::create_hard_link(note, work / "note-link.txt");
  const fs::path fifo = work / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(work / "folder");

  struct Case {
    const char* name;
    std::string destination;
    const char* why;
  };
  const Case cases[] = {
      {"the package", package.string(), "the open package"},
      {"the package spelt otherwise", (folder / ".." / "package" / "." / "p.dvnproof").string(),
       "the open package"},
      {"a hard link to the package", (work / "hard.dvnproof").string(), "the open package"},
      {"a symbolic link to the package", (work / "soft.dvnproof").string(), "the open package"},
      {"the key note", note.string(), "unlock-key note"},
      {"a hard link to the key note", (work / "note-link.txt").string(), "unlock-key note"},
      {"a character device", "/dev/null", "not a regular file"},
      {"a FIFO", fifo.string(), "not a regular file"},
      {"a directory", (work / "folder").string(), "not a regular file"},
  };
  for (const Case& c : cases) {
    for (const bool asJson : kTextAndJson) {
      SCOPED_TRACE(traced(c.name, asJson));
      const std::vector<std::string> args =
          reportedAs(asJson, {"--save", c.destination, package.string()});
      const VerifierEnd end = verify({args});
      EXPECT_EQ(end.exitCode, 2);
      EXPECT_EQ(end.out, "");
      EXPECT_EQ(end.err.rfind("error: Refusing to save onto ", 0), 0u) << end.err;
      EXPECT_NE(end.err.find(c.why), std::string::npos) << end.err;
      EXPECT_EQ(end.err.find('\n'), end.err.size() - 1) << end.err;
      // Checked after each run, as a refusal that comes too late could still print the right
      // message. If the package became something other than a regular file, the left side would be
      // empty and differ.
      EXPECT_EQ(regularFileText(package), packageBytes);
      EXPECT_EQ(readText(note), noteText);
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
      EXPECT_TRUE(fs::is_fifo(fifo));
      EXPECT_TRUE(fs::is_empty(work / "folder"));
      EXPECT_TRUE(fs::is_empty(tmp()));
    }
  }
}

TEST_F(VerifierHostileInputTest, ASaveThatReplacesAFileSaysSoAndKeepsItsPermissions) {
  const std::string media = "hostile media";
  const fs::path package = writePackage(work / "package" / "p.dvnproof", PackageRecipe{}, media);
  const fs::path target = work / "target.jpg";

  struct Case {
    const char* name;
    // Makes what is at the destination before the save; gives the destination.
    std::function<fs::path()> arrange;
    bool replaced;
    fs::perms perms;
  };
  // The lambdas hold `work` and `target` by reference and run later, inside the loop. Each is
  // called twice, once for each report form, so it has to be able to build its starting state
  // again.
  const Case cases[] = {
      {"new file", [&] { return work / "new.jpg"; }, false,
       fs::perms::owner_read | fs::perms::owner_write},
      {"existing file with its own permissions",
       [&] {
         const fs::path existing = work / "existing.jpg";
         std::ofstream(existing) << "old";
         fs::permissions(existing,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         return existing;
       },
       true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"symbolic link to a regular file",
       [&] {
         std::ofstream(target) << "target stays";
         // Others may read the target, and the saved file is expected to have the same mode, 0604.
         // The permissions come from the file behind the link, although it is the link that gets
         // replaced.
         fs::permissions(target,
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         const fs::path link = work / "link.jpg";
         fs::create_symlink(target, link);
         return link;
       },
       true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
  };
  for (const Case& c : cases) {
    for (const bool asJson : kTextAndJson) {
      SCOPED_TRACE(traced(c.name, asJson));
      fs::remove(target);
      const fs::path destination = c.arrange();
      const std::vector<std::string> args =
          reportedAs(asJson, {"--key", kKey, "--save", destination.string(), package.string()});
      // The child inherits this mask, which makes the mode of a new file predictable: 0600. It
      // also makes the other cases strict: a file created with 0640 under mask 077 ends up as
      // 0600, so the old permissions have to be set explicitly. The mask is put back before an
      // assertion can leave the test.
      const mode_t oldMask = ::umask(077);
      const VerifierEnd end = verify({args});
      ::umask(oldMask);
      ASSERT_EQ(end.exitCode, 0) << end.err;
      if (asJson) {
        const json saved = json::parse(end.out).at("media");
        EXPECT_EQ(saved.at("saved_to"), destination.string());
        EXPECT_EQ(saved.at("replaced"), c.replaced);
      } else {
        const std::vector<std::string> lines = linesOf(end.out);
        const auto saidReplaced =
            std::find(lines.begin(), lines.end(), "Replaced the file that was at that path.");
        EXPECT_EQ(saidReplaced != lines.end(), c.replaced) << end.out;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved to " + destination.string()),
                  lines.end());
      }
      EXPECT_FALSE(fs::is_symlink(destination)) << "the saved file takes the link's place";
      EXPECT_EQ(regularFileText(destination), media);
      EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, c.perms);
      // The target exists only in the link case. Its old text shows that the save did not write
      // through the link.
      if (fs::exists(target)) {
        EXPECT_EQ(readText(target), "target stays");
      }
      // Clears the way for the next run. A file left here would turn "new file" into a replacement
      // and make create_symlink fail because the name is taken.
      fs::remove(destination);
    }
  }
}

}  // namespace
}  // namespace sigilmark::cli
