// The verifier runs the viewer session's flow: where the key comes from, what
// is unlocked, checked and saved, the exit codes, and that nothing stays in
// TMPDIR. Most cases run the built program; interruption runs both in-process
// (a worker that interrupts at the first progress step) and with a real SIGINT.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/verifier.h"
#include "support/json_rpc_server.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

extern char** environ;

namespace sigilmark::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PackageRecipe;
using testing::TempDir;

constexpr const char* kKey = "harbour-wall-4417";
const std::string kSampleMedia = "sigilmark sample media";
constexpr const char* kTxHash =
    "0x7a7a000000000000000000000000000000000000000000000000000000001234";

const json& attestVector() {
  for (const json& entry : testing::signatureVectors().at("attest")) {
    if (entry.at("name") == "all_fields") {
      return entry;
    }
  }
  throw std::runtime_error("no all_fields vector");
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class VerifierSessionTest : public ::testing::Test {
 protected:
  // A signed, attested package for the sample media, in a directory of its own.
  fs::path writePackage(const std::string& name, PackageRecipe spec = signedSpec(),
                        const std::string& media = kSampleMedia) {
    const fs::path directory = work / name;
    fs::create_directories(directory);
    const fs::path path = directory / (name + ".dvnproof");
    const auto sealed =
        testing::sealPackage(spec, std::vector<std::uint8_t>(media.begin(), media.end()));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.bytes.data()),
               static_cast<std::streamsize>(sealed.bytes.size()));
    return path;
  }

  static PackageRecipe signedSpec() {
    PackageRecipe spec;
    spec.mime = "image/png";
    spec.innerMeta = attestVector().at("inner_meta");
    json record = attestVector().at("record");
    record["chain_tx_hash"] = kTxHash;
    spec.proof = record;
    return spec;
  }

  struct Run {
    testing::ProgramResult result;
    json report;  // null unless stdout held one JSON object
    bool tmpLeftEmpty = false;
  };

  Run verify(const std::vector<std::string>& args, const std::string& input = {},
             std::map<std::string, std::string> environment = {}) {
    const TempDir tmp("sigilmark_cli_tmp_");
    environment["TMPDIR"] = tmp.path().string();
    environment.emplace("SIGILMARK_POLYGON_RPC", "http://127.0.0.1:9/");
    Run run;
    run.result = testing::runProgram(testing::verifyProgram(), args, environment, input);
    run.tmpLeftEmpty = fs::is_empty(tmp.path());
    try {
      run.report = json::parse(run.result.out);
    } catch (const json::exception&) {
      run.report = nullptr;
    }
    return run;
  }

  TempDir work{"sigilmark_cli_work_"};
};

const json kFileConfirmed = {
    {"label", "File"},
    {"status", "confirmed"},
    {"detail", "Decrypted media matches the fingerprint recorded in this package."}};
const json kWrongKeyLines = json::array(
    {{{"label", "File"}, {"status", "unchecked"}, {"detail", "The package did not unlock."}},
     {{"label", "Signature"}, {"status", "unchecked"}, {"detail", "The package did not unlock."}},
     {{"label", "Date stamp (Polygon)"},
      {"status", "unchecked"},
      {"detail", "Not checked yet. This does not upload media."}}});
const json kLockedLines =
    json::array({{{"label", "File"},
                  {"status", "unchecked"},
                  {"detail", "Unlock the package to check the file."}},
                 {{"label", "Signature"},
                  {"status", "unchecked"},
                  {"detail", "Unlock the package to check the signature."}},
                 {{"label", "Date stamp (Polygon)"},
                  {"status", "unchecked"},
                  {"detail", "Not checked yet. This does not upload media."}}});

// Where the key comes from, and what the run then shows.
struct KeyCase {
  const char* name;
  // Package key, and how the key reaches the verifier.
  std::string packageKey;
  std::optional<std::string> note;   // the sibling note's text
  std::vector<std::string> keyArgs;  // "{file}" stands for a key file
  std::optional<std::string> keyFileText;
  std::string input;  // standard input
  int exit;
  bool unlocked;
  std::optional<std::string> error;
};

