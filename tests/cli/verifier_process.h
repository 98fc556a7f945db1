// Starting the built sigilmark-verify the way a hostile caller would: with
// its own TMPDIR, standard streams that are files, pipes, /dev/full or
// closed, limits set in the child, and signals sent while it works.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_paths.h"

namespace sigilmark::testing {

struct VerifierLaunch {
  std::vector<std::string> args;
  std::filesystem::path tmpdir{};
  // Where standard output and error are written (files named stdout and stderr).
  std::filesystem::path streams{};
  // Instead of the stdout file: this descriptor, or closed when -2.
  int stdoutFd = -1;
  // Standard input: this descriptor, else /dev/null.
  int stdinFd = -1;
  // Runs in the child just before exec (limits and signal dispositions set
  // here stay with the program).
  std::function<void()> inChild{};
};

struct VerifierEnd {
  int exitCode = -1;  // 128 + signal when it was ended by a signal
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

class VerifierProcess {
 public:
  explicit VerifierProcess(const VerifierLaunch& launch) : _streams(launch.streams) {
    std::vector<std::string> argv{verifyProgram().string()};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> raw;
    for (std::string& arg : argv) {
      raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    const std::string outPath = (_streams / "stdout").string();
    const std::string errPath = (_streams / "stderr").string();
    const std::string tmpdir = launch.tmpdir.string();
    _started = std::chrono::steady_clock::now();
    _pid = ::fork();
    if (_pid == 0) {
      ::setenv("TMPDIR", tmpdir.c_str(), 1);
      const int in = launch.stdinFd >= 0 ? launch.stdinFd : ::open("/dev/null", O_RDONLY);
      const int out = launch.stdoutFd >= 0
                          ? launch.stdoutFd
                          : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, STDIN_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (launch.stdoutFd == -2) {
        ::close(STDOUT_FILENO);
      } else {
        ::dup2(out, STDOUT_FILENO);
      }
      // Signals the test program blocks or ignores must not reach the verifier so.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        ::signal(signal, SIG_DFL);
      }
      if (launch.inChild) {
        launch.inChild();
      }
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }

  ~VerifierProcess() {
    if (_pid > 0 && !_ended) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }
  VerifierProcess(const VerifierProcess&) = delete;
  VerifierProcess& operator=(const VerifierProcess&) = delete;

  pid_t pid() const { return _pid; }

  void signal(int number) const { ::kill(_pid, number); }

  VerifierEnd wait() {
    VerifierEnd end;
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _ended = true;
    end.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - _started);
    if (WIFEXITED(status)) {
      end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      end.exitCode = 128 + WTERMSIG(status);
    }
    end.out = readText(_streams / "stdout");
    end.err = readText(_streams / "stderr");
    return end;
  }

  // The size of the largest file the verifier holds open below `folder`
  // (named or not: an unnamed file shows as "<folder>/#<inode> (deleted)").
  std::optional<std::uint64_t> openFileBytesBelow(const std::filesystem::path& folder) const {
    std::optional<std::uint64_t> largest;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(_pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (error || target.string().rfind(folder.string() + "/", 0) != 0) {
        continue;
      }
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        const auto bytes = static_cast<std::uint64_t>(info.st_size);
        largest = largest ? std::max(*largest, bytes) : bytes;
      }
    }
    return largest;
  }

  // Waits until the verifier has `file` open; false when it ends first or
  // `limit` passes.
  bool waitUntilHolding(const std::filesystem::path& file, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::error_code error;
      const std::filesystem::path fds = "/proc/" + std::to_string(_pid) + "/fd";
      for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == file) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Waits until the verifier holds a file below `folder` with more than
  // `atLeast` bytes and gives its size; none when the verifier ends first or
  // `limit` passes.
  std::optional<std::uint64_t> waitForOpenFileBelow(const std::filesystem::path& folder,
                                                    std::uint64_t atLeast,
                                                    std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto bytes = openFileBytesBelow(folder); bytes && *bytes > atLeast) {
        return bytes;
      }
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == _pid) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::nullopt;
  }

  static std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path _streams;
  pid_t _pid = -1;
  bool _ended = false;
  std::chrono::steady_clock::time_point _started;
};

// Every entry below `folder`, as paths relative to it, with the byte count
// of each regular file ("name (N bytes)"), sorted.
inline std::vector<std::string> entriesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string line = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_regular_file()) {
      line += " (" + std::to_string(entry.file_size()) + " bytes)";
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace sigilmark::testing
