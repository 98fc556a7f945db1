// The verifier's worker: each job runs on a thread of its own, and its
// completion and every posted task come back to the thread that waits in
// waitOnce (the session's owner thread). A recorded signal wakes that
// thread, so it can cancel the running operation at once instead of
// waiting for the job to reach a progress step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/async/worker.h"

namespace sigilmark::cli {

class LoopWorker final : public Worker {
 public:
  LoopWorker();
  // Waits for the job threads that are still running.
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
  // Job threads are detached and counted instead of joined, so that a
  // thread that has ended is not held until the worker goes: the verifier
  // may end with _exit (a second signal, a job that did not wind down) while
  // it owns the worker. Guarded by _mutex.
  std::condition_variable _threadEnded;
  int _threads = 0;
  std::atomic<int> _running{0};
  int _wakeRead = -1;
  int _wakeWrite = -1;
};

}  // namespace sigilmark::cli