TEST_F(VerifierSessionTest, KeySourcesFeedTheUnlock) {
  const std::string wrong = "That unlock key does not open this file.";
  const KeyCase cases[] = {
      {"sibling note",
       kKey,
       "Hello,\nUnlock key: harbour-wall-4417\nBye\n",
       {},
       {},
       "",
       0,
       true,
       std::nullopt},
      {"no key, no note: inspect only", kKey, std::nullopt, {}, {}, "", 0, false, std::nullopt},
      {"--key beats the note",
       kKey,
       "Unlock key: wrong",
       {"--key", kKey},
       {},
       "",
       0,
       true,
       std::nullopt},
      {"--key with a whole link",
       kKey,
       std::nullopt,
       {"--key", "https://x.invalid/open#key=harbour%2Dwall-4417"},
       {},
       "",
       0,
       true,
       std::nullopt},
      {"--key wrong", kKey, std::nullopt, {"--key", "nope"}, {}, "", 1, false, wrong},
      {"empty --key is a key that unlocks an empty-key package",
       "",
       std::nullopt,
       {"--key", ""},
       {},
       "",
       0,
       true,
       std::nullopt},
      {"empty --key is still a key (and the note is not read)",
       kKey,
       "Unlock key: harbour-wall-4417",
       {"--key", ""},
       {},
       "",
       1,
       false,
       wrong},
      {"--key-file with a note",
       kKey,
       std::nullopt,
       {"--key-file", "{file}"},
       "Unlock key:   harbour-wall-4417  \n",
       "",
       0,
       true,
       std::nullopt},
      {"--key-file - reads standard input",
       kKey,
       std::nullopt,
       {"--key-file", "-"},
       {},
       "  harbour-wall-4417\n",
       0,
       true,
       std::nullopt},
      {"an empty key file is the empty key",
       kKey,
       std::nullopt,
       {"--key-file", "{file}"},
       "",
       "",
       1,
       false,
       wrong},
      {"a blank note is no key", kKey, " \n\t", {}, {}, "", 0, false, std::nullopt},
  };
  int index = 0;
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe spec = signedSpec();
    spec.key = c.packageKey;
    const fs::path package = writePackage("key" + std::to_string(index++), spec);
    if (c.note) {
      writeText(package.parent_path() / "derravon-unlock-key.txt", *c.note);
    }
    std::vector<std::string> args{"--json"};
    for (const std::string& arg : c.keyArgs) {
      if (arg == "{file}") {
        const fs::path keyFile = work / "key.txt";
        writeText(keyFile, *c.keyFileText);
        args.push_back(keyFile.string());
      } else {
        args.push_back(arg);
      }
    }
    args.push_back(package.string());

    const Run run = verify(args, c.input);
    SCOPED_TRACE("stdout: " + run.result.out + "\nstderr: " + run.result.err);
    EXPECT_EQ(run.result.exitCode, c.exit);
    EXPECT_TRUE(run.tmpLeftEmpty);
    EXPECT_EQ(run.result.err, "");
    ASSERT_TRUE(run.report.is_object());
    EXPECT_EQ(run.report["package"], package.string());
    EXPECT_EQ(run.report["error"], c.error ? json(*c.error) : json(nullptr));
    if (c.unlocked) {
      EXPECT_EQ(run.report["checks"][0], kFileConfirmed);
      EXPECT_EQ(run.report["checks"][1]["status"], "confirmed");
      EXPECT_EQ(run.report["attest"]["status"], "valid");
      EXPECT_EQ(run.report["media"]["title"], attestVector()["inner_meta"]["title"]);
      EXPECT_EQ(run.report["media"]["download_name"], "harbour.jpg");
      EXPECT_EQ(run.report["media"]["saved_to"], nullptr);
    } else {
      EXPECT_EQ(run.report["media"], nullptr);
      EXPECT_EQ(run.report["attest"]["status"], "absent");
      EXPECT_EQ(run.report["checks"], c.error ? kWrongKeyLines : kLockedLines);
    }
    if (!c.packageKey.empty()) {
      EXPECT_EQ(run.result.out.find(c.packageKey), std::string::npos) << "keys are never printed";
    }
  }
}

