// The verifier's date stamp end to end, against servers that know nothing of
// these tests: a real Ethereum JSON-RPC node (ganache on 127.0.0.1, started by
// scripts/ganache/notarize.mjs), python3's http.server (which answers every
// POST with 501) and a loopback port where nothing listens. Each case runs the
// built sigilmark-verify with --json, --key, --date-stamp and two --endpoint
// options, and reads the "Date stamp (Polygon)" line and the exit code.
//
// Every package carries a record without an owner signature, so its Signature
// line is "absent" and its File line "confirmed": the exit code then follows
// the date-stamp line alone (1 exactly when it is "failed").
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/proof/canonical_json.h"
#include "domain/proof/proof_manifest.h"
#include "support/expected_lines.h"
#include "support/ganache_helper.h"
#include "support/helper_process.h"
#include "support/json_rpc_server.h"
#include "support/loopback_socket.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_process.h"
#include "viewer/date_stamp.h"

namespace sigilmark::cli {
namespace {

using namespace std::chrono_literals;
namespace expected = testing::expected;

// python3's http.server on a free loopback port, serving an empty directory.
// It prints "Serving HTTP on 127.0.0.1 port N (...)" once it listens.
std::string startPlainHttpServer(std::unique_ptr<testing::HelperProcess>& process,
                                 const std::filesystem::path& emptyDir) {
  process = std::make_unique<testing::HelperProcess>(
      std::vector<std::string>{"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                               "--directory", emptyDir.string()},
      /*quietStderr=*/true);
  if (!process->spawned()) {
    return {};
  }
  const std::regex announcement(R"(port (\d+))");
  while (const auto line = process->readLine(20s)) {
    std::smatch port;
    if (std::regex_search(*line, port, announcement)) {
      return "http://127.0.0.1:" + port[1].str();
    }
  }
  return {};
}

enum class Endpoint { ganache, http501, refusing };

class DateStampCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    _dir = std::make_unique<testing::TempDir>("sigilmark_date_stamp_cli_");
    _verifier = std::make_unique<testing::VerifierRunner>("sigilmark_date_stamp_cli_");
    _media = testing::patternMedia(3000);
    const std::string mediaSha256 = testing::sealPackage(recipe(), _media).mediaSha256;

    proof::ProofManifest stamped;
    stamped.mediaSha256 = mediaSha256;
    stamped.mediaLen = static_cast<std::int64_t>(_media.size());
    stamped.mime = recipe().mime;
    stamped.capturedAt = "2025-03-01T10:20:30Z";
    stamped.ownerAddress = "0x" + std::string(40, '1');
    // The same media described once more, captured a minute later: a record
    // whose manifest hash the chain never saw.
    proof::ProofManifest other = stamped;
    other.capturedAt = "2025-03-01T10:21:30Z";
    const std::string stampedHash = proof::sha256HexUtf8(stamped.toCanonicalJson());
    _stampedHash = stampedHash;
    const std::string otherHash = proof::sha256HexUtf8(other.toCanonicalJson());

    _ganache = std::make_unique<testing::GanacheHelper>(stampedHash, /*withPending=*/true);
    const auto& chain = _ganache->chain();
    if (!chain) {
      return;
    }
    const std::string unknownTx = "0x" + std::string(64, 'e');

    writePackage("no_record", std::nullopt);
    writePackage("no_tx", record(stamped, stampedHash, std::nullopt));
    writePackage("non_hex_tx", record(stamped, stampedHash, "0x" + std::string(64, 'g')));
    writePackage("bad_manifest_hash", record(stamped, "not-a-hash", chain->txHash));
    writePackage("no_tx_bad_manifest_hash", record(stamped, "not-a-hash", std::nullopt));
    writePackage("stamped", record(stamped, stampedHash, chain->txHash));
    writePackage("other_manifest", record(other, otherHash, chain->txHash));
    writePackage("pending", record(stamped, stampedHash, *chain->pendingTxHash));
    writePackage("other_function", record(stamped, stampedHash, chain->otherTxHash));
    writePackage("unknown_tx", record(stamped, stampedHash, unknownTx));

    _refusing = std::make_unique<testing::LoopbackSocket>(testing::LoopbackSocket::Mode::refusing);
    std::filesystem::create_directory(*_dir / "served");
    _httpUrl = startPlainHttpServer(_http, *_dir / "served");
  }

