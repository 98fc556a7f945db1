// Running part of a test in a forked child, for process-wide settings (resource
// limits, user identity, signal dispositions) that must not reach the rest of
// the test program.
#pragma once

#include <functional>

namespace sigilmark::testing {

// Runs `body` in a forked child and returns its exit code: what `body`
// returned, 99 when it threw (the reason goes to standard error), or -1 when
// the child did not exit normally or could not be started.
int inChild(const std::function<int()>& body);

}  // namespace sigilmark::testing
