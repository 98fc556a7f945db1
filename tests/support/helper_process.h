// A helper program that a test starts and talks to: an outside server (a
// local chain, a plain HTTP server) that announces itself on one line of its
// standard output and serves until it is told to stop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sigilmark::testing {

class HelperProcess {
 public:
  // Starts `argv[0]`, looked up on PATH, with its standard input and output on
  // pipes. Standard error is the test's own, or /dev/null with `quietStderr`
  // (for servers that log every request). spawned() tells whether it started.
  explicit HelperProcess(std::vector<std::string> argv, bool quietStderr = false);
  // Closes the helper's standard input and sends SIGTERM; a helper still
  // running after a few seconds is killed.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  bool spawned() const { return _spawned; }

  // The next line the helper prints, without its line feed; none when the
  // helper closes its output or `limit` runs out first.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);

  // The exit code once the helper has ended (128 + signal when killed), waiting
  // at most `limit`; none while it still runs.
  std::optional<int> exitCode(std::chrono::milliseconds limit = std::chrono::seconds(2));

 private:
  bool _reaped();

  pid_t _pid = -1;
  bool _spawned = false;
  int _stdin = -1;
  int _stdout = -1;
  std::string _pending;
  std::optional<int> _exitCode;
};

}  // namespace sigilmark::testing
