// Saving verified media should cost no more than the cheapest durable copy:
// `dd bs=1M conv=fsync` of the same file onto the same file system, which
// reads and writes every byte once and syncs the result. saveMediaCopy adds
// its checks, an unnamed staging file, a rename and a folder sync, and may
// skip the byte copy entirely (reflink) or keep it inside the kernel
// (copy_file_range). Both are timed in one run and the ratio is printed last.
//
// Without arguments this is a Google Benchmark program over a 256 MiB file
// (SIGILMARK_SAVE_BENCH_MIB changes the size; 4 MiB for a smoke run), written
// under TMPDIR. For scripts, one timed save prints its seconds:
//   save_bench --save SOURCE DESTINATION
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_support.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "viewer/media_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace media_files = sigilmark::viewer::media_files;

std::uint64_t mediaBytes() {
  if (sigilmark::bench::smoke()) {
    return std::uint64_t{4} << 20;
  }
  const char* mib = std::getenv("SIGILMARK_SAVE_BENCH_MIB");
  const std::uint64_t count = mib != nullptr ? std::strtoull(mib, nullptr, 10) : 0;
  return (count > 0 ? count : 256) << 20;
}

struct Media {
  sigilmark::testing::TempDir dir{"sigilmark_save_bench_"};
  std::uint64_t bytes = mediaBytes();
  std::string source = (dir / "media.bin").string();
  std::string destination = (dir / "saved.bin").string();

  Media() { sigilmark::testing::writePatternMediaFile(source, bytes); }
};

Media& media() {
  static Media instance;
  return instance;
}

void removeDestination(benchmark::State& state) {
  state.PauseTiming();
  std::error_code ignored;
  fs::remove(media().destination, ignored);
  state.ResumeTiming();
}

void BM_SaveMediaCopy(benchmark::State& state) {
  for (auto _ : state) {
    removeDestination(state);
    media_files::saveMediaCopy(media().source, media().destination, {});
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * media().bytes));
}

// The yardstick: dd itself, run as a child process.
void BM_DdConvFsync(benchmark::State& state) {
  const std::string in = "if=" + media().source;
  const std::string out = "of=" + media().destination;
  std::vector<char*> argv = {const_cast<char*>("dd"),
                             const_cast<char*>(in.c_str()),
                             const_cast<char*>(out.c_str()),
                             const_cast<char*>("bs=1M"),
                             const_cast<char*>("conv=fsync"),
                             const_cast<char*>("status=none"),
                             nullptr};
  for (auto _ : state) {
    removeDestination(state);
    pid_t child = -1;
    int status = 0;
    if (::posix_spawnp(&child, "dd", nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("dd failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * media().bytes));
}

// A few whole copies each: one copy is long enough to time on its own.
BENCHMARK(BM_DdConvFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveMediaCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int saveOnce(const std::string& source, const std::string& destination) {
  const auto start = std::chrono::steady_clock::now();
  media_files::saveMediaCopy(source, destination, {});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("seconds=%.4f\n", elapsed.count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--save") {
    return saveOnce(argv[2], argv[3]);
  }
  const std::optional<sigilmark::bench::BenchTimes> times =
      sigilmark::bench::runBenchmarks(argc, argv);
  if (!times) {
    return 1;
  }
  if (const auto ratio =
          sigilmark::bench::timeRatio(*times, "BM_SaveMediaCopy", "BM_DdConvFsync")) {
    std::printf("save %llu MiB / dd conv=fsync = %.2f (time; 1.00 is the floor)\n",
                static_cast<unsigned long long>(media().bytes >> 20), *ratio);
  }
  return 0;
}
