// sigilmark-verify: opens a proof package, unlocks it, runs the checks and
// optionally saves the verified media, from the command line.
//
//   sigilmark-verify [--key TEXT | --key-file FILE] [--save PATH] [--date-stamp]
//                    [--endpoint URL]... [--json] PACKAGE
//
// The run is exactly the viewer session's: openPackage, then unlock when there
// is a key (--key, --key-file, else the unlock-key note beside the package),
// then checkPublicRecord with --date-stamp, then saveVerifiedMedia with --save
// when verified media is present. The report is the session's state. Keys are
// never printed. Decrypted media lives only in the session's temporary
// folders, which are gone when the verifier returns.
//
// Exit codes: 0 when no error was reported and no check failed; 1 when the
// package reported an error or a check failed; 2 for usage errors, for
// failures passed on by the session (file-system, type, invalid-argument), for
// a package that is not a regular file, a key file that cannot be read or
// holds more than 16 MiB, and a report that cannot be written; 128 + the
// signal when stopped by SIGINT (130), SIGTERM, SIGHUP or SIGPIPE: the
// running step is cancelled and nothing is left behind (interrupt.h). Every
// exit code but 0 and 1 comes with one "error:" line on standard error and no
// report. Outside text reaches the terminal only through terminalSafe.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/loop_worker.h"
#include "core/async/worker.h"

namespace sigilmark::cli {

inline constexpr int kExitVerified = 0;
inline constexpr int kExitReported = 1;
inline constexpr int kExitFailure = 2;
inline constexpr int kExitInterrupted = 130;

// Runs the verifier on `args` (without the program name). Results go to `out`,
// `error:` lines (and, on a terminal, unlock progress) to `err`; `in` serves
// `--key-file -`. Returns the exit code. `worker` must complete each job
// within the call (the inline worker does); a recorded signal is then noticed
// at the unlock's progress steps and between steps.
int runVerifier(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, Worker& worker);

// The same with jobs on threads of their own: the calling thread runs the
// session and wakes on a recorded signal to cancel whatever runs.
int runVerifier(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, LoopWorker& worker);

// What a first SIGINT does: asks the running verifier to stop.
// Async-signal-safe.
void requestInterrupt() noexcept;

// main(): the real streams, the loop worker, and the signal handlers.
int runVerifierMain(int argc, char** argv);

}  // namespace sigilmark::cli
