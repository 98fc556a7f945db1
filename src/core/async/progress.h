// Progress reporting and cancellation for long work (key derivation, the
// chunk loop, whole-payload decryption and hashing, copying saved media).
//
// The long loops call `Progress::step` between units of work. It forwards the
// figures to the observer (which may run on a worker thread: observers must be
// thread-safe and cheap) and throws CancelledError once cancellation was
// requested, so the loop unwinds through its normal clean-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/errors.h"

namespace sigilmark {

// Which piece of long work a progress figure belongs to.
enum class ProgressStage : std::uint8_t { deriveKey, decrypt, verify, copy };

// A cancel flag shared between the owner of an operation and the worker
// running it. Copies share the same flag.
class CancelToken {
 public:
  CancelToken() : _flag(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const noexcept { _flag->store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return _flag->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<bool>> _flag;
};

// What long work is given: where to report and when to stop. A default value
// reports nowhere and never cancels.
struct Progress {
  std::function<void(ProgressStage stage, std::uint64_t done, std::uint64_t total)> report;
  CancelToken cancel;

  // Reports done/total, then throws CancelledError when cancellation was asked for.
  void step(ProgressStage stage, std::uint64_t done, std::uint64_t total) const {
    if (report) {
      report(stage, done, total);
    }
    throwIfCancelled();
  }
  void throwIfCancelled() const {
    if (cancel.cancelled()) {
      throw CancelledError();
    }
  }
};

}  // namespace sigilmark
