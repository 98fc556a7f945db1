// The built sigilmark-verify under faults from outside: interrupted while it
// derives a key that would take forever or waits for a date stamp, out of
// disk space, and told to save where nothing can be written. Each run must
// end with its documented exit code and one error line, and leave nothing in
// its temporary folder or at the save path.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/container_bytes.h"
#include "support/json_rpc_server.h"
#include "support/package_writer.h"
#include "support/process_limits.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_process.h"
#include "viewer/settings.h"

namespace sigilmark {
namespace {

namespace fs = std::filesystem;
using testing::PackageRecipe;
using testing::readText;
using testing::TempDir;
using testing::VerifierEnd;
using testing::VerifierProcess;

const std::string kKey = PackageRecipe{}.key;

class VerifierFaultsTest : public ::testing::Test {
 protected:
  fs::path writePackage(const PackageRecipe& spec, std::size_t mediaBytes) {
    const fs::path path = work / ("package-v" + std::to_string(spec.version) + ".dvnproof");
    const auto sealed = testing::sealPackage(spec, testing::patternMedia(mediaBytes, 3));
    testing::writeFile(path, sealed.bytes);
    return path;
  }

  const fs::path& tmp() const { return verifier.tmp(); }

  // Whether an unlock has made its output: its folder in the verifier's
  // TMPDIR or, with --save, the staging file it holds open below `work` (an
  // unnamed one shows as "#<inode> (deleted)", the fallback has a hidden
  // name of our own).
  bool unlockStarted(const VerifierProcess& process) const {
    for (const auto& entry : fs::directory_iterator(tmp())) {
      if (entry.path().filename().string().rfind("sigilmark_viewer_", 0) == 0) {
        return true;
      }
    }
    const auto files = process.openFiles();
    return std::any_of(files.begin(), files.end(), [&](const VerifierProcess::OpenFile& file) {
      const std::string name = file.target.filename().string();
      return file.target.parent_path() == work.path() &&
             (name.starts_with("#") || name.starts_with(".sigilmark-save-"));
    });
  }

  testing::VerifierRunner verifier{"sigilmark_verify_faults_"};
  TempDir work{"sigilmark_verify_faults_work_"};
};

TEST_F(VerifierFaultsTest, SigintDuringAnEndlessKeyDerivationExitsWith130AndLeavesNothing) {
  struct Case {
    int version;
    std::int64_t iterations;
    bool save;
  };
  const Case cases[] = {
      {1, std::int64_t{1} << 62, true},
      {2, std::int64_t{1} << 62, true},
      {2, 2'000'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << ", " << c.iterations
                                      << " iterations" << (c.save ? ", saving" : ""));
    PackageRecipe spec;
    spec.version = c.version;
    spec.editMeta = [&c](nlohmann::json& meta) { meta["kdf"]["iterations"] = c.iterations; };
    const fs::path package = writePackage(spec, 1000);
    const fs::path destination = work / "saved.bin";
    std::vector<std::string> args{"--json", "--key", kKey, package.string()};
    if (c.save) {
      args.insert(args.end() - 1, {"--save", destination.string()});
    }

    VerifierProcess process = verifier.start({args});
    // The unlock's output appears just before the key derivation starts;
    // give it a moment more to be well inside the derivation loop.
    EXPECT_TRUE(process.waitFor([&] { return unlockStarted(process); }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    process.signal(SIGINT);
    const VerifierEnd end = process.wait();

    EXPECT_EQ(end.signal, 0) << "ended by a signal instead of exiting";
    EXPECT_EQ(end.exitCode, 130) << end.err;
    EXPECT_EQ(end.out, "");
    EXPECT_EQ(end.err, "error: interrupted\n");
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_FALSE(fs::exists(destination));
  }
}

TEST_F(VerifierFaultsTest, PassedOnFileFaultsExitWithTwoAndLeaveNothing) {
  const fs::path file = work / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    const char* name;
    int version;
    fs::path destination;
    std::function<void()> inChild;
    const char* errFragment;
  };
  const auto fullDisk = [] {
    // SIGXFSZ stays ignored across exec, so writes past the limit fail with EFBIG.
    if (!testing::limitFileSize(256 * 1024)) {
      ::_exit(126);
    }
  };
  const Case cases[] = {
      {"full disk, version 1", 1, work / "saved.bin", fullDisk, "too large"},
      {"full disk, version 2", 2, work / "saved.bin", fullDisk, "too large"},
      {"save below a regular file", 2, file / "saved.bin", {}, "saved.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe spec;
    spec.version = c.version;
    spec.plainChunkBytes = 64 * 1024;
    const fs::path package = writePackage(spec, 2 * 1024 * 1024);

    testing::VerifierLaunch launch{
        {"--json", "--key", kKey, "--save", c.destination.string(), package.string()}};
    launch.inChild = c.inChild;
    const VerifierEnd finished = verifier.run(launch);

    EXPECT_EQ(finished.exitCode, 2) << finished.err;
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err.rfind("error: ", 0), 0u) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    EXPECT_NE(finished.err.find(c.errFragment), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find(kKey), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp()));
    EXPECT_FALSE(fs::exists(c.destination));
    EXPECT_EQ(readText(file), "x");
  }
}

TEST_F(VerifierFaultsTest, CtrlCEndsAWaitForTheDateStampAtOnce) {
  PackageRecipe spec;
  const nlohmann::json& attested = testing::signatureVector("attest", "all_fields");
  spec.innerMeta = attested.at("inner_meta");
  spec.proof = attested.at("record");
  (*spec.proof)["chain_tx_hash"] = "0x" + std::string(64, 'd');
  const fs::path package = writePackage(spec, 1000);
  // Both endpoints take far longer than anyone waits: the verifier gives each
  // request its time-out and then asks the next endpoint.
  const auto requestTimeout = viewer::Settings{}.requestTimeout;
  const auto slow = testing::ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":null})")
                        .delayedBy(std::chrono::seconds(30));
  ASSERT_GT(slow.delay, requestTimeout);
  testing::JsonRpcServer first({slow});
  testing::JsonRpcServer second({slow});

  VerifierProcess process = verifier.start({{"--json", "--date-stamp", "--endpoint", first.url(),
                                             "--endpoint", second.url(), package.string()}});
  process.waitFor([&] { return first.requestCount() > 0; }, std::chrono::seconds(30));
  ASSERT_EQ(first.requestCount(), 1u);
  const auto signalled = std::chrono::steady_clock::now();
  process.signal(SIGINT);
  const VerifierEnd finished = process.wait();
  // A cancel that does not work waits out the request's time-out. One that
  // works takes up to a second (libcurl looks at the cancel at least once a
  // second while it waits) plus the process's exit, which under
  // ThreadSanitizer on a loaded machine took more than another second.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, requestTimeout / 3);
  EXPECT_EQ(finished.exitCode, 130) << finished.err;
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "error: interrupted\n");
  EXPECT_EQ(second.requestCount(), 0u) << "nothing is asked after the interrupt";
  EXPECT_TRUE(fs::is_empty(tmp()));
}

}  // namespace
}  // namespace sigilmark
