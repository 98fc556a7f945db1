#include "cli/loop_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/interrupt.h"

namespace sigilmark::cli {

LoopWorker::LoopWorker() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "could not make a pipe");
  }
  _wakeRead = ends[0];
  _wakeWrite = ends[1];
}

LoopWorker::~LoopWorker() {
  for (auto& [job, thread] : _threads) {
    thread.join();
  }
  ::close(_wakeRead);
  ::close(_wakeWrite);
}

void LoopWorker::run(std::function<void()> job, std::function<void(std::exception_ptr)> done) {
  const std::uint64_t number = _nextJob++;
  auto body = [this, number, job = std::move(job), done = std::move(done)]() mutable {
    interrupt::blockInThisThread();
    std::exception_ptr error = failureOf(job);
    // Nothing of the job stays on this thread once the owner has its
    // completion: what the job held is let go and it counts as ended first
    // (so that idle() holds when the completion arrives), and the failure
    // goes along with the completion instead of being shared with it.
    job = nullptr;
    --_running;
    post([this, number, done = std::move(done), error = std::move(error)]() mutable {
      // This thread has nothing left to do but end; wait for that.
      if (const auto ended = _threads.find(number); ended != _threads.end()) {
        ended->second.join();
        _threads.erase(ended);
      }
      done(error);
    });
  };
  // The entry first, so that no started thread is ever without one.
  std::thread& slot = _threads[number];
  ++_running;
  try {
    slot = std::thread(std::move(body));
  } catch (...) {
    _threads.erase(number);
    --_running;
    throw;
  }
}

void LoopWorker::post(std::function<void()> task) {
  {
    const std::lock_guard lock(_mutex);
    _tasks.push_back(std::move(task));
  }
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(_wakeWrite, &byte, 1);
}

void LoopWorker::waitOnce(std::chrono::milliseconds limit, bool wakeOnSignal) {
  bool ranAny = false;
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(_mutex);
      if (!_tasks.empty()) {
        task = std::move(_tasks.front());
        _tasks.pop_front();
      }
    }
    if (!task) {
      break;
    }
    task();
    ranAny = true;
  }
  if (ranAny || (wakeOnSignal && interrupt::pending() != 0)) {
    return;
  }
  pollfd fds[2] = {{_wakeRead, POLLIN, 0}, {interrupt::wakeFd(), POLLIN, 0}};
  const int count = wakeOnSignal && fds[1].fd >= 0 ? 2 : 1;
  if (::poll(fds, count, static_cast<int>(limit.count())) > 0 && (fds[0].revents & POLLIN)) {
    char buffer[64];
    while (::read(_wakeRead, buffer, sizeof buffer) > 0) {
    }
  }
}

}  // namespace sigilmark::cli
