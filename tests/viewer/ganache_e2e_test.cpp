// The date-stamp lookup against a real Ethereum node: ganache on 127.0.0.1,
// started by scripts/ganache/notarize.mjs with a notarize(bytes32) transaction
// already mined. Ganache's chain is not Polygon, but the lookup reads only the
// transaction, so the same JSON-RPC answers are exercised end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/proof/proof_manifest.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "viewer/public_record_lookup.h"

extern char** environ;

namespace sigilmark::viewer {
namespace {

using namespace std::chrono_literals;

const std::string kManifest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kOtherManifest =
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
// The helper's exit code for "ganache cannot be loaded or cannot start".
constexpr int kCannotStart = 3;

// The helper process: its standard output is read for the one JSON line; its
// standard input is held open, and closing it asks the helper to stop.
class GanacheHelper {
 public:
  GanacheHelper(const std::filesystem::path& script, const std::string& manifestHash) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::string node = "node";
    std::string scriptPath = script.string();
    std::string hash = manifestHash;
    std::vector<char*> argv = {node.data(), scriptPath.data(), hash.data(), nullptr};
    spawned_ = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    stdin_ = toChild[1];
    stdout_ = fromChild[0];
  }

  ~GanacheHelper() {
    if (stdin_ >= 0) {
      ::close(stdin_);
    }
    if (spawned_ && !exitCode_) {
      // Closing stdin stops it; a helper that does not stop is ended.
      for (int i = 0; i < 100 && !_reaped(); ++i) {
        std::this_thread::sleep_for(50ms);
      }
      if (!_reaped()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
    }
    if (stdout_ >= 0) {
      ::close(stdout_);
    }
  }

  bool spawned() const { return spawned_; }

  // The first line the helper prints, or none when it exits or time runs out.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{stdout_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) {
        continue;
      }
      char c = 0;
      if (::read(stdout_, &c, 1) != 1) {
        return std::nullopt;
      }
      if (c == '\n') {
        return line;
      }
      line += c;
    }
    return std::nullopt;
  }

  // The exit code once the helper has ended.
  std::optional<int> exitCode() {
    for (int i = 0; i < 40 && !_reaped(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return exitCode_;
  }

 private:
  bool _reaped() {
    if (exitCode_) {
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  bool spawned_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::optional<int> exitCode_;
};

// One chain serves every test of the suite: starting ganache takes seconds.
class GanacheEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto dir = testing::sourceDir() / "scripts" / "ganache";
    if (!std::filesystem::exists(dir / "node_modules" / "ganache" / "package.json")) {
      skipReason_ = "ganache is not installed: run scripts/setup-node-tools.sh";
      return;
    }
    helper_ = new GanacheHelper(dir / "notarize.mjs", kManifest);
    if (!helper_->spawned()) {
      skipReason_ = "ganache cannot start: node is not on PATH";
      return;
    }
    const auto line = helper_->readLine(90s);
    if (!line) {
      const auto code = helper_->exitCode();
      if (code == kCannotStart) {
        skipReason_ = "ganache cannot start (the helper's message is above)";
      } else {
        failure_ = "the ganache helper printed nothing; exit code " +
                   (code ? std::to_string(*code) : std::string("none (still running)"));
      }
      return;
    }
    const auto chain = nlohmann::json::parse(*line);
    url_ = chain.at("url").get<std::string>();
    txHash_ = chain.at("txHash").get<std::string>();
    otherTxHash_ = chain.at("otherTxHash").get<std::string>();
  }

  static void TearDownTestSuite() {
    delete helper_;
    helper_ = nullptr;
  }

  void SetUp() override {
    if (!skipReason_.empty()) {
      GTEST_SKIP() << skipReason_;
    }
    ASSERT_TRUE(failure_.empty()) << failure_;
  }

  static PublicRecordLookup lookup() {
    Settings settings = Settings::defaults();
    settings.polygonEndpoints = {url_};
    settings.requestTimeout = 20s;
    return PublicRecordLookup(settings);
  }

  static inline GanacheHelper* helper_ = nullptr;
  static inline std::string skipReason_;
  static inline std::string failure_;
  static inline std::string url_;
  static inline std::string txHash_;
  static inline std::string otherTxHash_;
};

TEST_F(GanacheEndToEndTest, ConfirmsTheNotarizedManifestHash) {
  const ProofCheckResult result = lookup().check(txHash_, kManifest);
  EXPECT_EQ(result.label, "Date stamp (Polygon)");
  EXPECT_EQ(result.status, "confirmed");
  EXPECT_EQ(result.detail, "The signed record was found in a date stamp on Polygon.");
}

TEST_F(GanacheEndToEndTest, ReadsEveryOtherAnswerOfARealNode) {
  struct Case {
    const char* name;
    std::string tx;
    std::string manifest;
    std::string status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"another_manifest", txHash_, kOtherManifest, "failed",
       "What Polygon holds does not match the signed record."},
      {"transaction_hash_in_capitals", "0X" + txHash_.substr(2), "0x" + kManifest, "confirmed",
       "The signed record was found in a date stamp on Polygon."},
      {"another_function", otherTxHash_, kManifest, "unchecked",
       "Could not reach a Polygon endpoint. Media was not uploaded."},
      {"unknown_transaction", "0x" + std::string(64, 'e'), kManifest, "unchecked",
       "Transaction was not found on Polygon."},
  };
  const PublicRecordLookup chain = lookup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProofCheckResult result = chain.check(c.tx, c.manifest);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.detail, c.detail);
  }
}

// The whole road: a package whose record names the ganache transaction,
// unlocked and date-stamped by the command-line verifier.
TEST_F(GanacheEndToEndTest, TheVerifierConfirmsAPackagesDateStamp) {
  testing::PackageSpec spec;
  const std::vector<std::uint8_t> media = testing::patternMedia(3000);
  const std::string mediaSha256 = testing::sealPackage(spec, media).mediaSha256;

  proof::ProofRecord record;
  record.manifest.mediaSha256 = mediaSha256;
  record.manifest.mediaLen = static_cast<std::int64_t>(media.size());
  record.manifest.mime = spec.mime;
  record.manifest.capturedAt = "2025-03-01T10:20:30Z";
  record.manifest.ownerAddress = "0x" + std::string(40, '1');
  // The lookup compares the stated manifest hash with the notarised one; the
  // signature is not what this test is about.
  record.manifestHash = kManifest;
  record.chainTxHash = txHash_;
  spec.proof = record.toJson();

  const testing::TempDir dir;
  const auto package = dir / "stamped.dvnproof";
  const auto sealed = testing::sealPackage(spec, media);
  std::ofstream(package, std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed.bytes.data()),
             static_cast<std::streamsize>(sealed.bytes.size()));

  const auto run = testing::runProgram(
      testing::verifyProgram(),
      {"--json", "--key", spec.key, "--date-stamp", "--endpoint", url_, package.string()},
      {{"TMPDIR", dir.path().string()}});
  const auto report = nlohmann::json::parse(run.out);
  ASSERT_EQ(report.at("checks").size(), 3u) << run.out << run.err;
  const auto& stamp = report.at("checks").at(2);
  EXPECT_EQ(stamp.at("label"), "Date stamp (Polygon)");
  EXPECT_EQ(stamp.at("status"), "confirmed") << run.out;
  EXPECT_EQ(stamp.at("detail"), "The signed record was found in a date stamp on Polygon.");
}

}  // namespace
}  // namespace sigilmark::viewer
