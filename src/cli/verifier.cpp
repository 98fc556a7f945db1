#include "cli/verifier.h"

#include <iostream>

namespace sigilmark::cli {

int runVerifier(const std::vector<std::string>& args, std::istream& /*in*/, std::ostream& /*out*/,
                std::ostream& err, Worker& /*worker*/) {
  if (args.empty()) {
    err << "error: usage: sigilmark-verify [--key TEXT | --key-file FILE] [--save PATH] "
           "[--date-stamp] [--endpoint URL]... [--json] PACKAGE\n";
    return 2;
  }
  err << "error: not implemented yet\n";
  return 2;
}

int runVerifierMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  InlineWorker worker;
  return runVerifier(args, std::cin, std::cout, std::cerr, worker);
}

}  // namespace sigilmark::cli
