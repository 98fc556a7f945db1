// Key derivation speed: ours (with progress and cancellation polling) against
// OpenSSL's own PKCS5_PBKDF2_HMAC, in the same process on the same inputs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench_support.h"
#include "core/crypto/crypto_init.h"
#include "core/crypto/pbkdf2_runner_io.h"

namespace {

namespace bench = sigilmark::bench;
using sigilmark::crypto::ByteView;
using sigilmark::crypto::Key32;

// These 28 bytes are shorter than SHA-256's 64-byte block, so HMAC pads the password instead of
// hashing it first.
constexpr std::string_view kPassword = "correct horse battery staple";
constexpr std::uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The count must fit an int, because openssl() narrows it for the library call.
std::int64_t iterationsPerRun() {
  return bench::smoke() ? 2000 : 600000;
}

// Installs a callback that counts the reports, so the measured time includes whatever progress
// reporting costs the derivation.
Key32 ours(std::int64_t iterations) {
  sigilmark::Progress progress;
  std::uint64_t reports = 0;
  progress.report = [&reports](sigilmark::ProgressStage, std::uint64_t, std::uint64_t) {
    ++reports;
  };
  Key32 key = sigilmark::crypto::derivePbkdf2Key(iterations, kPassword, ByteView(kSalt), progress);
  benchmark::DoNotOptimize(reports);
  return key;
}

Key32 openssl(std::int64_t iterations) {
  Key32 key{};
  // The 32 bytes asked for equal one SHA-256 output, so PBKDF2 computes a single block and the
  // iteration count is the whole work.
  PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()), kSalt, sizeof kSalt,
                    static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                    key.data());
  return key;
}

// The other way to prepare HMAC once: an EVP_MAC context keyed once and
// duplicated per round. Kept here to show why the derivation does not use it.
Key32 evpMacDup(std::int64_t iterations) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* keyed = EVP_MAC_CTX_new(mac);
  char digestName[] = "SHA256";
  // A length of 0 makes OpenSSL measure the string itself. The name sits in a writable array
  // because the constructor takes a non-const pointer.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digestName, 0),
                               OSSL_PARAM_construct_end()};
  // The password is processed once here. This context is never updated itself, so every duplicate
  // starts from the same keyed state.
  EVP_MAC_init(keyed, reinterpret_cast<const unsigned char*>(kPassword.data()), kPassword.size(),
               params);
  Key32 u{};
  Key32 key{};
  std::size_t length = 0;
  EVP_MAC_CTX* round = EVP_MAC_CTX_dup(keyed);
  // PBKDF2 appends the block number to the salt as four big-endian bytes. One block gives the
  // whole key, so only number 1 is needed.
  const std::uint8_t index[4] = {0, 0, 0, 1};
  EVP_MAC_update(round, kSalt, sizeof kSalt);
  EVP_MAC_update(round, index, sizeof index);
  EVP_MAC_final(round, u.data(), &length, u.size());
  EVP_MAC_CTX_free(round);
  key = u;
  // Starts at 1 because the salted round above was the first. With an iteration count of 1 the
  // loop is skipped and the key is that round's output.
  for (std::int64_t i = 1; i < iterations; ++i) {
    round = EVP_MAC_CTX_dup(keyed);
    EVP_MAC_update(round, u.data(), u.size());
    EVP_MAC_final(round, u.data(), &length, u.size());
    EVP_MAC_CTX_free(round);
    // The key is the XOR of all round outputs, while each round's input is only the previous
    // output, so the two buffers must stay separate.
    for (std::size_t b = 0; b < key.size(); ++b) {
      key[b] ^= u[b];
    }
  }
  EVP_MAC_CTX_free(keyed);
  EVP_MAC_free(mac);
  return key;
}

// Taking the function as a template argument gives each derivation its own benchmark with an
// identical body.
template <Key32 (*Derive)(std::int64_t)>
void BM_Pbkdf2(benchmark::State& state) {
  const std::int64_t iterations = iterationsPerRun();
  for (auto _ : state) {
    Key32 key = Derive(iterations);
    benchmark::DoNotOptimize(key);
  }
  // The counter holds the total over all runs and the library divides it by the measured time: 5
  // runs of 600000 in 2 seconds show as 1.5 million per second.
  state.counters["iterations/s"] =
      benchmark::Counter(static_cast<double>(iterations) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Pbkdf2<ours>)->Name("pbkdf2/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2<openssl>)->Name("pbkdf2/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2<evpMacDup>)->Name("pbkdf2/evp_mac_dup")->Unit(benchmark::kMillisecond);

// Best of several runs each, interleaved, so a noisy neighbour hurts both alike.
double bestRate(Key32 (*derive)(std::int64_t), std::int64_t iterations) {
  const auto start = std::chrono::steady_clock::now();
  Key32 key = derive(iterations);
  benchmark::DoNotOptimize(key);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // Uses wall-clock time: 600000 iterations in 0.2 s give 3 million per second.
  return static_cast<double>(iterations) / elapsed.count();
}

void printRatio() {
  const std::int64_t iterations = iterationsPerRun();
  // A speed comparison means nothing if the keys differ, so all three derivations must agree
  // before any timing. A mismatch ends the process with code 1.
  if (ours(iterations) != openssl(iterations) || evpMacDup(iterations) != openssl(iterations)) {
    std::printf("pbkdf2 ours and openssl DISAGREE\n");
    std::exit(1);
  }
  double bestOurs = 0;
  double bestOpenssl = 0;
  const int rounds = bench::smoke() ? 1 : 5;
  for (int i = 0; i < rounds; ++i) {
    bestOurs = std::max(bestOurs, bestRate(ours, iterations));
    bestOpenssl = std::max(bestOpenssl, bestRate(openssl, iterations));
  }
  std::printf("pbkdf2 ours %.0f iterations/s, openssl %.0f iterations/s\n", bestOurs, bestOpenssl);
  // Above 1 means ours is faster: 3.0 against 2.4 million iterations per second prints 1.250.
  std::printf("pbkdf2 ours/openssl iterations per second ratio = %.3f\n", bestOurs / bestOpenssl);
}

}  // namespace

int main(int argc, char** argv) {
  sigilmark::crypto::init();
  // Only the success of the run matters here; the recorded times are dropped because printRatio()
  // takes its own measurements.
  if (!sigilmark::bench::runBenchmarks(argc, argv)) {
    return 1;
  }
  printRatio();
  return 0;
}