TEST_F(VerifierSessionTest, SaveWritesTheVerifiedMediaOnlyAfterASuccessfulUnlock) {
  const fs::path package = writePackage("save");
  const fs::path destination = work / "out" / "saved.png";
  fs::create_directories(destination.parent_path());

  Run run = verify({"--json", "--key", kKey, "--save", destination.string(), package.string()});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_TRUE(run.tmpLeftEmpty);
  EXPECT_EQ(run.report["media"]["saved_to"], destination.string());
  EXPECT_EQ(readFile(destination), kSampleMedia);

  fs::remove(destination);
  run = verify({"--json", "--key", "wrong", "--save", destination.string(), package.string()});
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_EQ(run.report["media"], nullptr);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(fs::is_empty(destination.parent_path()));

  // Text output names where the media went.
  run = verify({"--key", kKey, "--save", destination.string(), package.string()});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_NE(run.result.out.find("Saved to " + destination.string()), std::string::npos);
  EXPECT_NE(run.result.out.find("File \u2014 confirmed. Decrypted media matches"),
            std::string::npos)
      << run.result.out;
}

TEST_F(VerifierSessionTest, PassedOnFailuresExitWithTwoAndOneErrorLine) {
  const fs::path package = writePackage("fail");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* stderrFragment;
  } cases[] = {
      {"missing package", {"--json", (work / "none.dvnproof").string()}, "none.dvnproof"},
      {"unwritable save path",
       {"--json", "--key", kKey, "--save", (work / "no-dir" / "x.png").string(), package.string()},
       "x.png"},
      {"missing key file",
       {"--json", "--key-file", (work / "no-key.txt").string(), package.string()},
       "no-key.txt"},
      {"usage: no package", {"--json"}, "usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Run run = verify(c.args);
    EXPECT_EQ(run.result.exitCode, 2);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err.rfind("error: ", 0), 0u) << run.result.err;
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1);
    EXPECT_NE(run.result.err.find(c.stderrFragment), std::string::npos) << run.result.err;
    EXPECT_TRUE(run.tmpLeftEmpty);
    EXPECT_EQ(run.result.err.find(kKey), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(work / "no-dir"));
}

TEST_F(VerifierSessionTest, ShownFailuresExitWithOne) {
  PackageRecipe mismatch = signedSpec();
  mismatch.claimedSha256 = std::string(64, 'e');
  const fs::path badFingerprint = writePackage("mismatch", mismatch);
  // The record's manifest names the sample media; this package holds other bytes.
  const fs::path otherMedia = writePackage("other", signedSpec(), "other media");

  Run run = verify({"--json", "--key", kKey, badFingerprint.string()});
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_EQ(run.report["error"],
            "The unlocked media does not match the fingerprint recorded in this backup.");
  EXPECT_EQ(run.report["checks"][0]["status"], "failed");
  EXPECT_TRUE(run.tmpLeftEmpty);

  run = verify({"--json", "--key", kKey, otherMedia.string()});
  EXPECT_EQ(run.result.exitCode, 1) << "a failed line without an error";
  EXPECT_EQ(run.report["error"], nullptr);
  EXPECT_EQ(run.report["checks"][0]["detail"],
            "Decrypted media does not match the signed manifest.");
  EXPECT_NE(run.report["media"], nullptr);
  EXPECT_TRUE(run.tmpLeftEmpty);
}

TEST_F(VerifierSessionTest, DateStampAsksTheGivenEndpointsInOrder) {
  const std::string manifestHash = attestVector()["record"]["manifest_hash"];
  testing::JsonRpcServer notFound(
      {testing::ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":null})")});
  testing::JsonRpcServer found(
      {testing::ScriptedReply::json(testing::transactionAnswer("0xcbef362f" + manifestHash))});
  const fs::path package = writePackage("stamp");

  // --endpoint replaces the environment's list.
  Run run = verify({"--json", "--date-stamp", "--endpoint", notFound.url(), "--endpoint",
                    found.url(), package.string()},
                   "", {{"SIGILMARK_POLYGON_RPC", "http://127.0.0.1:9/"}});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_EQ(run.report["checks"][2]["status"], "confirmed");
  EXPECT_EQ(run.report["checks"][0]["status"], "unchecked") << "no key: only inspected";
  ASSERT_EQ(notFound.requestCount(), 1u);
  ASSERT_EQ(found.requestCount(), 1u);
  EXPECT_NE(found.requests()[0].body.find(kTxHash), std::string::npos);

  // Without --date-stamp nobody is asked.
  run = verify({"--json", "--key", kKey, "--endpoint", found.url(), package.string()});
  EXPECT_EQ(found.requestCount(), 1u);
  EXPECT_EQ(run.report["checks"][2]["status"], "unchecked");

  // With a key: the unlock's lines, then the date stamp.
  run = verify(
      {"--json", "--key", kKey, "--date-stamp", "--endpoint", found.url(), package.string()});
  EXPECT_EQ(run.report["checks"][0], kFileConfirmed);
  EXPECT_EQ(run.report["checks"][2]["status"], "confirmed");
  EXPECT_EQ(run.result.exitCode, 0);
}

