// The verifier run in-process, the way its command-line tests call it: no
// standard input, an inline worker, and what it wrote to standard output and
// error caught as text.
#pragma once

#include <string>
#include <vector>

namespace sigilmark::testing {

struct VerifierRun {
  int exitCode;
  std::string out;
  std::string err;
};

// runVerifier with `args` (the arguments after the program's name).
VerifierRun verify(const std::vector<std::string>& args);

}  // namespace sigilmark::testing
