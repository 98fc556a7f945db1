// The verifier runs the viewer session's flow: where the key comes from, what
// is unlocked, checked and saved, the exit codes, and that nothing stays in
// TMPDIR. Most cases run the built program; interruption runs in-process here
// (a worker that interrupts at the first progress step), and with a real
// SIGINT in the verifier's fault tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/verifier.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/json_rpc_server.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/session_harness.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_paths.h"
#include "support/verifier_process.h"

namespace sigilmark::cli {
namespace {

namespace fs = std::filesystem;
namespace expected = testing::expected;
using nlohmann::json;
using testing::PackageRecipe;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// The notes, key files and link in the key cases spell this key out as "harbour-wall-4417". If the
// recipe's default key changes, those literals must change with it, or the cases meant to unlock
// will report a wrong key.
const std::string kKey = PackageRecipe{}.key;
// The attest vector's manifest names exactly these bytes. Editing the text turns the file line
// from confirmed into a manifest mismatch, which one case below provokes on purpose with other
// media.
const std::string kSampleMedia = "sigilmark sample media";
// Put into the record by signedSpec and looked for later in the body the endpoint receives, which
// shows that the verifier asked about this transaction.
constexpr const char* kTxHash =
    "0x7a7a000000000000000000000000000000000000000000000000000000001234";

const json& attestVector() {
  return testing::signatureVector("attest", "all_fields");
}

class VerifierSessionTest : public ::testing::Test {
 protected:
  // A signed, attested package for the sample media, in a directory of its own.
  fs::path writePackage(const std::string& name, PackageRecipe spec = signedSpec(),
                        const std::string& media = kSampleMedia) {
    // The verifier looks for a key note beside the package, so each name gets its own directory.
    // In a shared one, a note written for one case would unlock the next.
    const fs::path directory = work / name;
    fs::create_directories(directory);
    const fs::path path = directory / (name + ".dvnproof");
    const auto sealed =
        testing::sealPackage(spec, std::vector<std::uint8_t>(media.begin(), media.end()));
    testing::writeFile(path, sealed.bytes);
    return path;
  }

  static PackageRecipe signedSpec() {
    PackageRecipe spec;
    spec.mime = "image/png";
    spec.innerMeta = attestVector().at("inner_meta");
    json record = attestVector().at("record");
    // Set on the copy after the vector was made. The cases below still expect the attest status
    // "valid", so this field can change without a new signature.
    record["chain_tx_hash"] = kTxHash;
    spec.proof = record;
    return spec;
  }

  struct Run {
    testing::VerifierEnd result;
    json report;  // null unless stdout held one JSON object
    bool tmpLeftEmpty = false;
  };

  // Runs the built verifier with a TMPDIR of its own and no reachable
  // date-stamp endpoint unless `environment` names one.
  Run verify(const std::vector<std::string>& args, const std::string& input = {},
             std::map<std::string, std::string> environment = {}) {
    const testing::VerifierRunner verifier("sigilmark_cli_");
    // emplace keeps an entry that is already there, so a list passed by the caller wins over this
    // default. The default is a loopback address, which keeps a run that asks for a date stamp
    // from leaving the machine.
    environment.emplace("SIGILMARK_POLYGON_RPC", "http://127.0.0.1:9/");
    Run run;
    testing::VerifierLaunch launch{args};
    launch.input = input;
    launch.environment = std::move(environment);
    run.result = verifier.run(launch);
    // Read before `verifier` goes out of scope, since the folder belongs to it. is_empty throws if
    // the folder is missing, so true means that it exists and holds nothing.
    run.tmpLeftEmpty = fs::is_empty(verifier.tmp());
    try {
      run.report = json::parse(run.result.out);
    } catch (const json::exception&) {
      // Reached for text output and for runs that print nothing, such as those ending with exit
      // code 2, because parse throws on both.
      run.report = nullptr;
    }
    return run;
  }