  static void TearDownTestSuite() {
    _http.reset();
    _refusing.reset();
    _ganache.reset();
    _verifier.reset();
    _dir.reset();
  }

  void SetUp() override {
    if (!_ganache->skipReason().empty()) {
      GTEST_SKIP() << _ganache->skipReason();
    }
    ASSERT_TRUE(_ganache->failure().empty()) << _ganache->failure();
    ASSERT_FALSE(_httpUrl.empty()) << "python3 -m http.server did not start on 127.0.0.1";
  }

  static testing::PackageRecipe recipe() { return testing::PackageRecipe{}; }

  // A record with no owner signature (see the top of the file).
  static nlohmann::json record(const proof::ProofManifest& manifest,
                               const std::string& manifestHash,
                               const std::optional<std::string>& chainTxHash) {
    proof::ProofRecord record;
    record.manifest = manifest;
    record.manifestHash = manifestHash;
    record.ownerSignature = "";
    record.chainTxHash = chainTxHash;
    // A version 2 meta is stored in its canonical form, where members whose
    // value is null do not appear.
    nlohmann::json written = record.toJson();
    for (auto member = written.begin(); member != written.end();) {
      member = member->is_null() ? written.erase(member) : std::next(member);
    }
    return written;
  }

  static void writePackage(const std::string& name, const std::optional<nlohmann::json>& proof) {
    testing::PackageRecipe sealed = recipe();
    sealed.proof = proof;
    const auto bytes = testing::sealPackage(sealed, _media).bytes;
    std::ofstream(packagePath(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  static std::filesystem::path packagePath(const std::string& name) {
    return *_dir / (name + ".dvnproof");
  }

  static std::string urlOf(Endpoint endpoint) {
    switch (endpoint) {
      case Endpoint::ganache:
        return _ganache->chain()->url;
      case Endpoint::http501:
        return _httpUrl;
      case Endpoint::refusing:
        return _refusing->url();
    }
    return {};
  }

  static inline std::unique_ptr<testing::TempDir> _dir;
  static inline std::unique_ptr<testing::VerifierRunner> _verifier;
  static inline std::vector<std::uint8_t> _media;
  static inline std::unique_ptr<testing::GanacheHelper> _ganache;
  // Bound and never listening, so that connecting is refused; holding it
  // keeps any other program off the port.
  static inline std::unique_ptr<testing::LoopbackSocket> _refusing;
  static inline std::unique_ptr<testing::HelperProcess> _http;
  static inline std::string _httpUrl;
  static inline std::string _stampedHash;
};

TEST_F(DateStampCliTest, GivesTheDateStampLineForEveryOutcome) {
  struct Case {
    const char* name;
    const char* package;
    Endpoint first;
    Endpoint second;
    const char* status;
    const std::string& detail;
    int exitCode;
  };
  using enum Endpoint;
  using namespace testing::expected;
  const Case cases[] = {
      // Decided before any request.
      {"no_record", "no_record", ganache, ganache, "absent", kNoDateStamp, 0},
      {"record_without_tx", "no_tx", ganache, ganache, "absent", kNoDateStamp, 0},
      {"tx_not_hex", "non_hex_tx", ganache, ganache, "absent", kNoDateStamp, 0},
      {"manifest_hash_not_hex", "bad_manifest_hash", ganache, ganache, "absent", kNoRecordToCompare,
       0},
      {"no_tx_comes_before_bad_manifest_hash", "no_tx_bad_manifest_hash", ganache, ganache,
       "absent", kNoDateStamp, 0},
      // Verdicts from the chain; the first verdict ends the lookup.
      {"mismatch", "other_manifest", ganache, ganache, "failed", kDateStampMismatch, 1},
      {"mismatch_first_then_refusing", "other_manifest", ganache, refusing, "failed",
       kDateStampMismatch, 1},
      {"pending", "pending", ganache, ganache, "failed", kDateStampPending, 1},
      {"confirmed", "stamped", ganache, ganache, "confirmed", kDateStampConfirmed, 0},
      {"refusing_then_confirmed", "stamped", refusing, ganache, "confirmed", kDateStampConfirmed,
       0},
      {"http_501_then_confirmed", "stamped", http501, ganache, "confirmed", kDateStampConfirmed, 0},
      // No verdict: a failed attempt anywhere outweighs a transaction not found.
      {"both_refusing", "stamped", refusing, refusing, "unchecked", kUnreachable, 0},
      {"both_http_501", "stamped", http501, http501, "unchecked", kUnreachable, 0},
      {"another_function", "other_function", ganache, ganache, "unchecked", kUnreachable, 0},
      {"http_501_then_not_found", "unknown_tx", http501, ganache, "unchecked", kUnreachable, 0},
      {"not_found_then_refusing", "unknown_tx", ganache, refusing, "unchecked", kUnreachable, 0},
      {"not_found", "unknown_tx", ganache, ganache, "unchecked", kNotFound, 0},
  };
  const std::string key = recipe().key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::VerifierEnd run =
        _verifier->run({{"--json", "--key", key, "--date-stamp", "--endpoint", urlOf(c.first),
                         "--endpoint", urlOf(c.second), packagePath(c.package).string()}});
    nlohmann::json report;
    ASSERT_NO_THROW(report = nlohmann::json::parse(run.out)) << run.out << run.err;
    ASSERT_TRUE(report.at("error").is_null()) << run.out;
    const auto& checks = report.at("checks");
    ASSERT_EQ(checks.size(), 3u) << run.out;
    // The two local lines, so that the exit code speaks for the third.
    EXPECT_EQ(checks.at(0).at("status"), "confirmed") << run.out;
    EXPECT_EQ(checks.at(1).at("status"), "absent") << run.out;
    const auto& stamp = checks.at(2);
    EXPECT_EQ(stamp.at("label"), expected::kDateStampLabel);
    EXPECT_EQ(stamp.at("status"), c.status);
    EXPECT_EQ(stamp.at("detail"), c.detail);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  }
}

// --block-time adds "date_stamp" and one request after a confirmed stamp; a
// run without it prints no such member. Ganache reports its own block and
// time for the stamp, which the verifier must give back.
TEST_F(DateStampCliTest, BlockTimeAddsTheStampsBlockOnlyWhenAsked) {
  const auto& chain = *_ganache->chain();
  const std::string key = recipe().key;
  const auto runJson = [&](std::vector<std::string> args) {
    std::vector<std::string> all{"--json", "--key", key};
    all.insert(all.end(), args.begin(), args.end());
    const testing::VerifierEnd run = _verifier->run({all});
    nlohmann::json report;
    EXPECT_NO_THROW(report = nlohmann::json::parse(run.out)) << run.out << run.err;
    return std::pair(run, report);
  };
  const std::string stamped = packagePath("stamped").string();

  const auto [confirmed, withBlock] = runJson({"--block-time", "--endpoint", chain.url, stamped});
  EXPECT_EQ(confirmed.exitCode, 0) << confirmed.err;
  EXPECT_EQ(confirmed.err, "");
  EXPECT_EQ(withBlock.at("checks").at(2).at("status"), "confirmed") << "implies --date-stamp";
  EXPECT_EQ(withBlock.at("date_stamp"),
            nlohmann::json({{"block_number", chain.blockNumber},
                            {"block_time", viewer::utcIsoText(chain.blockTimestamp)},
                            {"note", nullptr}}));

  // Not confirmed: no block to tell of.
  const auto [pending, withoutBlock] =
      runJson({"--block-time", "--endpoint", chain.url, packagePath("pending").string()});
  EXPECT_TRUE(withoutBlock.at("date_stamp").is_null()) << pending.out;

  // Without the option, the object has exactly the members it always had.
  const auto [plain, plainReport] = runJson({"--date-stamp", "--endpoint", chain.url, stamped});
  std::vector<std::string> members;
  for (const auto& member : plainReport.items()) {
    members.push_back(member.key());
  }
  EXPECT_EQ(members,
            (std::vector<std::string>{"attest", "checks", "error", "media", "package", "preview"}));

  // The readable report says it in words under the third line.
  const testing::VerifierEnd text =
      _verifier->run({{"--key", key, "--block-time", "--endpoint", chain.url, stamped}});
  EXPECT_NE(
      text.out.find("Date stamp (Polygon) \u2014 confirmed. " + expected::kDateStampConfirmed +
                    "\nStamped in block " + viewer::groupedNumber(chain.blockNumber) + " on " +
                    viewer::utcText(chain.blockTimestamp) + ".\n"),
      std::string::npos)
      << text.out;
}

// A report file tells when the stamp was made, as the readable output does,
// and its JSON carries the same "date_stamp" as the verifier's.
TEST_F(DateStampCliTest, AReportTellsWhenTheStampWasMade) {
  const auto& chain = *_ganache->chain();
  const std::string stamped = packagePath("stamped").string();
  const std::filesystem::path pdf = *_dir / "stamped-report.pdf";
  const std::filesystem::path json = *_dir / "stamped-report.json";
  const std::vector<std::string> common{"--key", recipe().key, "--block-time", "--endpoint",
                                        chain.url};
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--json", "--report", json.string(), stamped});
  const testing::VerifierEnd run = _verifier->run({args});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(testing::readText(json)).at("date_stamp"),
            nlohmann::json::parse(run.out).at("date_stamp"));

  args = common;
  args.insert(args.end(), {"--report", pdf.string(), stamped});
  ASSERT_EQ(_verifier->run({args}).exitCode, 0);
  const testing::ProgramResult text =
      testing::runProgram("/usr/bin/pdftotext", {pdf.string(), "-"});
  const std::string shown = std::regex_replace(text.out, std::regex("\\s+"), " ");
  EXPECT_NE(shown.find("Stamped in block " + viewer::groupedNumber(chain.blockNumber) + " on " +
                       viewer::utcText(chain.blockTimestamp)),
            std::string::npos)
      << shown;
}

// A block that cannot be fetched leaves the verdict and the exit code as they
// are, with one warning line; its note is in the JSON.
TEST_F(DateStampCliTest, ABlockThatCannotBeFetchedIsOneWarning) {
  const auto& chain = *_ganache->chain();
  const std::string transaction =
      R"({"jsonrpc":"2.0","id":1,"result":{"blockNumber":"0x2a","hash":")" + chain.txHash +
      R"(","input":"0xcbef362f)" + _stampedHash + R"("}})";
  testing::JsonRpcServer server(
      {testing::ScriptedReply::json(transaction), testing::ScriptedReply::httpStatus(503)});
  const testing::VerifierEnd run =
      _verifier->run({{"--json", "--key", recipe().key, "--block-time", "--endpoint", server.url(),
                       packagePath("stamped").string()}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string note = expected::kBlockNotFetched + expected::kBlockHttpError;
  EXPECT_EQ(run.err, "warning: " + note + "\n");
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report.at("checks").at(2).at("status"), "confirmed");
  EXPECT_EQ(report.at("date_stamp"),
            nlohmann::json({{"block_number", 42}, {"block_time", nullptr}, {"note", note}}));
  EXPECT_EQ(server.requestCount(), 2U);
}

