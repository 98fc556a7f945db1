// sigilmark-verify: opens a proof package, unlocks it, runs the checks and
// optionally saves the verified media, from the command line.
//
//   sigilmark-verify [--key TEXT | --key-file FILE] [--save PATH] [--date-stamp]
//                    [--endpoint URL]... [--json] PACKAGE
//
// Exit codes: 0 when no error was reported and no check failed; 1 when the
// package reported an error or a check failed; 2 for usage errors and for
// failures passed on by the session (file-system, type, invalid-argument).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/async/worker.h"

namespace sigilmark::cli {

// Runs the verifier on `args` (without the program name). Results go to `out`,
// `error:` lines to `err`; `in` serves `--key-file -`. Returns the exit code.
int runVerifier(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err, Worker& worker);

// main(): the real streams and an inline worker.
int runVerifierMain(int argc, char** argv);

}  // namespace sigilmark::cli
