// The block time of a confirmed date stamp: the strict readers and writers of
// date_stamp.h, and PublicRecordLookup::checkWithBlockTime against scripted
// loopback endpoints. The same lookup meets a real node in ganache_e2e_test.
//
// Expected epoch seconds were computed with Python's datetime, an
// implementation of the calendar independent of ours.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_lines.h"
#include "support/json_rpc_server.h"
#include "viewer/date_stamp.h"
#include "viewer/public_record_lookup.h"

namespace sigilmark::viewer {
namespace {

using namespace std::chrono_literals;
namespace expected = testing::expected;
using testing::JsonRpcServer;
using testing::ScriptedReply;

// The reader must take the whole text or nothing: "0x1g" and "0x1 " begin with a good quantity and
// still give no value, so a parser that stops at the first bad character would fail here. Zero may
// lead only as the sole digit. Case is free in the digits but not in the prefix. The upper bound
// sits between 0x7fffffffffffffff, which is read, and 0x8000000000000000, which is refused rather
// than wrapped to a negative number.
TEST(DateStampTest, HexQuantitiesAreReadStrictly) {
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0x0", 0},
      {"0x3a1f2c", 0x3a1f2c},
      {"0x3A1F2C", 0x3a1f2c},
      {"0x7fffffffffffffff", INT64_MAX},
      {"0x8000000000000000", std::nullopt},   // past a signed 64-bit integer
      {"0x10000000000000000", std::nullopt},  // 17 digits
      {"0x", std::nullopt},                   // no digits
      {"0x00", std::nullopt},                 // leading zero
      {"0x01", std::nullopt},                 // leading zero
      {"0X1", std::nullopt},                  // the prefix is "0x"
      {"3a1f2c", std::nullopt},               // no prefix
      {" 0x1", std::nullopt},                 // blanks
      {"0x1 ", std::nullopt},                 //
      {"0x1g", std::nullopt},                 // not hex
      {"-0x1", std::nullopt},                 //
  };
  // The input text is the trace, so a failure names its row, and EXPECT lets the remaining rows
  // run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseHexQuantity(c.text), c.value);
  }
  // The writer gives lowercase digits without padding, a form the reader above accepts.
  // BlockTimeTest compares a request body that holds a block number in this form, character by
  // character.
  EXPECT_EQ(hexQuantity(0), "0x0");
  EXPECT_EQ(hexQuantity(0x3a1f2c), "0x3a1f2c");
}

