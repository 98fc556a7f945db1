// Starting the built sigilmark-verify the way a caller would, hostile or not:
// with its own TMPDIR, standard streams that are files, pipes, /dev/full or
// closed, extra environment, limits set in the child, and signals sent while
// it works. Shared by the verifier's command-line and fault tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sigilmark::testing {

struct VerifierLaunch {
  std::vector<std::string> args;
  std::filesystem::path tmpdir{};
  // Where standard output and error are written (files named stdout and stderr).
  std::filesystem::path streams{};
  // Instead of the stdout file: this descriptor, or closed when -2.
  int stdoutFd = -1;
  // Standard input: this descriptor, else `input`, else /dev/null.
  int stdinFd = -1;
  // Text on standard input (through a file in `streams`).
  std::optional<std::string> input{};
  // Set in the child's environment (a value replaces the variable).
  std::map<std::string, std::string> environment{};
  // Runs in the child just before exec (limits and signal dispositions set
  // here stay with the program).
  std::function<void()> inChild{};
};

struct VerifierEnd {
  int exitCode = -1;  // 128 + signal when it was ended by a signal
  int signal = 0;     // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

class VerifierProcess {
 public:
  explicit VerifierProcess(const VerifierLaunch& launch);
  // Kills a verifier that was not waited for.
  ~VerifierProcess();
  VerifierProcess(const VerifierProcess&) = delete;
  VerifierProcess& operator=(const VerifierProcess&) = delete;

  pid_t pid() const { return _pid; }

  void signal(int number) const;

  // Waits for the verifier to end and reads what it wrote.
  VerifierEnd wait();

  // Whether the verifier has ended (it is not reaped: wait() still reads it).
  bool ended() const;

  // Waits until `condition` holds; false when the verifier ends first or
  // `limit` passes.
  bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;

  // A file the verifier holds open: its descriptor's entry below
  // /proc/<pid>/fd, and what that entry names (an unnamed or removed file as
  // "<folder>/#<inode> (deleted)" or "<folder>/<name> (deleted)").
  struct OpenFile {
    std::filesystem::path descriptor;
    std::filesystem::path target;
  };
  // Every file the verifier holds open now (but a sanitizer runtime's own);
  // none once it has ended.
  std::vector<OpenFile> openFiles() const;

  // The size of the largest file the verifier holds open below `folder`
  // (named or not: an unnamed file shows as "<folder>/#<inode> (deleted)").
  std::optional<std::uint64_t> openFileBytesBelow(const std::filesystem::path& folder) const;

  // Waits until the verifier has `file` open; false when it ends first or
  // `limit` passes.
  bool waitUntilHolding(const std::filesystem::path& file, std::chrono::milliseconds limit) const;

  // Waits until the verifier holds a file below `folder` with more than
  // `atLeast` bytes and gives its size; none when the verifier ends first or
  // `limit` passes.
  std::optional<std::uint64_t> waitForOpenFileBelow(const std::filesystem::path& folder,
                                                    std::uint64_t atLeast,
                                                    std::chrono::milliseconds limit) const;

 private:
  std::filesystem::path _streams;
  pid_t _pid = -1;
  bool _ended = false;
  std::chrono::steady_clock::time_point _started;
};

// Runs of the verifier that share a TMPDIR and a folder for their standard
// streams, both made here and removed with it.
class VerifierRunner {
 public:
  explicit VerifierRunner(const std::string& prefix = "sigilmark_verify_");

  // The TMPDIR the runs are given.
  const std::filesystem::path& tmp() const { return _tmp.path(); }

  // Starts `launch` with this TMPDIR and streams folder, where it names none.
  VerifierProcess start(VerifierLaunch launch) const;
  // Starts `launch` and waits for its end.
  VerifierEnd run(VerifierLaunch launch) const;

 private:
  TempDir _tmp;
  TempDir _streams;
};

}  // namespace sigilmark::testing
