// The built sigilmark-verify signalled, killed or cut off in the middle of
// its work: SIGINT (once and twice), SIGTERM, SIGHUP and SIGKILL while it
// decrypts or saves, SIGPIPE when its output is closed, SIGXFSZ at a
// file-size limit. After each, its temporary folder and the save folder hold
// nothing, and a destination that existed is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/package_writer.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_process.h"

namespace sigilmark {
namespace {

namespace fs = std::filesystem;
using testing::entriesBelow;
using testing::PackageRecipe;
using testing::TempDir;
using testing::VerifierEnd;
using testing::VerifierLaunch;
using testing::VerifierProcess;

const std::string kKey = PackageRecipe{}.key;

// A package large enough that a signal sent once decryption has begun lands
// in the middle of the unlock (or of the save that copies its media), made
// once for all the cases below.
class VerifierSignalsTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kMediaBytes = std::uint64_t{160} << 20;

  static void SetUpTestSuite() {
    packageFolder = new TempDir("sigilmark_verify_signals_package_");
    PackageRecipe recipe;
    testing::writeSealedPackage(package(), recipe, kMediaBytes, testing::patternSource(7));
  }
  static void TearDownTestSuite() {
    delete packageFolder;
    packageFolder = nullptr;
  }
  static fs::path package() { return packageFolder->path() / "large.dvnproof"; }

  VerifierProcess start(const std::vector<std::string>& args) const {
    return verifier.start({args});
  }
  const fs::path& tmp() const { return verifier.tmp(); }

  static inline TempDir* packageFolder = nullptr;
  testing::VerifierRunner verifier{"sigilmark_verify_signals_"};
  TempDir saveFolder{"sigilmark_verify_signals_save_"};
};

// The decrypted bytes left below `folder`: the sizes of its regular files.
std::uint64_t bytesBelow(const fs::path& folder) {
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      bytes += entry.file_size();
    }
  }
  return bytes;
}

struct SignalCase {
  const char* name;
  std::vector<int> signals;  // sent one right after the other
  int exitCode;
  const char* err;  // nullptr: not checked
};

const SignalCase kSignalCases[] = {
    {"SIGINT", {SIGINT}, 130, "error: interrupted\n"},
    {"second SIGINT", {SIGINT, SIGINT}, 130, nullptr},
    {"SIGTERM", {SIGTERM}, 143, "error: interrupted by SIGTERM\n"},
    {"SIGHUP", {SIGHUP}, 129, "error: interrupted by SIGHUP\n"},
    {"SIGTERM then SIGINT", {SIGTERM, SIGINT}, -1, nullptr},
};

// With --save the unlock writes straight into the destination's staging
// file; without it, into the temporary folder. Either way a signal while it
// writes leaves nothing in either place.
TEST_F(VerifierSignalsTest, ASignalInTheMiddleOfAnUnlockLeavesNothing) {
  for (const bool save : {true, false}) {
    for (const SignalCase& c : kSignalCases) {
      SCOPED_TRACE(std::string(c.name) + (save ? ", with --save" : ", without --save"));
      const fs::path destination = saveFolder.path() / "saved.jpg";
      std::vector<std::string> args = {"--json", "--key", kKey, package().string()};
      if (save) {
        args.insert(args.begin(), {"--save", destination.string()});
      }
      VerifierProcess process = start(args);
      const auto staged = process.waitForOpenFileBelow(save ? saveFolder.path() : tmp(), 0,
                                                       std::chrono::seconds(60));
      ASSERT_TRUE(staged) << "the unlock never wrote media";
      EXPECT_LT(*staged, kMediaBytes) << "the signal lands before the unlock ends";
      for (const int signal : c.signals) {
        process.signal(signal);
      }
      const VerifierEnd end = process.wait();
      if (c.exitCode >= 0) {
        EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
      } else {
        EXPECT_GT(end.exitCode, 128) << end.err;
      }
      if (c.err != nullptr) {
        EXPECT_EQ(end.err, c.err);
      }
      EXPECT_EQ(end.out, "");
      EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>{});
      EXPECT_EQ(entriesBelow(saveFolder.path()), std::vector<std::string>{});
    }
  }
}