// A capture time without a zone is read as UTC+14, where a given wall-clock time comes round
// first. "2025-03-01T10:20" would be 1740824400 in UTC; less 14 hours (50400 s) it is 1740774000.
// A bare date starts from midnight, so 1740787200 becomes 1740736800. A stated offset is
// subtracted: 23:59:59-05:30 on 29 February 2024 is 05:29:59 UTC on 1 March.
TEST(DateStampTest, TheEarliestMomentACaptureTimeCanStandFor) {
  const struct {
    const char* capturedAt;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"2025-03-01T10:20:30Z", 1740824430},
      {"20250301T102030Z", 1740824430},
      {"+002025-03-01T10:20:30z", 1740824430},   // six-digit year
      {"2025-03-01T10:20:30.999Z", 1740824430},  // the fraction is dropped
      {"2025-03-01 10:20:30,5 +01:00", 1740820830},
      {"2025-03-01T10:20:30+0100", 1740820830},
      {"2024-02-29T23:59:59-05:30", 1709270999},
      {"2025-03-01T23:59:60Z", 1740873599},  // a leap second counts as :59
      // No zone: the earliest zone in use, UTC+14.
      {"2025-03-01T10:20", 1740774000},
      {"2025-03-01", 1740736800},
      // The form, but no moment.
      {"2025-02-29", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T10:60Z", std::nullopt},
      {"2025-03-01T10:20:30+24:00", std::nullopt},
      // Not the form.
      {"2025-03-01Z", std::nullopt},
      {"2025-03-01T10:20:30Z ", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  // The results are compared as optionals, so a refused text has to give an empty value; a zero
  // standing in for failure would not pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capturedAt);
    EXPECT_EQ(earliestCaptureTime(c.capturedAt), c.seconds);
  }
}

// Both time writers are given the same second so that their two layouts can be compared. The ISO
// form is also held at the ends of its range, the epoch and kLatestBlockTime, the last second with
// a four-digit year.
TEST(DateStampTest, WritesBlocksAndTimesForPeople) {
  EXPECT_EQ(utcText(1772625605), "2026-03-04 12:00:05 UTC");
  EXPECT_EQ(utcIsoText(1772625605), "2026-03-04T12:00:05Z");
  EXPECT_EQ(utcIsoText(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utcIsoText(kLatestBlockTime), "9999-12-31T23:59:59Z");
  // The separator counts from the right, so the first group may be shorter than three digits; 999
  // and 1000 lie on either side of the first comma.
  EXPECT_EQ(groupedNumber(54321987), "54,321,987");
  EXPECT_EQ(groupedNumber(999), "999");
  EXPECT_EQ(groupedNumber(1000), "1,000");
  EXPECT_EQ(groupedNumber(0), "0");
  // Report sizes use the whole unsigned range.
  EXPECT_EQ(groupedNumber(18446744073709551615U), "18,446,744,073,709,551,615");

  // The sentence loses detail in steps as fields are cleared: without a time it names only the
  // block, and without a block number there is no sentence at all. The resets build on each other,
  // so their order matters.
  DateStamp stamp{54321987, 1772625605, std::nullopt, false};
  EXPECT_EQ(stampedSentence(stamp), "Stamped in block 54,321,987 on 2026-03-04 12:00:05 UTC");
  stamp.blockTime.reset();
  EXPECT_EQ(stampedSentence(stamp), "Stamped in block 54,321,987");
  stamp.blockNumber.reset();
  EXPECT_EQ(stampedSentence(stamp), std::nullopt);
}

// ---- the lookup -------------------------------------------------------------

const std::string kTx = "0x5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
// Written without "0x", because transaction() joins it directly to the prefix of the input data.
const std::string kManifest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// Has the same length and form as kTx, so a case that uses it can fail only on the value and not
// on the shape of the hash.
const std::string kOtherTx = "0x" + std::string(64, 'b');
const std::string kBlock = "0x3a1f2c";
// The same number as kBlock, 3809068 in decimal; change the two together.
constexpr std::int64_t kBlockNumber = 0x3a1f2c;
constexpr std::int64_t kStampTime = 1772625605;  // 2026-03-04 12:00:05 UTC
// kStampTime in hex, as the scripted block carries it. The two must stay equal or the cases that
// expect a time will fail.
const std::string kStampTimeHex = "0x69a81ec5";
// Just over an hour ahead of the stamp, while kCapturedAfter is a single second past it, the
// smallest step that has to raise the note.
const std::string kCapturedBefore = "2026-03-04T11:00:00Z";
const std::string kCapturedAfter = "2026-03-04T12:00:06Z";

// A mined notarize call of kManifest whose own "hash" member is `hash`.
std::string transaction(const std::optional<std::string>& hash = kTx,
                        const std::string& blockNumber = "\"" + kBlock + "\"") {
  // blockNumber goes in as raw JSON, so the caller brings any quotes. That is how cases send a
  // bare number or null in its place.
  std::string result = R"({"jsonrpc":"2.0","id":1,"result":{"blockNumber":)" + blockNumber;
  if (hash) {
    // An empty optional leaves the member out altogether, which is a different answer from one
    // that names another hash.
    result += R"(,"hash":")" + *hash + "\"";
  }
  return result + R"(,"input":"0xcbef362f)" + kManifest + R"("}})";
}

// transactions and number are raw JSON, but the quotes around timestamp are added here. A
// timestamp argument of "1772625605" therefore reaches the lookup as a string of decimal digits,
// not as a JSON number.
std::string block(const std::string& transactions, const std::string& timestamp = kStampTimeHex,
                  const std::string& number = "\"" + kBlock + "\"") {
  return R"({"jsonrpc":"2.0","id":1,"result":{"hash":"0x)" + std::string(64, '7') +
         R"(","number":)" + number + R"(,"timestamp":)" + "\"" + timestamp +
         R"(","transactions":)" + transactions + "}}";
}

