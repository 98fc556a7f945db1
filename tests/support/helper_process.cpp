/*
 * Spawns a program with pipes on its standard input and output, reads its output line by line
 * under a deadline, and collects its exit status once. The waits on the process all go through
 * `_reaped()`, except the final blocking one after SIGKILL.
 */
#include "support/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <thread>

extern char** environ;

namespace sigilmark::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 50ms;
constexpr auto kStopGrace = 5s;

}  // namespace

HelperProcess::HelperProcess(std::vector<std::string> argv, bool quietStderr) {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the write
  // end of its own input, closing ours would never show it end of file.
  if (argv.empty() || ::pipe2(toChild, O_CLOEXEC) != 0) {
    return;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 lose the close-on-exec flag, so just these two ends stay open in
  // the helper.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  if (quietStderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (std::string& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  _spawned = ::posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  _stdin = toChild[1];
  _stdout = fromChild[0];
}

HelperProcess::~HelperProcess() {
  if (_stdin >= 0) {
    ::close(_stdin);
  }
  // The check comes before the signal because the system may reuse the pid of a reaped child.
  if (_spawned && !_reaped()) {
    ::kill(_pid, SIGTERM);
    if (!exitCode(kStopGrace)) {
      ::kill(_pid, SIGKILL);
      int status = 0;
      ::waitpid(_pid, &status, 0);
    }
  }
  if (_stdout >= 0) {
    ::close(_stdout);
  }
}

std::optional<std::string> HelperProcess::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::size_t end = _pending.find('\n');
    if (end != std::string::npos) {
      std::string line = _pending.substr(0, end);
      _pending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (_stdout < 0 || left <= 0ms) {
      return std::nullopt;
    }
    pollfd entry{_stdout, POLLIN, 0};
    // Waits in steps of at most 100 ms; a timeout or an interrupted poll goes back to the deadline
    // check above.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, 100ms).count()));
    if (ready <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = ::read(_stdout, buffer, sizeof buffer);
    if (got <= 0) {
      // A last piece of text without a line feed stays in `_pending` and is not returned.
      return std::nullopt;
    }
    _pending.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<int> HelperProcess::exitCode(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The state is checked before the clock, so even a zero limit notices a helper that has already
  // ended.
  while (!_reaped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
  }
  return _exitCode;
}

bool HelperProcess::_reaped() {
  if (_exitCode) {
    return true;
  }
  if (!_spawned) {
    return false;
  }
  int status = 0;
  if (::waitpid(_pid, &status, WNOHANG) == _pid) {
    // The status is cached because a child can be waited for just once. Ending by SIGTERM (15)
    // gives 143.
    _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  return false;
}

}  // namespace sigilmark::testing
