// Opening a package reads its header and meta only, so its cost must not grow
// with the payload: a 4 GiB (sparse) package should open as fast as a 1 KiB
// one. Both are timed in one process and the ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "domain/export/proof_package_restorer.h"
#include "support/container_bytes.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sigilmark::package::ProofPackageRestorer;

// The large package: 4 GiB, or 4 MiB for a smoke run.
std::uint64_t largeSize() {
  return sigilmark::bench::smoke() ? std::uint64_t{4} << 20 : std::uint64_t{4} << 30;
}

std::string largeLabel() {
  return sigilmark::bench::smoke() ? "4MiB" : "4GiB";
}

struct Packages {
  sigilmark::testing::TempDir dir{"sigilmark_open_bench_"};
  std::string small;
  std::string large;

  Packages() {
    const std::vector<std::uint8_t> head = sigilmark::testing::containerBytes(
        2, sigilmark::testing::metaV2Text(4'000'000'000, sigilmark::testing::fakeSha256Hex(),
                                          1 << 20));
    small = (dir / "small.dvnproof").string();
    large = (dir / "large.dvnproof").string();
    sigilmark::testing::writeSparsePackage(small, head, 1024);
    sigilmark::testing::writeSparsePackage(large, head, largeSize());
  }
};

Packages& packages() {
  static Packages instance;
  return instance;
}

void openPackage(benchmark::State& state, const std::string& path) {
  const ProofPackageRestorer restorer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(restorer.inspectFile(path));
  }
}

void BM_OpenSmall(benchmark::State& state) {
  openPackage(state, packages().small);
}
void BM_OpenLarge(benchmark::State& state) {
  openPackage(state, packages().large);
}
BENCHMARK(BM_OpenSmall);
BENCHMARK(BM_OpenLarge);

}  // namespace

int main(int argc, char** argv) {
  const std::optional<sigilmark::bench::BenchTimes> times =
      sigilmark::bench::runBenchmarks(argc, argv);
  if (!times) {
    return 1;
  }
  if (const auto ratio = sigilmark::bench::timeRatio(*times, "BM_OpenLarge", "BM_OpenSmall")) {
    std::printf("open %s / open 1KiB = %.2f\n", largeLabel().c_str(), *ratio);
  }
  return 0;
}