// Puts tx second, behind kOtherTx, so a lookup that compared only the first entry would miss it.
std::string listing(const std::string& tx) {
  return R"([")" + kOtherTx + R"(",")" + tx + R"("])";
}

// Every note built here starts with kBlockNotFetched, and the table test relies on that prefix to
// work out the expected fetchFailed.
std::string note(std::string_view reason) {
  return std::string(expected::kBlockNotFetched) + std::string(reason);
}

// Starts from the defaults and replaces just the endpoints and the time-out, so each test talks
// only to its loopback servers.
Settings settingsFor(std::vector<std::string> endpoints, std::chrono::milliseconds timeout = 5s) {
  Settings settings = Settings::defaults();
  settings.polygonEndpoints = std::move(endpoints);
  settings.requestTimeout = timeout;
  return settings;
}

// Each row scripts the replies in the order they are asked for: the transaction, then its block.
// The capture time is compared in whole seconds, so 12:00:05.9 still matches a stamp at 12:00:05.
// Without a zone, 02:00:05 on 5 March less 14 hours is exactly the stamp's second and raises no
// note; 02:00:06 is one second too late. The timestamp 0x3afff44180 is 253402300800, the first
// second of the year 10000.
TEST(BlockTimeTest, ReadsTheBlockOfAConfirmedStampStrictly) {
  const std::optional<std::int64_t> time = kStampTime;
  const std::optional<std::int64_t> none;
  // The last two members have defaults, so most rows stop at the note. Rows that end before the
  // block is asked for set requests to 1. The time-out row has to spell out 2 in order to reach
  // the timeout after it; its 1 s limit runs out well inside the 3 s delay.
  const struct Case {
    const char* name;
    std::vector<ScriptedReply> script;
    std::string capturedAt;
    std::optional<std::int64_t> blockTime;
    std::optional<std::string> note;
    std::size_t requests = 2;
    std::chrono::milliseconds timeout = 5s;
  } cases[] = {
      {"listed_after_the_capture",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx)))},
       kCapturedBefore,
       time,
       std::nullopt},
      {"listed_in_capitals",
       {ScriptedReply::json(transaction("0X" + std::string(kTx.substr(2)))),
        ScriptedReply::json(block(listing("0x5C504ED432CB51138BCF09AA5E8A410DD4A1E204EF84BFED1BE1"
                                          "6DFBA1B22060")))},
       kCapturedBefore,
       time,
       std::nullopt},
      {"captured_the_same_second",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx)))},
       "2026-03-04T12:00:05.9Z",
       time,
       std::nullopt},
      {"time_before_captured_at",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx)))},
       kCapturedAfter,
       time,
       std::string(expected::kCapturedAfterStamp)},
      // Without a zone the capture may have been as far east as UTC+14.
      {"before_a_capture_without_zone_within_14_hours",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx)))},
       "2026-03-05T02:00:05",
       time,
       std::nullopt},
      {"before_a_capture_without_zone_past_14_hours",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx)))},
       "2026-03-05T02:00:06",
       time,
       std::string(expected::kCapturedAfterStamp)},
      {"block_does_not_list_it",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kOtherTx)))},
       kCapturedBefore,
       none,
       std::string(expected::kBlockDoesNotListTransaction)},
      {"block_lists_nothing",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block("[]"))},
       kCapturedBefore,
       none,
       std::string(expected::kBlockDoesNotListTransaction)},
      // Checked before the block is asked for.
      {"transaction_names_another_hash",
       {ScriptedReply::json(transaction(kOtherTx))},
       kCapturedBefore,
       none,
       std::string(expected::kBlockDoesNotListTransaction),
       1},
      {"transaction_without_hash",
       {ScriptedReply::json(transaction(std::nullopt))},
       kCapturedBefore,
       none,
       std::string(expected::kBlockDoesNotListTransaction),
       1},
      {"block_number_with_leading_zero",
       {ScriptedReply::json(transaction(kTx, "\"0x03a1f2c\""))},
       kCapturedBefore,
       none,
       note(expected::kBlockNumberUnreadable),
       1},
      {"block_number_as_json_number",
       {ScriptedReply::json(transaction(kTx, "3809068"))},
       kCapturedBefore,
       none,
       note(expected::kBlockNumberUnreadable),
       1},
      // The block could not be had.
      {"block_missing",
       {ScriptedReply::json(transaction()),
        ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":null})")},
       kCapturedBefore,
       none,
       note(expected::kBlockMissing)},
      {"block_request_refused",
       {ScriptedReply::json(transaction()),
        ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"x"}})")},
       kCapturedBefore,
       none,
       note(expected::kBlockRpcError)},
      {"http_503",
       {ScriptedReply::json(transaction()), ScriptedReply::httpStatus(503, block(listing(kTx)))},
       kCapturedBefore,
       none,
       note(expected::kBlockHttpError)},
      {"connection_reset",
       {ScriptedReply::json(transaction()), ScriptedReply::resetConnection()},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreachable)},
      {"time_out",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx))).delayedBy(3s)},
       kCapturedBefore,
       none,
       note(expected::kBlockTimedOut),
       2,
       1s},
      {"not_json",
       {ScriptedReply::json(transaction()), ScriptedReply::json("<html>")},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"timestamp_without_digits",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx), "0x"))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"timestamp_in_decimal",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx), "1772625605"))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"timestamp_with_leading_zero",
       {ScriptedReply::json(transaction()),
        ScriptedReply::json(block(listing(kTx), "0x069a81ec5"))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"timestamp_past_year_9999",
       {ScriptedReply::json(transaction()),
        ScriptedReply::json(block(listing(kTx), "0x3afff44180"))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"another_block_answered",
       {ScriptedReply::json(transaction()),
        ScriptedReply::json(block(listing(kTx), kStampTimeHex, "\"0x3a1f2d\""))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"transactions_not_a_list",
       {ScriptedReply::json(transaction()), ScriptedReply::json(block("\"" + kTx + "\""))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
      {"transactions_as_objects",
       {ScriptedReply::json(transaction()),
        ScriptedReply::json(block(R"([{"hash":")" + kTx + R"("}])"))},
       kCapturedBefore,
       none,
       note(expected::kBlockUnreadable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row starts the script at its first reply and the request count at
    // zero.
    JsonRpcServer server(c.script);
    const PublicRecordLookup lookup(settingsFor({server.url()}, c.timeout));
    const DateStampCheck result = lookup.checkWithBlockTime(kTx, kManifest, c.capturedAt, {});

    // The same verdict is expected of every row, whatever becomes of the block request: trouble
    // with the block may add a note or leave out the time, but must not undo the confirmation.
    EXPECT_EQ(result.line.status, CheckStatus::confirmed) << "the verdict stands";
    EXPECT_EQ(result.line.detail, expected::kDateStampConfirmed);
    ASSERT_TRUE(result.stamp);
    // The block number comes from the transaction, so it stays on the stamp even when the block
    // can't be fetched or read. It is missing only where the number itself was unreadable.
    const bool numberRead = c.note != note(expected::kBlockNumberUnreadable);
    EXPECT_EQ(result.stamp->blockNumber, numberRead ? std::optional(kBlockNumber) : std::nullopt);
    EXPECT_EQ(result.stamp->blockTime, c.blockTime);
    EXPECT_EQ(result.stamp->note, c.note);
    // A row without a note expects false; otherwise the flag must agree with the prefix that
    // note() writes.
    EXPECT_EQ(result.stamp->fetchFailed,
              c.note && c.note->starts_with(std::string(expected::kBlockNotFetched)));
    // ASSERT, because the body check below indexes the second request and must not run if there
    // was none.
    ASSERT_EQ(server.requestCount(), c.requests);
    // The false in the request asks for transaction hashes instead of whole transaction objects,
    // which is why the row that answers with objects counts as unreadable.
    if (c.requests == 2) {
      // Only the block number goes out, written by us.
      EXPECT_EQ(
          server.requests()[1].body,
          R"({"jsonrpc":"2.0","id":1,"method":"eth_getBlockByNumber","params":["0x3a1f2c",false]})");
    }
  }
}

// Covers which endpoint gets the block request and which verdicts lead to one at all.
TEST(BlockTimeTest, OnlyAConfirmedStampIsFollowedToItsBlock) {
  // The first endpoint fails, the second confirms: the block is asked of the second.
  JsonRpcServer failing({ScriptedReply::httpStatus(503)});
  JsonRpcServer confirming(
      {ScriptedReply::json(transaction()), ScriptedReply::json(block(listing(kTx)))});
  // The order of the endpoints matters: the failing one has to come first for the lookup to move
  // on to the other.
  const PublicRecordLookup lookup(settingsFor({failing.url(), confirming.url()}));
  const DateStampCheck found = lookup.checkWithBlockTime(kTx, kManifest, kCapturedBefore, {});
  ASSERT_TRUE(found.stamp);
  EXPECT_EQ(found.stamp->blockTime, kStampTime);
  // Exact counts show that the failing endpoint is not tried again for the block, and that both
  // requests of the confirmed lookup went to the second one.
  EXPECT_EQ(failing.requestCount(), 1U);
  EXPECT_EQ(confirming.requestCount(), 2U);

  // A mismatch, a pending stamp, nothing found: no block request, no stamp.
  const struct {
    const char* name;
    std::string answer;
  } verdicts[] = {
      {"mismatch",
       R"({"result":{"blockNumber":"0x1","input":"0xcbef362f)" + std::string(64, '0') + R"("}})"},
      {"pending", transaction(kTx, "null")},
      {"not_found", R"({"result":null})"},
  };
  // Each server holds a single reply and must see a single request. The pending answer carries the
  // right hash and manifest, so its null block number alone keeps it from being confirmed.
  for (const auto& c : verdicts) {
    SCOPED_TRACE(c.name);
    JsonRpcServer server({ScriptedReply::json(c.answer)});
    const PublicRecordLookup single(settingsFor({server.url()}));
    const DateStampCheck result = single.checkWithBlockTime(kTx, kManifest, kCapturedBefore, {});
    EXPECT_NE(result.line.status, CheckStatus::confirmed);
    EXPECT_EQ(result.stamp, std::nullopt);
    EXPECT_EQ(server.requestCount(), 1U);
  }
}

// The reply is held back for 60 s and the lookup would wait 120 s, so neither the answer nor the
// time-out should come before the cancellation.
TEST(BlockTimeTest, ACancelledBlockRequestEndsTheLookup) {
  JsonRpcServer server({ScriptedReply::json(transaction()),
                        ScriptedReply::json(block(listing(kTx))).delayedBy(60s)});
  const PublicRecordLookup lookup(settingsFor({server.url()}, 120s));
  CancelToken cancel;
  // Cancels only once the server has counted the second request, so the cancellation falls in the
  // block request and not in the one for the transaction.
  std::thread user([&] {
    while (server.requestCount() < 2) {
      std::this_thread::sleep_for(5ms);
    }
    cancel.cancel();
  });
  // A cancelled lookup throws instead of returning the confirmed stamp with a note, unlike a block
  // request that fails. EXPECT is used so that control still reaches the join if nothing is
  // thrown.
  EXPECT_THROW(lookup.checkWithBlockTime(kTx, kManifest, kCapturedBefore, cancel), CancelledError);
  // The thread holds references to server and cancel, so it must end before they go out of scope;
  // destroying a std::thread that is still joinable would also terminate the program.
  user.join();
}

}  // namespace
}  // namespace sigilmark::viewer
