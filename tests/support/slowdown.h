// How many times longer the same work takes in this build, for the few test
// bounds on time that cannot be stated against what the test itself sets up
// (an endpoint's delay, a time-out the test chooses). Such a bound tells "ends
// on its own" from "waits for something that never comes", and it must still
// hold on a loaded two-core machine running the sanitizer builds, where CI runs
// them: scale it with `scaledForBuild`.
//
// The factors are what the verifier's tests showed there: under
// AddressSanitizer with UndefinedBehaviorSanitizer a run (start-up and exit
// included) takes about twice as long, under ThreadSanitizer several times as
// long.
#pragma once

#include <chrono>

namespace sigilmark::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 8;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 3;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaledForBuild(
    std::chrono::duration<Rep, Period> bound) {
  return bound * kBuildSlowdown;
}

}  // namespace sigilmark::testing
