// The date-stamp check: is the signed record's manifest hash the argument of
// the Polygon transaction the record names?
//
// `PublicRecordLookup::check` asks at most two JSON-RPC endpoints, one after
// the other, for that one transaction and turns whatever happens into a
// "Date stamp (Polygon)" line; it never throws. Only the transaction hash
// leaves the machine: the request is exactly
//   {"jsonrpc":"2.0","id":1,"method":"eth_getTransactionByHash","params":["0x<64 hex>"]}
// with the hash in lower case. The second endpoint is asked only when the
// first gave no verdict; a mismatch or a match from the first ends the lookup.
// Each attempt is bounded by the settings' request time-out (12 s by default)
// and reads at most 4 MiB of answer. A lookup given a cancel token stops
// promptly once it is cancelled: the request under way is aborted and no
// further endpoint is asked.
//
// `checkWithBlockTime` does the same and, after a "confirmed" verdict only,
// asks the endpoint that confirmed it for the transaction's block:
//   {"jsonrpc":"2.0","id":1,"method":"eth_getBlockByNumber","params":["0x<block>",false]}
// Only the block number is sent, written anew from its parsed value. The
// answer is read strictly (hex quantities, the asked block's number, a list
// of transaction hashes that holds the asked one, the transaction's own hash
// equal to it); whatever does not hold gives no block time and a note, and
// never changes the line. The block request follows the same time-out, size
// and cancel rules as the first.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/async/progress.h"
#include "viewer/date_stamp.h"
#include "viewer/http_client.h"
#include "viewer/proof_checks.h"
#include "viewer/settings.h"

namespace sigilmark::viewer {

// The date-stamp line, and the block that holds the stamp when it is confirmed.
struct DateStampCheck {
  ProofCheckResult line;
  std::optional<DateStamp> stamp;  // set exactly when `line` is confirmed

  bool operator==(const DateStampCheck&) const = default;
};

class PublicRecordLookup {
 public:
  // `transport` defaults to libcurl.
  explicit PublicRecordLookup(Settings settings = Settings::fromEnvironment(),
                              std::shared_ptr<HttpTransport> transport = nullptr);

  // Blocking: callers run it on a worker. `txHash` is the record's
  // "chain_tx_hash" and `manifestHash` its "manifest_hash" (none for both when
  // the package has no record). Never throws.
  ProofCheckResult check(const std::optional<std::string>& txHash,
                         const std::optional<std::string>& manifestHash) const noexcept;
  // The same, stopped by `cancel`: raises CancelledError once it is
  // cancelled, and nothing else.
  ProofCheckResult check(const std::optional<std::string>& txHash,
                         const std::optional<std::string>& manifestHash,
                         const CancelToken& cancel) const;

  // `check`, then the block of a confirmed stamp and its time. `capturedAt` is
  // the record's "captured_at" (none without a record); a block time before
  // the earliest moment it can stand for is noted. Raises CancelledError once
  // cancelled, and nothing else.
  DateStampCheck checkWithBlockTime(const std::optional<std::string>& txHash,
                                    const std::optional<std::string>& manifestHash,
                                    const std::optional<std::string>& capturedAt,
                                    const CancelToken& cancel) const;

  // "0x" + the lower-case hex of the first 4 bytes of keccak256("notarize(bytes32)"):
  // "0xcbef362f". Computed once.
  static std::string selectorHex();

  const Settings& settings() const noexcept { return _settings; }

 private:
  // The verdict, and for a confirmed one where it came from.
  struct Verdict {
    ProofCheckResult line;
    std::size_t endpoint = 0;         // index of the endpoint that confirmed
    std::string txHash = {};          // "0x" + 64 lower-case hex digits
    nlohmann::json transaction = {};  // the endpoint's transaction object
  };
  Verdict _lookUp(const std::optional<std::string>& txHash,
                  const std::optional<std::string>& manifestHash, const CancelToken& cancel) const;
  // The block of a confirmed verdict, from the endpoint that confirmed it.
  DateStamp _blockStamp(const Verdict& verdict, const std::optional<std::string>& capturedAt,
                        const CancelToken& cancel) const;
  // POSTs `body` to `endpoint`. Returns the answer when it is a JSON object,
  // none for any other JSON value; raises on time-out, transport failure, an
  // HTTP status outside 200..299 or a body that is not JSON.
  std::optional<nlohmann::json> _post(const std::string& endpoint, const std::string& body,
                                      const CancelToken& cancel) const;
  // The notarised hash ("0x" + 64 lower-case hex) from a transaction's input;
  // raises FormatError when the input is too short or calls another function.
  static std::string _decodeNotarize(std::string_view input);

  Settings _settings;
  std::shared_ptr<HttpTransport> _transport;
};

}  // namespace sigilmark::viewer