  // GoogleTest builds a new fixture object for each test, so packages and saved files are not
  // shared between tests, only between the cases within one.
  TempDir work{"sigilmark_cli_work_"};
};

// A line as the JSON report gives it.
json reported(const viewer::ProofCheckResult& line) {
  // Each inner list is a pair that starts with a string, so nlohmann::json builds an object here
  // and not an array. Comparing it with a report line covers the whole object: an added or renamed
  // field fails the test too.
  return {
      {"label", line.label}, {"status", viewer::toString(line.status)}, {"detail", line.detail}};
}

const json kFileConfirmed = reported(
    expected::line(expected::kFileLabel, viewer::CheckStatus::confirmed, expected::kFileConfirmed));
// The order is fixed: file at index 0, signature at 1, date stamp at 2. The tests index `checks`
// by these positions. After a wrong key the first two lines say that it did not unlock, while the
// date stamp line is the same as with no key at all.
const json kWrongKeyLines =
    json::array({reported(expected::line(expected::kFileLabel, viewer::CheckStatus::unchecked,
                                         expected::kDidNotUnlock)),
                 reported(expected::line(expected::kSignatureLabel, viewer::CheckStatus::unchecked,
                                         expected::kDidNotUnlock)),
                 reported(expected::kDateStampUnchecked)});
const json kLockedLines =
    json::array({reported(expected::kFileUnchecked), reported(expected::kSignatureUnchecked),
                 reported(expected::kDateStampUnchecked)});

// Where the key comes from, and what the run then shows.
struct KeyCase {
  const char* name;
  // Package key, and how the key reaches the verifier.
  std::string packageKey;
  // nullopt writes no note at all, which differs from a blank note that exists but holds no key.
  std::optional<std::string> note;   // the sibling note's text
  std::vector<std::string> keyArgs;  // "{file}" stands for a key file
  // Must hold a value whenever keyArgs contains "{file}", as it is dereferenced without a check.
  // An empty string is a value and creates an empty file.
  std::optional<std::string> keyFileText;
  std::string input;  // standard input
  int exit;
  bool unlocked;
  // nullopt expects a JSON null in the report, and it also selects which set of unchecked lines a
  // locked run must show.
  std::optional<std::string> error;
};

TEST_F(VerifierSessionTest, KeySourcesFeedTheUnlock) {
  const std::string& wrong = expected::kWrongKey;
  // The table separates having no key from having an empty one. No key, or a blank note, only
  // inspects and exits with 0; an empty --key or key file is a real attempt and exits with 1
  // unless the package was sealed with the empty key. In the link case %2D stands for the first
  // hyphen, so it unlocks only if the key is taken from the fragment and percent-decoded.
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
    // The running index gives directories key0, key1 and so on, which keeps one case's note away
    // from the next.
    const fs::path package = writePackage("key" + std::to_string(index++), spec);
    if (c.note) {
      writeText(package.parent_path() / "derravon-unlock-key.txt", *c.note);
    }
    std::vector<std::string> args{"--json"};
    for (const std::string& arg : c.keyArgs) {
      if (arg == "{file}") {
        // Lies in `work`, outside the package's directory, so it can only be found through
        // --key-file. Each case that uses it overwrites the previous text.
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
    // A wrong key is a result and not a breakdown: it appears in the JSON report with exit code 1,
    // and standard error stays empty.
    EXPECT_EQ(run.result.err, "");
    // Stops the test here if there is no report. `run` is const, and indexing a const null json by
    // name throws instead of giving a null.
    ASSERT_TRUE(run.report.is_object());
    EXPECT_EQ(run.report["package"], package.string());
    EXPECT_EQ(run.report["error"], c.error ? json(*c.error) : json(nullptr));
    if (c.unlocked) {
      EXPECT_EQ(run.report["checks"][0], kFileConfirmed);
      // Only the status is compared, because the detail text also names the signer.
      EXPECT_EQ(run.report["checks"][1]["status"], "confirmed");
      EXPECT_EQ(run.report["attest"]["status"], "valid");
      EXPECT_EQ(run.report["media"]["title"], attestVector()["inner_meta"]["title"]);
      // The name keeps its .jpg ending although signedSpec sets the type to image/png.
      EXPECT_EQ(run.report["media"]["download_name"], "harbour.jpg");
      EXPECT_EQ(run.report["media"]["saved_to"], nullptr);
    } else {
      EXPECT_EQ(run.report["media"], nullptr);
      // The package does carry a signed record, but a run that did not unlock reports it as
      // absent.
      EXPECT_EQ(run.report["attest"]["status"], "absent");
      EXPECT_EQ(run.report["checks"], c.error ? kWrongKeyLines : kLockedLines);
    }
    // Searching for an empty string matches at position 0, so the empty-key case would fail here
    // whatever was printed.
    if (!c.packageKey.empty()) {
      EXPECT_EQ(run.result.out.find(c.packageKey), std::string::npos) << "keys are never printed";
    }
  }
}

TEST_F(VerifierSessionTest, SaveWritesTheVerifiedMediaOnlyAfterASuccessfulUnlock) {
  const fs::path package = writePackage("save");
  const fs::path destination = work / "out" / "saved.png";
  // The folder must exist beforehand: a save path in a missing folder is a failure with exit code
  // 2.
  fs::create_directories(destination.parent_path());

  Run run = verify({"--json", "--key", kKey, "--save", destination.string(), package.string()});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  EXPECT_TRUE(run.tmpLeftEmpty);
  EXPECT_EQ(run.report["media"]["saved_to"], destination.string());
  EXPECT_EQ(readText(destination), kSampleMedia);

  // Removed so that a file found after the wrong-key run could only have come from that run.
  fs::remove(destination);
  run = verify({"--json", "--key", "wrong", "--save", destination.string(), package.string()});
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_EQ(run.report["media"], nullptr);
  EXPECT_FALSE(fs::exists(destination));
  // Also catches a partial file left beside the destination under some other name.
  EXPECT_TRUE(fs::is_empty(destination.parent_path()));

  // Text output names where the media went.
  run = verify({"--key", kKey, "--save", destination.string(), package.string()});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_NE(run.result.out.find("Saved to " + destination.string()), std::string::npos);
  EXPECT_NE(run.result.out.find("File \u2014 confirmed. " + expected::kFileConfirmed),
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
    // Holds even with --json: these failures give no report, only the line on standard error.
    EXPECT_EQ(run.result.out, "");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(run.result.err.rfind("error: ", 0), 0u) << run.result.err;
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 1);
    EXPECT_NE(run.result.err.find(c.stderrFragment), std::string::npos) << run.result.err;
    EXPECT_TRUE(run.tmpLeftEmpty);
    EXPECT_EQ(run.result.err.find(kKey), std::string::npos);
  }
  // The failed save must not have created the missing folder on its way.
  EXPECT_FALSE(fs::exists(work / "no-dir"));
}

TEST_F(VerifierSessionTest, ShownFailuresExitWithOne) {
  PackageRecipe mismatch = signedSpec();
  // 64 characters is the length of a SHA-256 in hex, so the claim is well formed and fails by
  // comparison, not by its shape.
  mismatch.claimedSha256 = std::string(64, 'e');
  const fs::path badFingerprint = writePackage("mismatch", mismatch);
  // The record's manifest names the sample media; this package holds other bytes.
  const fs::path otherMedia = writePackage("other", signedSpec(), "other media");

  Run run = verify({"--json", "--key", kKey, badFingerprint.string()});
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_EQ(run.report["error"], expected::kFingerprintMismatch);
  EXPECT_EQ(run.report["checks"][0]["status"], "failed");
  EXPECT_TRUE(run.tmpLeftEmpty);

  run = verify({"--json", "--key", kKey, otherMedia.string()});
  EXPECT_EQ(run.result.exitCode, 1) << "a failed line without an error";
  // The exit code also follows the check lines: one failed line gives 1 although `error` is null.
  // The media is still unlocked and reported, unlike after a wrong key.
  EXPECT_EQ(run.report["error"], nullptr);
  EXPECT_EQ(run.report["checks"][0]["detail"], expected::kFileManifestMismatch);
  EXPECT_NE(run.report["media"], nullptr);
  EXPECT_TRUE(run.tmpLeftEmpty);
}

TEST_F(VerifierSessionTest, DateStampAsksTheGivenEndpointsInOrder) {
  const std::string manifestHash = attestVector()["record"]["manifest_hash"];
  // A null result is how a JSON-RPC node answers for a transaction it does not know, so the
  // verifier has to go on to the next endpoint.
  testing::JsonRpcServer notFound(
      {testing::ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":null})")});
  // This answer carries the record's own manifest hash after a fixed prefix, which ties the
  // transaction to this package.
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
  // One request each shows that the first endpoint was asked and not retried, and that its null
  // answer led to the second. The count of `found` is asserted because its first request is
  // indexed next.
  ASSERT_EQ(notFound.requestCount(), 1u);
  ASSERT_EQ(found.requestCount(), 1u);
  EXPECT_NE(found.requests()[0].body.find(kTxHash), std::string::npos);

