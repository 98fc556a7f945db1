// The local chain of the date-stamp end-to-end tests: ganache on 127.0.0.1,
// started by scripts/ganache/notarize.mjs with a notarize(bytes32) call of
// the given manifest hash already mined, one mined call of another function,
// and on request one more notarize call of the same hash that stays pending.
//
// Starting ganache takes seconds, so a suite starts one helper for all its
// tests. A machine without node or ganache skips those tests; any other fault
// of the helper fails them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/helper_process.h"

namespace sigilmark::testing {

struct GanacheChain {
  std::string url;          // "http://127.0.0.1:PORT"
  std::string txHash;       // notarize(manifest), mined
  std::string otherTxHash;  // another function with the manifest as argument, mined
  std::optional<std::string> pendingTxHash;  // notarize(manifest), never mined
  std::int64_t blockNumber = 0;              // the block that holds txHash
  std::int64_t blockTimestamp = 0;           // its time, seconds since the epoch
};

class GanacheHelper {
 public:
  // Starts the helper and waits (at most `limit`) for its chain.
  explicit GanacheHelper(const std::string& manifestHash, bool withPending = false,
                         std::chrono::milliseconds limit = std::chrono::seconds(90));

  // Exactly one of chain(), a non-empty skipReason() and a non-empty failure()
  // is set once the constructor returns.
  const std::optional<GanacheChain>& chain() const { return _chain; }
  const std::string& skipReason() const { return _skipReason; }
  const std::string& failure() const { return _failure; }

 private:
  // Held open while the chain is in use; its destruction stops ganache.
  std::unique_ptr<HelperProcess> _process;
  std::optional<GanacheChain> _chain;
  std::string _skipReason;
  std::string _failure;
};

}  // namespace sigilmark::testing
