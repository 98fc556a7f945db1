// The date-stamp lookup against a real Ethereum node: ganache on 127.0.0.1,
// started by scripts/ganache/notarize.mjs with a notarize(bytes32) transaction
// already mined. Ganache's chain is not Polygon, but the lookup reads only the
// transaction, so the same JSON-RPC answers are exercised end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/proof/proof_manifest.h"
#include "support/expected_lines.h"
#include "support/ganache_helper.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "viewer/public_record_lookup.h"

namespace sigilmark::viewer {
namespace {

namespace expected = testing::expected;

using namespace std::chrono_literals;

const std::string kManifest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kOtherManifest =
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
// One chain serves every test of the suite: starting ganache takes seconds.
class GanacheEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    helper_ = new testing::GanacheHelper(kManifest);
    if (const auto& chain = helper_->chain()) {
      url_ = chain->url;
      txHash_ = chain->txHash;
      otherTxHash_ = chain->otherTxHash;
    }
  }

  static void TearDownTestSuite() {
    delete helper_;
    helper_ = nullptr;
  }

  void SetUp() override {
    if (!helper_->skipReason().empty()) {
      GTEST_SKIP() << helper_->skipReason();
    }
    ASSERT_TRUE(helper_->failure().empty()) << helper_->failure();
  }

  static PublicRecordLookup lookup() {
    Settings settings = Settings::defaults();
    settings.polygonEndpoints = {url_};
    settings.requestTimeout = 20s;
    return PublicRecordLookup(settings);
  }

  static inline testing::GanacheHelper* helper_ = nullptr;
  static inline std::string url_;
  static inline std::string txHash_;
  static inline std::string otherTxHash_;
};

TEST_F(GanacheEndToEndTest, ConfirmsTheNotarizedManifestHash) {
  const ProofCheckResult result = lookup().check(txHash_, kManifest);
  EXPECT_EQ(result.label, "Date stamp (Polygon)");
  EXPECT_EQ(result.status, CheckStatus::confirmed);
  EXPECT_EQ(result.detail, expected::kDateStampConfirmed);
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
      {"another_manifest", txHash_, kOtherManifest, "failed", expected::kDateStampMismatch},
      {"transaction_hash_in_capitals", "0X" + txHash_.substr(2), "0x" + kManifest, "confirmed",
       expected::kDateStampConfirmed},
      {"another_function", otherTxHash_, kManifest, "unchecked", expected::kUnreachable},
      {"unknown_transaction", "0x" + std::string(64, 'e'), kManifest, "unchecked",
       expected::kNotFound},
  };
  const PublicRecordLookup chain = lookup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProofCheckResult result = chain.check(c.tx, c.manifest);
    EXPECT_EQ(toString(result.status), c.status);
    EXPECT_EQ(result.detail, c.detail);
  }
}

// The whole road: a package whose record names the ganache transaction,
// unlocked and date-stamped by the command-line verifier.
TEST_F(GanacheEndToEndTest, TheVerifierConfirmsAPackagesDateStamp) {
  testing::PackageRecipe spec;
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
  // A version 2 meta is stored canonically: members whose value is null are
  // left out, or the unlock fails and only the date-stamp line is left.
  spec.proof = record.toJson();
  for (auto member = spec.proof->begin(); member != spec.proof->end();) {
    member = member->is_null() ? spec.proof->erase(member) : std::next(member);
  }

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
  EXPECT_TRUE(report.at("error").is_null()) << run.out;
  EXPECT_EQ(report.at("checks").at(0).at("status"), "confirmed") << run.out;
  const auto& stamp = report.at("checks").at(2);
  EXPECT_EQ(stamp.at("label"), "Date stamp (Polygon)");
  EXPECT_EQ(stamp.at("status"), "confirmed") << run.out;
  EXPECT_EQ(stamp.at("detail"), expected::kDateStampConfirmed);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
}  // namespace sigilmark::viewer
