/*
 * Two workers that let a test decide when continuations run. HeldWorker queues jobs and runs them
 * on the releasing thread. ThreadedWorker runs each job on its own thread, which posts the
 * continuation to a queue that `pumpUntil` or `drain` empties; one mutex guards the queue, the
 * running count and the drop setting.
 */
#include "support/test_workers.h"

namespace sigilmark::testing {

void HeldWorker::run(std::function<void()> job, std::function<void(std::exception_ptr)> done) {
  _held.emplace_back(std::move(job), std::move(done));
}

bool HeldWorker::releaseOne() {
  if (_held.empty()) {
    return false;
  }
  auto [job, done] = std::move(_held.front());
  // Removed before it runs, because the job or its continuation may submit another.
  _held.pop_front();
  const std::exception_ptr error = failureOf(job);
  done(error);
  return true;
}

void HeldWorker::releaseAll() {
  while (releaseOne()) {
  }
}

ThreadedWorker::~ThreadedWorker() {
  for (std::thread& thread : _threads) {
    thread.join();
  }
}

void ThreadedWorker::run(std::function<void()> job, std::function<void(std::exception_ptr)> done) {
  {
    std::lock_guard lock(_mutex);
    // Counted before the thread starts, so `waitForJobs` called right after cannot miss the job.
    ++_running;
  }
  _threads.emplace_back([this, job = std::move(job), done = std::move(done)]() mutable {
    std::exception_ptr error = failureOf(job);
    // Destroys the job's captures before the continuation can run.
    job = nullptr;
    // Dropped continuations are destroyed here, on the job's thread, as a Qt
    // worker whose context object is gone would.
    post([done = std::move(done), error = std::move(error)] { done(error); });
    std::lock_guard lock(_mutex);
    // Lowered only after the post, so once no job is running every delivered continuation is
    // already queued.
    --_running;
    _changed.notify_all();
  });
}

void ThreadedWorker::post(std::function<void()> task) {
  std::unique_lock lock(_mutex);
  if (_continuations == Continuations::drop) {
    // The task is destroyed outside the lock, since destroying its captures may call back into
    // this worker.
    lock.unlock();
    task = nullptr;
    return;
  }
  _queue.push_back(std::move(task));
  _changed.notify_all();
}

void ThreadedWorker::setContinuations(Continuations continuations) {
  std::lock_guard lock(_mutex);
  _continuations = continuations;
}

bool ThreadedWorker::pumpUntil(const std::function<bool()>& finished,
                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!finished()) {
    std::function<void()> task;
    {
      std::unique_lock lock(_mutex);
      // A task already queued is taken even past the deadline; the limit only ends a wait on an
      // empty queue.
      if (!_changed.wait_until(lock, deadline, [this] { return !_queue.empty(); })) {
        return false;
      }
      task = std::move(_queue.front());
      _queue.pop_front();
    }
    task();
  }
  return true;
}

std::size_t ThreadedWorker::drain() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(_mutex);
    // Tasks posted while these run stay queued for the next call.
    tasks.swap(_queue);
  }
  for (auto& task : tasks) {
    task();
  }
  return tasks.size();
}

bool ThreadedWorker::waitForJobs(std::chrono::milliseconds limit) {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, limit, [this] { return _running == 0; });
}

std::size_t ThreadedWorker::running() const {
  std::lock_guard lock(_mutex);
  return _running;
}

}  // namespace sigilmark::testing