// Runs jobs inline and interrupts the verifier at the first progress hand-over.
class InterruptingWorker final : public Worker {
 public:
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    _inline.run(std::move(job), std::move(done));
  }
  void post(std::function<void()> task) override {
    requestInterrupt();
    task();
  }

 private:
  InlineWorker _inline;
};

TEST_F(VerifierSessionTest, InterruptCancelsTheUnlockAndLeavesNothing) {
  PackageRecipe spec = signedSpec();
  spec.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 500'000'000; };
  const fs::path package = writePackage("interrupt", spec);
  const fs::path destination = work / "never.png";

  const TempDir tmp("sigilmark_cli_tmp_");
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> oldTmpdir = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  InterruptingWorker worker;
  const int code =
      runVerifier({"--json", "--key", kKey, "--save", destination.string(), package.string()}, in,
                  out, err, worker);
  if (oldTmpdir) {
    ::setenv("TMPDIR", oldTmpdir->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  EXPECT_EQ(code, 130);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "error: interrupted\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_FALSE(fs::exists(destination));

  // The interruption was consumed: the next run is not affected.
  InlineWorker inlineWorker;
  std::ostringstream out2;
  EXPECT_EQ(runVerifier({"--json", package.string()}, in, out2, err, inlineWorker), 0);
}

TEST_F(VerifierSessionTest, SigintDuringTheUnlockEndsTheProgramCleanly) {
  PackageRecipe spec = signedSpec();
  spec.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 2'000'000'000; };
  const fs::path package = writePackage("sigint", spec);
  const TempDir tmp("sigilmark_cli_tmp_");

  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("TMPDIR=", 0) != 0) {
      env.emplace_back(*entry);
    }
  }
  env.push_back("TMPDIR=" + tmp.path().string());
  std::vector<char*> envp;
  for (std::string& entry : env) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string program = testing::verifyProgram().string();
  std::vector<std::string> args{program, "--json", "--key", kKey, package.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const fs::path errPath = work / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // The unlock's directory appears just before the key derivation starts.
  bool started = false;
  for (int i = 0; i < 3000 && !started; ++i) {
    started = !fs::is_empty(tmp.path());
    if (!started) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(started);
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of exiting";
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(readFile(errPath), "error: interrupted\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(VerifierSessionTest, DemoPackageVerifiesWithItsNote) {
  const fs::path tool =
      testing::verifyProgram().parent_path().parent_path() / "tools" / "make-demo-package";
  if (!fs::exists(tool)) {
    GTEST_SKIP() << "make-demo-package is not built";
  }
  const fs::path package = work / "demo" / "derravon-demo.dvnproof";
  const auto made = testing::runProgram(tool, {package.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string note = readFile(package.parent_path() / "derravon-unlock-key.txt");
  EXPECT_NE(note.find("Unlock key: "), std::string::npos);
  EXPECT_EQ(made.out.find(note.substr(note.find("Unlock key: ") + 12, 8)), std::string::npos)
      << "the tool does not print the key";

  const Run run = verify({"--json", "--date-stamp", package.string()});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  EXPECT_EQ(run.report["preview"]["version"], 2);
  EXPECT_EQ(run.report["checks"][0], kFileConfirmed);
  EXPECT_EQ(run.report["checks"][1]["status"], "confirmed");
  EXPECT_EQ(run.report["checks"][2]["status"], "absent");
  EXPECT_EQ(run.report["attest"]["status"], "valid");
  EXPECT_EQ(run.report["attest"]["signer"],
            run.report["checks"][1]["detail"].get<std::string>().substr(22, 42));
  EXPECT_TRUE(run.tmpLeftEmpty);
}

}  // namespace
}  // namespace sigilmark::cli
