/*
 * Calls the verifier's entry point directly with an empty input and string streams, returning its
 * code and both texts together.
 */
#include "support/verifier_run.h"

#include <sstream>

#include "cli/verifier.h"
#include "core/async/worker.h"

namespace sigilmark::testing {

VerifierRun verify(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  InlineWorker worker;
  const int code = cli::runVerifier(args, in, out, err, worker);
  return {code, out.str(), err.str()};
}

}  // namespace sigilmark::testing
