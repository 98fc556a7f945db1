// What the benchmark programs share: the smoke switch that ctest sets, bytes
// per second, and a runner that keeps the mean real time of each benchmark,
// so that main can print one figure against a baseline measured in the same
// run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Mean real time of each benchmark function that ran without error.
using BenchTimes = std::map<std::string, double>;

// Runs the benchmarks that the command line selects, reporting to the console
// as usual. None when the command line holds arguments it does not know.
inline std::optional<BenchTimes> runBenchmarks(int& argc, char** argv) {
  class Recording : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
          times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
      }
      ConsoleReporter::ReportRuns(runs);
    }
    BenchTimes times;
  };
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return std::nullopt;
  }
  Recording reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return std::move(reporter.times);
}

// Time of `measured` / time of `baseline`; none unless both ran.
inline std::optional<double> timeRatio(const BenchTimes& times, const std::string& measured,
                                       const std::string& baseline) {
  const auto top = times.find(measured);
  const auto bottom = times.find(baseline);
  if (top == times.end() || bottom == times.end() || bottom->second <= 0) {
    return std::nullopt;
  }
  return top->second / bottom->second;
}

}  // namespace sigilmark::bench