// Copying the media takes a fraction of a second, so on a busy machine the
// signal may arrive only after the save has finished. Such a run says nothing
// about the save and is tried again; a save that ignored the signal would
// finish every time and never leave the destination as it was, so the case
// still fails then.
TEST_F(VerifierSignalsTest, ASignalInTheMiddleOfASaveLeavesTheDestinationAsItWas) {
  constexpr int kAttempts = 8;
  const std::string completeSave = "saved.jpg (" + std::to_string(kMediaBytes) + " bytes)";
  for (const bool existing : {false, true}) {
    for (const SignalCase& c : kSignalCases) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", replacing a file" : ", new file"));
      const fs::path destination = saveFolder.path() / "saved.jpg";
      bool caught = false;
      for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        fs::remove(destination);
        if (existing) {
          std::ofstream(destination) << "keep me";
        }
        VerifierProcess process =
            start({"--json", "--key", kKey, "--save", destination.string(), package().string()});
        const auto copied =
            process.waitForOpenFileBelow(saveFolder.path(), 0, std::chrono::seconds(60));
        ASSERT_TRUE(copied) << "the save never started";
        for (const int signal : c.signals) {
          process.signal(signal);
        }
        const VerifierEnd end = process.wait();
        EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>{});
        const std::vector<std::string> saved = entriesBelow(saveFolder.path());
        if (*copied >= kMediaBytes || saved == std::vector<std::string>{completeSave}) {
          continue;  // the signal came after the save: try again
        }
        caught = true;
        if (c.exitCode >= 0) {
          EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
        } else {
          EXPECT_GT(end.exitCode, 128) << end.err;
        }
        EXPECT_EQ(end.out, "");
        EXPECT_EQ(saved, existing ? std::vector<std::string>{"saved.jpg (7 bytes)"}
                                  : std::vector<std::string>{});
      }
      EXPECT_TRUE(caught) << "no signal landed in the middle of the save in " << kAttempts
                          << " runs";
      fs::remove(destination);
    }
  }
}

TEST_F(VerifierSignalsTest, SigkillLeavesNoDecryptedByteAndTheNextRunClearsItsFolder) {
  // With --save the media is decrypted straight into the destination's
  // staging file, so the unlock and the save write in the same place.
  struct Case {
    const char* name;
    bool save;
  };
  for (const Case& c :
       {Case{"in the unlock, with --save", true}, Case{"in the unlock, without --save", false}}) {
    SCOPED_TRACE(c.name);
    const fs::path destination = saveFolder.path() / "saved.jpg";
    std::vector<std::string> args = {"--json", "--key", kKey, package().string()};
    if (c.save) {
      args.insert(args.begin(), {"--save", destination.string()});
    }
    VerifierProcess process = start(args);
    const fs::path watched = c.save ? saveFolder.path() : tmp();
    const auto written = process.waitForOpenFileBelow(watched, 0, std::chrono::seconds(60));
    ASSERT_TRUE(written);
    EXPECT_LT(*written, kMediaBytes);
    process.signal(SIGKILL);
    EXPECT_EQ(process.wait().exitCode, 128 + SIGKILL);
    // Nothing half-written next to the destination, ever.
    EXPECT_EQ(entriesBelow(saveFolder.path()), std::vector<std::string>{});
    // Killed before the media was verified: not one decrypted byte is on disk.
    EXPECT_EQ(bytesBelow(tmp()), 0u) << ::testing::PrintToString(entriesBelow(tmp()));
    // The next run removes the folder the killed one could not.
    const VerifierEnd next = start({"--json", package().string()}).wait();
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>{});
  }
}

TEST_F(VerifierSignalsTest, ClosingStandardOutputEndsTheRunWithSigpipeAndLeavesNothing) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  VerifierLaunch launch{{"--json", "--key", kKey, package().string()}};
  launch.stdoutFd = ends[1];
  VerifierProcess process = verifier.start(launch);
  ::close(ends[1]);
  const VerifierEnd end = process.wait();
  EXPECT_EQ(end.exitCode, 128 + SIGPIPE) << end.err;
  EXPECT_EQ(end.err, "error: interrupted by SIGPIPE\n");
  EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>{});
}

TEST_F(VerifierSignalsTest, AFileSizeLimitFailsTheWriteInsteadOfKillingTheRun) {
  const fs::path destination = saveFolder.path() / "saved.jpg";
  VerifierLaunch launch{
      {"--json", "--key", kKey, "--save", destination.string(), package().string()}};
  launch.inChild = [] {
    // SIGXFSZ keeps its default action (ending the process) across exec.
    if (!testing::limitFileSize(8 << 20, testing::SizeSignal::leftAsItIs)) {
      ::_exit(126);
    }
  };
  const VerifierEnd end = verifier.run(launch);
  EXPECT_EQ(end.exitCode, 2) << end.err;
  EXPECT_EQ(end.out, "");
  EXPECT_NE(end.err.find("File too large"), std::string::npos) << end.err;
  EXPECT_EQ(entriesBelow(tmp()), std::vector<std::string>{});
  EXPECT_EQ(entriesBelow(saveFolder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace sigilmark
