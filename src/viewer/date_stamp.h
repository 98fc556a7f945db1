// When a confirmed date stamp was made: the block that holds the record's
// transaction and that block's time, as the endpoint that confirmed the stamp
// gives them, with a note when something about them does not hold.
//
// Also the strict readers the lookup uses on these answers (JSON-RPC hex
// quantities, a record's "captured_at") and the ways the window and the
// verifier write a block and its time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sigilmark::viewer {

// The latest block time that is accepted and shown: 9999-12-31 23:59:59 UTC.
inline constexpr std::int64_t kLatestBlockTime = 253402300799;

struct DateStamp {
  // The transaction's block; none when the endpoint's "blockNumber" was no
  // hex quantity (the stamp still counts as in a block).
  std::optional<std::int64_t> blockNumber;
  // The block's time, seconds since 1970-01-01 00:00 UTC; none when it could
  // not be had or the block does not list the transaction.
  std::optional<std::int64_t> blockTime;
  // One sentence when something did not hold or could not be fetched.
  std::optional<std::string> note;
  // True when the note says why the block could not be fetched (the verifier
  // then also warns on its standard error).
  bool fetchFailed = false;

  bool operator==(const DateStamp&) const = default;
};

// A JSON-RPC QUANTITY: "0x" then 1 to 16 hex digits of either case without
// leading zeros ("0x0" is zero), at most 2^63 - 1. None for anything else.
std::optional<std::int64_t> parseHexQuantity(std::string_view text) noexcept;
// "0x" and the lower-case hex digits of `value` (at least 0), as a QUANTITY.
std::string hexQuantity(std::int64_t value);

// The earliest moment, in seconds since the epoch, that a "captured_at" text
// can stand for: its own zone when it names one, otherwise the earliest zone
// in use (UTC+14), and 00:00 for a date alone; fractions of a second are
// dropped. None when the text does not have the form or names an impossible
// date or time (month 13, 30 February, hour 25).
std::optional<std::int64_t> earliestCaptureTime(std::string_view capturedAt) noexcept;

// "54,321,987": a count with thousands separators.
std::string groupedNumber(std::uint64_t value);
// "2026-03-04 12:00:05 UTC".
std::string utcText(std::int64_t seconds);
// "2026-03-04T12:00:05Z".
std::string utcIsoText(std::int64_t seconds);

// The sentence under the third line: "Stamped in block 54,321,987 on
// 2026-03-04 12:00:05 UTC", "Stamped in block 54,321,987" without a time,
// and none without a block number.
std::optional<std::string> stampedSentence(const DateStamp& stamp);

}  // namespace sigilmark::viewer