// The HTTP library is opened for the first date-stamp request and never
// before: a run that sends no request does not load it (the dynamic loader's
// own log of the files it maps tells).
TEST_F(DateStampCliTest, OpensTheHttpLibraryOnlyForARequest) {
  struct Case {
    const char* name;
    const char* package;
    bool dateStamp;
    bool loadsLibcurl;
  };
  const Case cases[] = {
      {"unlock_only", "stamped", false, false},
      {"decided_before_any_request", "no_record", true, false},
      {"request_sent", "stamped", true, true},
  };
  const std::string key = recipe().key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path log = *_dir / (std::string("loader-") + c.name);
    testing::VerifierLaunch launch;
    launch.args = {"--json", "--key", key};
    if (c.dateStamp) {
      launch.args.insert(launch.args.end(),
                         {"--date-stamp", "--endpoint", urlOf(Endpoint::refusing)});
    }
    launch.args.push_back(packagePath(c.package).string());
    // The loader writes its log to <LD_DEBUG_OUTPUT>.<pid>.
    launch.environment = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", log.string()}};
    const testing::VerifierEnd run = _verifier->run(launch);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string loaded;
    for (const auto& entry : std::filesystem::directory_iterator(log.parent_path())) {
      if (entry.path().filename().string().starts_with(log.filename().string() + ".")) {
        loaded += testing::readText(entry.path());
      }
    }
    ASSERT_NE(loaded.find("file=libcrypto.so"), std::string::npos) << "no loader log";
    EXPECT_EQ(loaded.find("file=libcurl.so") != std::string::npos, c.loadsLibcurl);
  }
}

}  // namespace
}  // namespace sigilmark::cli
