/*
 * Passes the command line to the verifier and returns its exit code.
 */
#include <iostream>

#include "cli/verifier.h"

int main(int argc, char** argv) {
  return sigilmark::cli::runVerifierMain(argc, argv);
}
