// The date-stamp lookup against a real Ethereum node: ganache on 127.0.0.1,
// started by scripts/ganache/notarize.mjs with a notarize(bytes32) transaction
// already mined. Ganache's chain is not Polygon, but the lookup reads only the
// transaction, so the same JSON-RPC answers are exercised end to end. The
// command-line verifier meets the same node in tests/cli/date_stamp_cli_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_lines.h"
#include "support/ganache_helper.h"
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
    _helper = new testing::GanacheHelper(kManifest);
    if (const auto& chain = _helper->chain()) {
      _url = chain->url;
      _txHash = chain->txHash;
      _otherTxHash = chain->otherTxHash;
      _blockNumber = chain->blockNumber;
      _blockTimestamp = chain->blockTimestamp;
    }
  }

  static void TearDownTestSuite() {
    delete _helper;
    _helper = nullptr;
  }

  void SetUp() override {
    if (!_helper->skipReason().empty()) {
      GTEST_SKIP() << _helper->skipReason();
    }
    ASSERT_TRUE(_helper->failure().empty()) << _helper->failure();
  }

  static PublicRecordLookup lookup() {
    Settings settings = Settings::defaults();
    settings.polygonEndpoints = {_url};
    settings.requestTimeout = 20s;
    return PublicRecordLookup(settings);
  }

  static inline testing::GanacheHelper* _helper = nullptr;
  static inline std::string _url;
  static inline std::string _txHash;
  static inline std::string _otherTxHash;
  static inline std::int64_t _blockNumber = 0;
  static inline std::int64_t _blockTimestamp = 0;
};

TEST_F(GanacheEndToEndTest, ReadsEveryAnswerOfARealNode) {
  struct Case {
    const char* name;
    std::string tx;
    std::string manifest;
    CheckStatus status;
    std::string detail;
  };
  using enum CheckStatus;
  const std::vector<Case> cases = {
      {"notarized_manifest", _txHash, kManifest, confirmed, expected::kDateStampConfirmed},
      {"another_manifest", _txHash, kOtherManifest, failed, expected::kDateStampMismatch},
      {"transaction_hash_in_capitals", "0X" + _txHash.substr(2), "0x" + kManifest, confirmed,
       expected::kDateStampConfirmed},
      {"another_function", _otherTxHash, kManifest, unchecked, expected::kUnreachable},
      {"unknown_transaction", "0x" + std::string(64, 'e'), kManifest, unchecked,
       expected::kNotFound},
  };
  const PublicRecordLookup chain = lookup();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProofCheckResult result = chain.check(c.tx, c.manifest);
    EXPECT_EQ(result.label, expected::kDateStampLabel);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.detail, c.detail);
  }
}

// Ganache mines each transaction into a block of its own at the time it
// arrives; the helper reports that block and its time as ganache gives them.
TEST_F(GanacheEndToEndTest, ReadsTheBlockTimeOfARealNode) {
  ASSERT_GT(_blockNumber, 0);
  const PublicRecordLookup chain = lookup();
  const struct {
    const char* name;
    std::string capturedAt;
    std::optional<std::string> note;
  } cases[] = {
      {"captured_before", utcIsoText(_blockTimestamp - 60), std::nullopt},
      {"captured_the_same_second", utcIsoText(_blockTimestamp), std::nullopt},
      {"captured_after", utcIsoText(_blockTimestamp + 1), expected::kCapturedAfterStamp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DateStampCheck result = chain.checkWithBlockTime(_txHash, kManifest, c.capturedAt, {});
    EXPECT_EQ(result.line.status, CheckStatus::confirmed);
    ASSERT_TRUE(result.stamp);
    EXPECT_EQ(result.stamp->blockNumber, _blockNumber);
    EXPECT_EQ(result.stamp->blockTime, _blockTimestamp);
    EXPECT_EQ(result.stamp->note, c.note);
  }
  // A stamp that is not confirmed is not followed to a block.
  EXPECT_EQ(chain.checkWithBlockTime(_txHash, kOtherManifest, std::nullopt, {}).stamp,
            std::nullopt);
}

}  // namespace
}  // namespace sigilmark::viewer
