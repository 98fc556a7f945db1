// Runs a program's registered benchmarks and keeps the mean real time of
// each, so that main can print one figure against a baseline measured in the
// same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sigilmark::bench {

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
