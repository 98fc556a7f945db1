// What the benchmark programs share: the smoke switch that ctest sets, bytes
// per second, and the end of a main that runs the benchmarks asked for.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

namespace sigilmark::bench {

// True in the short run ctest makes of every benchmark
// (SIGILMARK_BENCH_SMOKE=1): inputs only large enough to show that the
// benchmark still works.
inline bool smoke() {
  const char* value = std::getenv("SIGILMARK_BENCH_SMOKE");
  return value != nullptr && std::string_view(value) == "1";
}

// Reports `bytes` per iteration, as bytes per second in the table.
inline void setBytesPerIteration(benchmark::State& state, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

// Reads the benchmark options, runs `first` (a ratio against a baseline
// measured in the same run, say) and then every benchmark asked for. Gives
// main's exit code: 1 for an option it does not know.
inline int runBenchmarks(int argc, char** argv, const std::function<void()>& first = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (first) {
    first();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace sigilmark::bench