  // Without --date-stamp nobody is asked.
  run = verify({"--json", "--key", kKey, "--endpoint", found.url(), package.string()});
  // Still the one request from the first run, although --endpoint was given again.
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
    // Comes before the task, so the interrupt is already pending when the progress step runs and
    // the work sees it at its next check. Later hand-overs request it again.
    requestInterrupt();
    task();
  }

 private:
  InlineWorker _inline;
};

TEST_F(VerifierSessionTest, InterruptCancelsTheUnlockAndLeavesNothing) {
  PackageRecipe spec = signedSpec();
  // So many key derivation rounds would keep the run busy far beyond a test's patience, so a quick
  // end shows that the interrupt cut the derivation short.
  spec.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 500'000'000; };
  const fs::path package = writePackage("interrupt", spec);
  const fs::path destination = work / "never.png";

  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  // The verifier runs inside this process here, so TMPDIR has to be redirected before runVerifier
  // is called and stay so until the folder has been checked.
  const testing::TmpdirScope tmp;
  InterruptingWorker worker;
  const int code =
      runVerifier({"--json", "--key", kKey, "--save", destination.string(), package.string()}, in,
                  out, err, worker);

  // 130 is 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(code, 130);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "error: interrupted\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_FALSE(fs::exists(destination));

  // The interruption was consumed: the next run is not affected.
  InlineWorker inlineWorker;
  // requestInterrupt names no particular run, so a request left pending would reach this one and
  // give 130 instead of 0. With no key the package is only inspected, which ends with 0.
  std::ostringstream out2;
  EXPECT_EQ(runVerifier({"--json", package.string()}, in, out2, err, inlineWorker), 0);
}

