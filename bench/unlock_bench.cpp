// Unlocking to a file should run at the speed of the hardware: reading and
// decrypting the next piece overlap hashing and writing the previous ones, so
// a streamed unlock should take about as long as hashing the media alone, and
// hold a few tens of MiB of memory whatever the media size.
//
// Without arguments this is a Google Benchmark program (version 1 and 2
// unlocks and a plain SHA-256 of the same media, bytes per second).
// scripts/bench-unlock.sh drives the other modes for the 1 GiB and 10 GiB figures:
//   unlock_bench --make DIR BYTES        writes media.bin, v1.dvnproof, v2.dvnproof
//   unlock_bench --make-v2 PATH BYTES    writes one version 2 package (no media file)
//   unlock_bench --unlock PACKAGE OUTPUT one unlock to temporary media; prints its
//                                        seconds, CPU seconds (all threads) and peak RSS;
//                                        OUTPUT "-" discards the media (the pipeline
//                                        alone, without the file system)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "core/crypto/crypto_init.h"
#include "core/crypto/sha256.h"
#include "domain/export/proof_package_restorer.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sigilmark::package::ProofPackageRestorer;
using sigilmark::testing::PackageRecipe;

constexpr std::string_view kKey = "bench-unlock-key";
// Low: the figures are about decryption, hashing and writing, not PBKDF2.
constexpr std::int64_t kIterations = 1000;

PackageRecipe benchRecipe(int version) {
  PackageRecipe recipe;
  recipe.version = version;
  recipe.key = std::string(kKey);
  recipe.iterations = kIterations;
  recipe.mime = "video/mp4";
  recipe.plainChunkBytes = 1024 * 1024;
  return recipe;
}

void makePackages(const fs::path& dir, std::uint64_t bytes) {
  sigilmark::testing::writePatternMediaFile(dir / "media.bin", bytes);
  for (const int version : {1, 2}) {
    sigilmark::testing::writeSealedPackage(dir / ("v" + std::to_string(version) + ".dvnproof"),
                                           benchRecipe(version), bytes,
                                           sigilmark::testing::patternSource());
  }
}

// Counts the media and keeps none of it.
class DiscardingSink : public sigilmark::package::MediaSink {
 public:
  void write(sigilmark::crypto::ByteView bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    _bytes += bytes.size();
  }

 private:
  std::uint64_t _bytes = 0;
};

int unlockOnce(const std::string& package, const std::string& output) {
  const ProofPackageRestorer restorer;
  const auto start = std::chrono::steady_clock::now();
  const auto preview = restorer.inspectFile(package);
  if (output == "-") {
    DiscardingSink sink;
    static_cast<void>(restorer.unlockInto(sink, kKey, preview));
  } else {
    restorer.unlockToFile(output, kKey, preview);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto cpuSeconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::printf("seconds=%.4f cpu_seconds=%.4f max_rss_kib=%ld\n", elapsed.count(),
              cpuSeconds(usage.ru_utime) + cpuSeconds(usage.ru_stime), usage.ru_maxrss);
  return 0;
}

struct BenchPackages {
  sigilmark::testing::TempDir dir{"sigilmark_unlock_bench_"};
  std::uint64_t bytes =
      sigilmark::bench::smoke() ? std::uint64_t{1} << 20 : std::uint64_t{256} << 20;
  BenchPackages() { makePackages(dir.path(), bytes); }
};

BenchPackages& packages() {
  static BenchPackages instance;
  return instance;
}

void unlockBench(benchmark::State& state, const char* name) {
  const ProofPackageRestorer restorer;
  const auto preview = restorer.inspectFile((packages().dir / name).string());
  const std::string output = (packages().dir / "out.bin").string();
  for (auto _ : state) {
    restorer.unlockToFile(output, kKey, preview);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packages().bytes));
}

void BM_UnlockV2ToFile(benchmark::State& state) {
  unlockBench(state, "v2.dvnproof");
}
void BM_UnlockV1ToFile(benchmark::State& state) {
  unlockBench(state, "v1.dvnproof");
}

// The yardstick: SHA-256 of the same media read from the page cache.
void BM_Sha256OfMedia(benchmark::State& state) {
  const fs::path media = packages().dir / "media.bin";
  std::vector<std::uint8_t> buffer(1024 * 1024);
  for (auto _ : state) {
    std::FILE* file = std::fopen(media.c_str(), "rb");
    sigilmark::crypto::Sha256 sha;
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
      sha.update({buffer.data(), got});
    }
    std::fclose(file);
    benchmark::DoNotOptimize(sha.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packages().bytes));
}

BENCHMARK(BM_UnlockV2ToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnlockV1ToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256OfMedia)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  sigilmark::crypto::init();
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--make") {
      makePackages(args[1], std::stoull(args[2]));
      return 0;
    }
    if (args.size() == 3 && args[0] == "--make-v2") {
      sigilmark::testing::writeSealedPackage(args[1], benchRecipe(2), std::stoull(args[2]),
                                             sigilmark::testing::patternSource());
      return 0;
    }
    if (args.size() == 3 && args[0] == "--unlock") {
      return unlockOnce(args[1], args[2]);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
