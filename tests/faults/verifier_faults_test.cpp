// The built sigilmark-verify under faults from outside: interrupted while it
// derives a key that would take forever or waits for a date stamp, out of
// disk space, and told to save where nothing can be written. Each run must
// end with its documented exit code and one error line, and leave nothing in
// its temporary folder or at the save path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_rpc_server.h"
#include "support/package_writer.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace sigilmark {
namespace {

namespace fs = std::filesystem;
using testing::PackageRecipe;
using testing::TempDir;

constexpr const char* kKey = "harbour-wall-4417";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Finished {
  int exitCode = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

class VerifierFaultsTest : public ::testing::Test {
 protected:
  fs::path writePackage(const PackageRecipe& spec, std::size_t mediaBytes) {
    const fs::path path = work / ("package-v" + std::to_string(spec.version) + ".dvnproof");
    const auto sealed = testing::sealPackage(spec, testing::patternMedia(mediaBytes, 3));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.bytes.data()),
               static_cast<std::streamsize>(sealed.bytes.size()));
    return path;
  }

  // Starts the verifier with its temporary folder in `tmp`; `inChild` runs in
  // the child just before exec (limits set there stay with the program).
  pid_t start(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
    std::vector<std::string> argv{testing::verifyProgram().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t child = ::fork();
    if (child == 0) {
      if (inChild) {
        inChild();
      }
      ::setenv("TMPDIR", tmp.path().c_str(), 1);
      const int out = ::open((work / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((work / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> raw;
      for (std::string& arg : argv) {
        raw.push_back(arg.data());
      }
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    return child;
  }

  Finished wait(pid_t child) {
    Finished finished;
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      finished.exitCode = WEXITSTATUS(status);
    }
    finished.out = readText(work / "stdout");
    finished.err = readText(work / "stderr");
    return finished;
  }

  bool unlockStarted() const {
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      if (entry.path().filename().string().rfind("sigilmark_viewer_", 0) == 0) {
        return true;
      }
    }
    return false;
  }

  TempDir tmp{"sigilmark_verify_faults_tmp_"};
  TempDir work{"sigilmark_verify_faults_work_"};
};

TEST_F(VerifierFaultsTest, SigintDuringAnEndlessKeyDerivationExitsWith130AndLeavesNothing) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    PackageRecipe spec;
    spec.version = version;
    spec.editMeta = [](nlohmann::json& meta) { meta["kdf"]["iterations"] = std::int64_t{1} << 62; };
    const fs::path package = writePackage(spec, 1000);
    const fs::path destination = work / "saved.bin";

    const pid_t child =
        start({"--json", "--key", kKey, "--save", destination.string(), package.string()});
    // The unlock's directory appears just before the key derivation starts;
    // give it a moment more to be well inside the derivation loop.
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
      started = unlockStarted();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, SIGINT);
    const Finished finished = wait(child);

    EXPECT_EQ(finished.exitCode, 130) << finished.err;
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err, "error: interrupted\n");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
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
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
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

    const Finished finished = wait(start(
        {"--json", "--key", kKey, "--save", c.destination.string(), package.string()}, c.inChild));

    EXPECT_EQ(finished.exitCode, 2) << finished.err;
    EXPECT_EQ(finished.out, "");
    EXPECT_EQ(finished.err.rfind("error: ", 0), 0u) << finished.err;
    EXPECT_EQ(std::count(finished.err.begin(), finished.err.end(), '\n'), 1) << finished.err;
    EXPECT_NE(finished.err.find(c.errFragment), std::string::npos) << finished.err;
    EXPECT_EQ(finished.err.find(kKey), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_FALSE(fs::exists(c.destination));
    EXPECT_EQ(readText(file), "x");
  }
}

TEST_F(VerifierFaultsTest, CtrlCEndsAWaitForTheDateStampAtOnce) {
  PackageRecipe spec;
  for (const nlohmann::json& entry : testing::signatureVectors().at("attest")) {
    if (entry.at("name") == "all_fields") {
      spec.innerMeta = entry.at("inner_meta");
      spec.proof = entry.at("record");
    }
  }
  ASSERT_TRUE(spec.proof);
  (*spec.proof)["chain_tx_hash"] = "0x" + std::string(64, 'd');
  const fs::path package = writePackage(spec, 1000);
  // Both endpoints take far longer than anyone waits.
  const auto slow = testing::ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":null})")
                        .delayedBy(std::chrono::seconds(30));
  testing::JsonRpcServer first({slow});
  testing::JsonRpcServer second({slow});

  const pid_t child = start({"--json", "--date-stamp", "--endpoint", first.url(), "--endpoint",
                             second.url(), package.string()});
  for (int i = 0; i < 3000 && first.requestCount() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(first.requestCount(), 1u);
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(child, SIGINT);
  const Finished finished = wait(child);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::milliseconds(900));
  EXPECT_EQ(finished.exitCode, 130) << finished.err;
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "error: interrupted\n");
  EXPECT_EQ(second.requestCount(), 0u) << "nothing is asked after the interrupt";
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace sigilmark
