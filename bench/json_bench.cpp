// Reading and canonical writing speed: readJson and canonicalizeJson against
// nlohmann's own parse and dump on the same document, plus the manifest hash.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"

namespace {

namespace bench = sigilmark::bench;
using sigilmark::proof::Json;

// A document shaped like container metas and inner metadata, scaled up: many
// objects with texts (some non-ASCII and escaped), integers and small arrays.
const std::string& document() {
  // Built on the first call and kept for the whole process, so every benchmark works on the same
  // text and only the first caller pays for building it, before its timed loop starts.
  static const std::string text = [] {
    const int entries = bench::smoke() ? 8 : 20000;
    std::string out = "{\"entries\":[";
    for (int i = 0; i < entries; ++i) {
      // The comma goes before each entry except the first, so the array ends without a trailing
      // comma, which strict JSON forbids.
      if (i > 0) {
        out += ',';
      }
      // The doubled backslashes leave JSON escapes in the text for the parser to decode, next to
      // raw UTF-8 letters. Entry 3, for example, gets id 3 and gps [21,-3].
      out += "{\"id\":" + std::to_string(i) + ",\"title\":\"Grüße \\u00e9 entry " +
             std::to_string(i) +
             "\\n\",\"media_sha256\":"
             "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\","
             "\"gps\":[" +
             std::to_string(i * 7) + "," + std::to_string(-i) +
             "],\"note\":null,\"flag\":true,\"mime\":\"image/jpeg\"}";
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_ReadJson(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The parsed value is a temporary, so the time includes destroying the tree as well as
    // building it. The nlohmann benchmark below does the same, which keeps the two comparable.
    benchmark::DoNotOptimize(sigilmark::proof::readJson(text));
  }
  bench::setBytesPerIteration(state, text.size());
}
BENCHMARK(BM_ReadJson);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Json::parse(text));
  }
  bench::setBytesPerIteration(state, text.size());
}
BENCHMARK(BM_NlohmannParse);

void BM_CanonicalizeJson(benchmark::State& state) {
  // Parsed before the loop so that only writing is timed. BM_NlohmannDump starts from the same
  // reader's result.
  const Json value = sigilmark::proof::readJson(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string canonical = sigilmark::proof::canonicalizeJson(value);
    bytes = canonical.size();
    benchmark::DoNotOptimize(canonical.data());
  }
  bench::setBytesPerIteration(state, bytes);
}
BENCHMARK(BM_CanonicalizeJson);

void BM_NlohmannDump(benchmark::State& state) {
  const Json value = sigilmark::proof::readJson(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string dumped = value.dump();
    // The rate counts bytes written, not bytes read. The two differ: dump() writes the
    // six-character escape for é as two bytes of UTF-8.
    bytes = dumped.size();
    benchmark::DoNotOptimize(dumped.data());
  }
  bench::setBytesPerIteration(state, bytes);
}
BENCHMARK(BM_NlohmannDump);

// What checking one record's manifest hash costs end to end.
void BM_ManifestHash(benchmark::State& state) {
  // The adjacent raw strings join into one JSON text, with its keys out of alphabetical order and
  // its hex values in mixed case.
  const std::string stored =
      R"({"v":1,"media_sha256":"0X9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",)"
      R"("media_len":48213,"mime":"image/jpeg","captured_at":"2025-03-01T10:20:30Z",)"
      R"("owner_address":"0xAbCdEf0123456789aBcDeF0123456789ABCDEF01",)"
      R"("lower_bound":{"block":12,"block_hash":"0xAB"}})";
  // Each iteration runs the full chain from stored text through parsing, the manifest object and
  // its canonical form to the hash. No byte rate is set, so the result reads as time per record.
  for (auto _ : state) {
    const auto manifest =
        sigilmark::proof::ProofManifest::fromJson(sigilmark::proof::readJson(stored));
    benchmark::DoNotOptimize(sigilmark::proof::sha256HexUtf8(manifest.toCanonicalJson()));
  }
}
BENCHMARK(BM_ManifestHash);

}  // namespace

BENCHMARK_MAIN();
