/*
 * Forks and execs the verifier with a prepared environment and standard streams, then follows it
 * from the parent through its pid. Output comes back through files in _streams, which wait() reads
 * once the child is reaped. wait() also sets _ended, so ended() stops asking about the pid and the
 * destructor leaves it alone. The waits for open files are polls: waitFor() calls a condition that
 * lists /proc afresh each time and gives up when the verifier ends.
 */
#include "support/verifier_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "support/test_files.h"
#include "support/test_paths.h"

namespace sigilmark::testing {

namespace fs = std::filesystem;

VerifierProcess::VerifierProcess(const VerifierLaunch& launch) : _streams(launch.streams) {
  std::vector<std::string> argv{verifyProgram().string()};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> raw;
  // raw borrows each string's buffer, so argv must not change between here and execv.
  for (std::string& arg : argv) {
    raw.push_back(arg.data());
  }
  raw.push_back(nullptr);
  const std::string outPath = (_streams / "stdout").string();
  const std::string errPath = (_streams / "stderr").string();
  const std::string inPath = (_streams / "stdin").string();
  // Written before the fork, so the child finds the whole text when it opens the file.
  if (launch.input) {
    writeText(inPath, *launch.input);
  }
  const std::string tmpdir = launch.tmpdir.string();
  _started = std::chrono::steady_clock::now();
  _pid = ::fork();
  if (_pid == 0) {
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    // The user's own known-signers book must not change what a test sees.
    ::setenv("XDG_CONFIG_HOME", (tmpdir + "/no-config").c_str(), 1);
    // Applied after the two variables above, so a launch can replace even TMPDIR or
    // XDG_CONFIG_HOME.
    for (const auto& [name, value] : launch.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    const int in = launch.stdinFd >= 0
                       ? launch.stdinFd
                       : ::open(launch.input ? inPath.c_str() : "/dev/null", O_RDONLY);
    const int out = launch.stdoutFd >= 0
                        ? launch.stdoutFd
                        : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(err, STDERR_FILENO);
    // With -2 the stdout file was still created above, so wait() reads it as empty text; -1 sends
    // output there, and 5 would duplicate descriptor 5.
    if (launch.stdoutFd == -2) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(out, STDOUT_FILENO);
    }
    // Signals the test program blocks or ignores must not reach the verifier so.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across execv, while a caught one returns to its default by
    // itself.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
      ::signal(signal, SIG_DFL);
    }
    // Comes after the signal reset, which would otherwise undo dispositions set here. If execv
    // then fails, the child ends with 127 and wait() reports that as its exit code.
    if (launch.inChild) {
      launch.inChild();
    }
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
}

VerifierProcess::~VerifierProcess() {
  // kill() takes -1, the pid of a failed fork, as every process it may signal, and a reaped pid
  // may already belong to another process.
  if (_pid > 0 && !_ended) {
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
}

void VerifierProcess::signal(int number) const {
  ::kill(_pid, number);
}

// Call it once: waitpid reaps the child, and a later call would have no status to read.
VerifierEnd VerifierProcess::wait() {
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
    // SIGKILL is 9, so a killed verifier gives signal 9 and exit code 137, as a shell reports it.
    end.signal = WTERMSIG(status);
    end.exitCode = 128 + end.signal;
  }
  end.out = readText(_streams / "stdout");
  end.err = readText(_streams / "stderr");
  return end;
}

bool VerifierProcess::ended() const {
  // With WNOHANG, waitid also returns 0 when nothing has ended; si_pid then stays 0 and tells the
  // two apart. WNOWAIT leaves the status for wait().
  siginfo_t info{};
  return _ended ||
         (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == _pid);
}

bool VerifierProcess::waitFor(const std::function<bool()>& condition,
                              std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tried before ended(), so it can still hold for a verifier that has just
  // finished. A limit of zero returns false without trying it.
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) {
      return true;
    }
    if (ended()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

namespace {

// ThreadSanitizer's runtime keeps a file of its own in TMPDIR
// ("tsan.rodata.<pid>") open while the program starts up; it is none of the
// verifier's.
bool isSanitizerRuntimeFile(const fs::path& target) {
  return target.filename().string().rfind("tsan.", 0) == 0;
}

}  // namespace

std::vector<VerifierProcess::OpenFile> VerifierProcess::openFiles() const {
  std::vector<OpenFile> files;
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(_pid) + "/fd";
  // The error_code form turns a folder that cannot be opened into an empty walk instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    fs::path target = fs::read_symlink(entry.path(), error);
    // A descriptor may be closed between the listing and the readlink; such an entry is skipped.
    if (!error && !isSanitizerRuntimeFile(target)) {
      files.push_back({entry.path(), std::move(target)});
    }
  }
  return files;
}

std::optional<std::uint64_t> VerifierProcess::openFileBytesBelow(const fs::path& folder) const {
  std::optional<std::uint64_t> largest;
  for (const OpenFile& file : openFiles()) {
    struct stat info {};
    // The added slash keeps /tmp/ab from counting as below /tmp/a. stat goes through the /proc
    // entry, which reaches the open file even when its name is gone.
    if (file.target.string().rfind(folder.string() + "/", 0) == 0 &&
        ::stat(file.descriptor.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      const auto bytes = static_cast<std::uint64_t>(info.st_size);
      largest = largest ? std::max(*largest, bytes) : bytes;
    }
  }
  return largest;
}

bool VerifierProcess::waitUntilHolding(const fs::path& file,
                                       std::chrono::milliseconds limit) const {
  return waitFor(
      [&] {
        const std::vector<OpenFile> files = openFiles();
        // The match is exact, so a removed file, whose target ends in " (deleted)", does not
        // count.
        return std::any_of(files.begin(), files.end(),
                           [&](const OpenFile& open) { return open.target == file; });
      },
      limit);
}

std::optional<std::uint64_t> VerifierProcess::waitForOpenFileBelow(
    const fs::path& folder, std::uint64_t atLeast, std::chrono::milliseconds limit) const {
  std::optional<std::uint64_t> bytes;
  const bool seen = waitFor(
      [&] {
        bytes = openFileBytesBelow(folder);
        // Strictly more: with atLeast 0, an empty file keeps the wait going and one byte ends it.
        return bytes && *bytes > atLeast;
      },
      limit);
  // After a failed wait, bytes may still hold a size that was too small, so it is dropped.
  return seen ? bytes : std::nullopt;
}

VerifierRunner::VerifierRunner(const std::string& prefix)
    : _tmp(prefix + "tmp_"), _streams(prefix + "streams_") {}

// Fills the gaps in its own copy of the launch. Runs that overlap need separate streams folders,
// since each start truncates the same stdout and stderr files.
VerifierProcess VerifierRunner::start(VerifierLaunch launch) const {
  if (launch.tmpdir.empty()) {
    launch.tmpdir = _tmp.path();
  }
  if (launch.streams.empty()) {
    launch.streams = _streams.path();
  }
  return VerifierProcess(launch);
}

VerifierEnd VerifierRunner::run(VerifierLaunch launch) const {
  return start(std::move(launch)).wait();
}

}  // namespace sigilmark::testing
