// Workers for tests of code that hands its heavy work to a Worker (the viewer
// session and what the window builds on it).
//
//   - HeldWorker keeps every job until the test releases it, so the states
//     in between ("busy", disabled controls) can be looked at. Released jobs
//     and their continuations run on the releasing (owner) thread.
//   - ThreadedWorker runs each job on a thread of its own and queues the
//     continuations and posted tasks for the owner thread, which drains the
//     queue, as the window's event loop does. It can also drop continuations,
//     as a Qt worker does once its context object is gone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/async/worker.h"

namespace sigilmark::testing {

class HeldWorker final : public Worker {
 public:
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override;
  // Posted tasks run at once: the test is the owner thread.
  void post(std::function<void()> task) override { task(); }

  // Jobs waiting to be released.
  std::size_t held() const noexcept { return _held.size(); }
  // Runs the oldest held job and its continuation; false when none is held.
  bool releaseOne();
  // Runs held jobs, including those submitted meanwhile, until none is left.
  void releaseAll();
  // Forgets every held job and its continuation without running them.
  void dropAll() { _held.clear(); }

 private:
  std::deque<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> _held;
};

class ThreadedWorker final : public Worker {
 public:
  enum class Continuations : std::uint8_t { deliver, drop };
  explicit ThreadedWorker(Continuations continuations = Continuations::deliver)
      : _continuations(continuations) {}
  // Waits for every job thread.
  ~ThreadedWorker() override;
  ThreadedWorker(const ThreadedWorker&) = delete;
  ThreadedWorker& operator=(const ThreadedWorker&) = delete;

  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override;
  void post(std::function<void()> task) override;

  // From now on, continuations and posted tasks are dropped (or delivered).
  void setContinuations(Continuations continuations);

  // Owner thread: runs queued tasks until `finished` holds; false when it did
  // not hold within `limit` (a hung operation fails its test, not the run).
  bool pumpUntil(const std::function<bool()>& finished,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Owner thread: runs the tasks queued now and returns how many ran.
  std::size_t drain();
  // Any thread: waits until no job is running; false after `limit`.
  bool waitForJobs(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Jobs running now.
  std::size_t running() const;

 private:
  Continuations _continuations;
  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::deque<std::function<void()>> _queue;
  std::vector<std::thread> _threads;
  std::size_t _running = 0;
};

// Runs `start(done)` and gives the failure that `done` received. For inline
// and held workers the completion arrives within the call; a missing one
// fails the test.
template <typename Start>
std::exception_ptr awaitInline(Start start) {
  bool finished = false;
  std::exception_ptr failure;
  start([&](std::exception_ptr error) {
    finished = true;
    failure = error;
  });
  if (!finished) {
    ADD_FAILURE() << "an inline operation completes within the call";
  }
  return failure;
}

// The same for a threaded worker: drains its queue until the completion came.
template <typename Start>
std::exception_ptr awaitThreaded(ThreadedWorker& worker, Start start) {
  bool finished = false;
  std::exception_ptr failure;
  start([&](std::exception_ptr error) {
    finished = true;
    failure = error;
  });
  if (!worker.pumpUntil([&] { return finished; })) {
    ADD_FAILURE() << "the operation did not complete";
  }
  return failure;
}

}  // namespace sigilmark::testing
