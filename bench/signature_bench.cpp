// Cost of the signature work done after every unlock: Keccak-256 throughput,
// one personal-message signer recovery, and the whole Signature line and
// attestation check on a genuine record (taken from the signature vectors).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "core/crypto/keccak.h"
#include "core/crypto/personal_message.h"
#include "core/hex.h"
#include "domain/export/proof_attest.h"
#include "viewer/proof_checks.h"

namespace {

using namespace sigilmark;

// The manifest, its hash and the owner signature must stay a matching set: BM_SignatureLine and
// BM_VerifyAttest each run their check once first, and report an error in place of a time when it
// fails.
constexpr std::string_view kRecord = R"({"manifest":{"v":1,
  "media_sha256":"fb4aaa920a817d2acde63088df4f2ec43b8c26b8b8721363e2941766265233c2",
  "media_len":22,"mime":"image/png","captured_at":"2025-03-01T10:20:30Z",
  "owner_address":"0x9cc95290c42a4c02a0f3b19227e86f6f49ada287","device_key_class":"software"},
  "manifest_hash":"facb1f90495c30b8189b3ecfa5416107e5a72847d2b313d923900cb0dacaf83d",
  "owner_signature":"8ea8fea2d2b7b37381d2304f7f1d07d10675da2f4a6bc9eced89b7b5e84ecd296a84495f5ca8e4e84d462e4291ef6653830c6e78ec4249c47f75919e15d4d1671c",
  "chain_id":137})";

// Checked against kRecord in BM_VerifyAttest, so a change to either text can invalidate the pair.
constexpr std::string_view kInnerMeta = R"({"title":"","description":"Harbour at dawn",
  "download_name":"harbour.jpg","gps_latitude":"59.3293","gps_longitude":"18.0686",
  "sender_name":"Ada","attest":{"v":1,"attested_at":"2025-03-01T10:20:30Z",
  "owner_signature":"0x2634de34a3de42fe95fc245455307b471e28eba798a34cf9256480ef7e4bed320d46b4396a62ed5408f6fb0058afbe71d365244220d1df8ef7d86990585a3d951c"}})";

void BM_Keccak256(benchmark::State& state) {
  const std::vector<std::uint8_t> input(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::keccak256(input));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Keccak-256 absorbs 136 bytes per permutation, so 64 bytes take one and show the fixed cost of a
// call, while 1 MiB takes 7711 and shows the sustained rate. The size is chosen during static
// initialisation, before main runs.
BENCHMARK(BM_Keccak256)->Arg(64)->Arg(bench::smoke() ? 1024 : 1 << 20);

// Times the recovery alone, since the JSON parsing and hex decoding happen once, ahead of the
// loop.
void BM_RecoverPersonalSigner(benchmark::State& state) {
  const auto record = proof::ProofRecord::fromJson(proof::readJson(kRecord));
  // The fixed-size spans below need exactly 32 bytes here and 65 in the signature, that is 64 and
  // 130 hex digits in kRecord.
  const auto hash = hex::decode(hex::normalized(record.manifestHash)).value();
  const auto signature = hex::decode(hex::normalized(record.ownerSignature)).value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crypto::recoverPersonalSigner(std::span<const std::uint8_t, 32>(hash.data(), 32),
                                      std::span<const std::uint8_t, 65>(signature.data(), 65)));
  }
}
BENCHMARK(BM_RecoverPersonalSigner);

void BM_SignatureLine(benchmark::State& state) {
  const std::optional<proof::ProofRecord> record =
      proof::ProofRecord::fromJson(proof::readJson(kRecord));
  // A record that fails may leave the check early and give a time that looks too good, so the
  // outcome is tested before the loop starts.
  if (viewer::ProofChecks::signature(record).status != viewer::CheckStatus::confirmed) {
    state.SkipWithError("the sample record does not confirm");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(viewer::ProofChecks::signature(record));
  }
}
BENCHMARK(BM_SignatureLine);

void BM_VerifyAttest(benchmark::State& state) {
  const std::optional<proof::ProofRecord> record =
      proof::ProofRecord::fromJson(proof::readJson(kRecord));
  // Parsed outside the loop, so the time covers verification but not reading the JSON.
  const proof::Json innerMeta = proof::readJson(kInnerMeta);
  if (package::verifyAttest(innerMeta, record).status != package::AttestStatus::valid) {
    state.SkipWithError("the sample attestation is not valid");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(package::verifyAttest(innerMeta, record));
  }
}
BENCHMARK(BM_VerifyAttest);

}  // namespace

BENCHMARK_MAIN();
