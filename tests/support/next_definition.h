// For the test objects that replace a library function with their own
// (evp_faults, sync_faults): the definition their replacement stands in
// front of, found by name, for the calls that pass through.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace sigilmark::testing {

// The next definition of `name` after this program's own, typed as
// `Function`. Aborts when no library defines it.
template <typename Function>
Function nextDefinition(Function, const char* name) {
  void* const symbol = ::dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "%s not found in the libraries\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace sigilmark::testing
