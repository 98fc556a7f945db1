/*
 * Runs a callable in a forked child and folds the wait status into one int; `_exit` keeps the
 * child from running the parent's exit handlers.
 */
#include "support/fork_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

namespace sigilmark::testing {

int inChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 99;
    try {
      code = body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "child failed\n");
    }
    ::_exit(code);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  // Only the low eight bits survive, so a body returning 256 reads as 0.
  return WEXITSTATUS(status);
}

}  // namespace sigilmark::testing