TEST_F(VerifierSessionTest, DemoPackageVerifiesWithItsNote) {
  // Goes up from the verifier's own folder to the one above and then into `tools`, so both
  // programs must come from the same build tree.
  const fs::path tool =
      testing::verifyProgram().parent_path().parent_path() / "tools" / "make-demo-package";
  if (!fs::exists(tool)) {
    GTEST_SKIP() << "make-demo-package is not built";
  }
  const fs::path package = work / "demo" / "derravon-demo.dvnproof";
  const auto made = testing::runProgram(tool, {package.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string note = readText(package.parent_path() / "derravon-unlock-key.txt");
  EXPECT_NE(note.find("Unlock key: "), std::string::npos);
  // "Unlock key: " is 12 characters long, so this takes the first 8 characters of the key itself.
  // Finding even that much in the tool's output fails the test.
  EXPECT_EQ(made.out.find(note.substr(note.find("Unlock key: ") + 12, 8)), std::string::npos)
      << "the tool does not print the key";

  // No --key is given, so the unlock depends on the note the tool wrote beside the package.
  const Run run = verify({"--json", "--date-stamp", package.string()});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  EXPECT_EQ(run.report["preview"]["version"], 2);
  EXPECT_EQ(run.report["checks"][0], kFileConfirmed);
  EXPECT_EQ(run.report["checks"][1]["status"], "confirmed");
  EXPECT_EQ(run.report["checks"][2]["status"], "absent");
  EXPECT_EQ(run.report["attest"]["status"], "valid");
  // The detail has 22 characters of text before the signer, then the address: "0x" and 40 hex
  // digits make 42. Rewording the start of that line shifts the cut, and substr throws if the
  // detail is shorter than 22.
  EXPECT_EQ(run.report["attest"]["signer"],
            run.report["checks"][1]["detail"].get<std::string>().substr(22, 42));
  EXPECT_TRUE(run.tmpLeftEmpty);
}

}  // namespace
}  // namespace sigilmark::cli
