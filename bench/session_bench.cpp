// What the viewer session adds around the restorer: an unlock through the
// session (temporary folder, File and Signature lines, deleting the previous
// media) against the restorer's unlockToFile alone, and a save (sibling file,
// fsync, rename) against a plain file copy. Bytes per second of media.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "core/async/worker.h"
#include "core/crypto/crypto_init.h"
#include "domain/export/proof_package_restorer.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "viewer/viewer_session.h"

namespace {

namespace bench = sigilmark::bench;
namespace fs = std::filesystem;
using sigilmark::InlineWorker;
using sigilmark::package::ProofPackageRestorer;
using sigilmark::testing::PackageRecipe;
using sigilmark::viewer::PublicRecordLookup;
using sigilmark::viewer::Settings;
using sigilmark::viewer::ViewerSession;

constexpr std::string_view kKey = "bench-session-key";

std::uint64_t mediaBytes() {
  return bench::smoke() ? 256 * 1024 : 64 * 1024 * 1024;
}

// One v2 package, made once, and a private temporary folder for the session.
struct Fixture {
  Fixture() {
    sigilmark::crypto::init();
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    PackageRecipe spec;
    spec.key = std::string(kKey);
    spec.iterations = 1000;
    spec.mime = "video/mp4";
    package = (dir / "bench.dvnproof").string();
    sigilmark::testing::writeSealedPackage(package, spec, mediaBytes(),
                                           sigilmark::testing::patternSource());
  }
  sigilmark::testing::TempDir dir{"sigilmark_session_bench_"};
  sigilmark::testing::TempDir tmp{"sigilmark_session_bench_tmp_"};
  std::string package;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// A session on `worker` with the fixture's package open, and unlocked when asked.
std::unique_ptr<ViewerSession> openSession(InlineWorker& worker, bool unlocked = false) {
  auto session = std::make_unique<ViewerSession>(ProofPackageRestorer{},
                                                 PublicRecordLookup(Settings{}), worker);
  session->openPackage(fixture().package);
  if (unlocked) {
    session->unlock(std::string(kKey));
  }
  return session;
}

void BM_RestorerUnlockToFile(benchmark::State& state) {
  const ProofPackageRestorer restorer;
  const auto preview = restorer.inspectFile(fixture().package);
  const std::string output = (fixture().dir.path() / "direct.mp4").string();
  for (auto _ : state) {
    const auto media = restorer.unlockToFile(output, kKey, preview);
    media.deleteMedia();
  }
  bench::setBytesPerIteration(state, mediaBytes());
}
BENCHMARK(BM_RestorerUnlockToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionUnlock(benchmark::State& state) {
  InlineWorker worker;
  auto session = openSession(worker);
  for (auto _ : state) {
    session->unlock(std::string(kKey));
  }
  if (!session->verified()) {
    state.SkipWithError("the session did not unlock");
  }
  bench::setBytesPerIteration(state, mediaBytes());
}
BENCHMARK(BM_SessionUnlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionSave(benchmark::State& state) {
  InlineWorker worker;
  auto session = openSession(worker, /*unlocked=*/true);
  const std::string destination = (fixture().dir.path() / "saved.mp4").string();
  for (auto _ : state) {
    session->saveVerifiedMedia(destination, [&state](std::exception_ptr failure) {
      if (failure) {
        state.SkipWithError("save failed");
      }
    });
  }
  bench::setBytesPerIteration(state, mediaBytes());
}
BENCHMARK(BM_SessionSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same copy without the sync and rename: what durability costs.
void BM_PlainCopy(benchmark::State& state) {
  InlineWorker worker;
  auto session = openSession(worker, /*unlocked=*/true);
  const fs::path source = session->verified()->mediaPath;
  const fs::path destination = fixture().dir.path() / "copied.mp4";
  for (auto _ : state) {
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing);
  }
  bench::setBytesPerIteration(state, mediaBytes());
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
