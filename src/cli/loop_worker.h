// The verifier's worker: each job runs on a thread of its own, and its
// completion and every posted task come back to the thread that waits in
// waitOnce (the session's owner thread). A recorded signal wakes that
// thread, so it can cancel the running operation at once instead of
// waiting for the job to reach a progress step.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/async/worker.h"

namespace sigilmark::cli {

class LoopWorker final : public Worker {
 public:
  LoopWorker();
  // Waits for every job thread to have ended.
  ~LoopWorker() override;
  LoopWorker(const LoopWorker&) = delete;
  LoopWorker& operator=(const LoopWorker&) = delete;

  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override;
  void post(std::function<void()> task) override;

  // Runs the posted tasks on the calling thread. Returns once at least one
  // ran, after `limit`, or, with `wakeOnSignal`, once a signal is recorded.
  void waitOnce(std::chrono::milliseconds limit, bool wakeOnSignal);

  // True when no job is running.
  bool idle() const noexcept { return _running.load() == 0; }

 private:
  std::mutex _mutex;
  std::deque<std::function<void()>> _tasks;
  // The job threads not joined yet, by job number. A job's thread is joined
  // when its completion runs, and any left when the worker goes: a thread
  // whose job is done still tears down its thread-local state (OpenSSL's
  // among it), and the process must not run its exit handlers, which free
  // the same libraries' global state, while that is under way. A verifier
  // that ends with _exit (a second signal, a job that did not wind down)
  // skips this. Used on the owner thread only.
  std::map<std::uint64_t, std::thread> _threads;
  std::uint64_t _nextJob = 0;
  std::atomic<int> _running{0};
  int _wakeRead = -1;
  int _wakeWrite = -1;
};

}  // namespace sigilmark::cli
