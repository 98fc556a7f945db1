// What every harness uses to state its invariants: a broken one stops the
// fuzzer (or the replay) at once with a message naming it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace sigilmark::fuzz {

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace sigilmark::fuzz
