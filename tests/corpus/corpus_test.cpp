// Runs the built sigilmark-verify over every case of the package corpus
// (tests/data/corpus/**/<case>.json beside <case>.dvnproof) and checks its exit
// code, its JSON output and its standard error against the case's sidecar.
//
// A sidecar may say "skip": "<reason>", or "requires": "<feature>"; a case
// whose feature is listed in SIGILMARK_CORPUS_SKIP (comma-separated) is
// skipped. Cases too big to commit are generated here at run time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/container_bytes.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/verifier_process.h"

namespace sigilmark::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 8,388,608 bytes, the longest meta the verifier must still open; the generated cases below test
// this length and one byte more.
constexpr std::uint32_t kMaxMeta = 8 * 1024 * 1024;

// Values for the {package}, {dir} and {out} marks in a sidecar's texts, which let committed cases
// name paths known only at run time.
struct Placeholders {
  std::string package;
  std::string dir;
  std::string out;

  std::string apply(std::string text) const {
    const std::pair<std::string, const std::string*> table[] = {
        {"{package}", &package}, {"{dir}", &dir}, {"{out}", &out}};
    for (const auto& [name, value] : table) {
      // The search goes on behind the inserted value, so a path that happens to contain its own
      // mark cannot make this loop endless.
      for (std::size_t at = text.find(name); at != std::string::npos;
           at = text.find(name, at + value->size())) {
        text.replace(at, name.size(), *value);
      }
    }
    return text;
  }
};

// Why `actual` does not contain `expected`, or none when it does.
std::optional<std::string> containmentFailure(const json& actual, const json& expected,
                                              const Placeholders& places,
                                              const std::string& where) {
  // Objects match loosely: keys that only `actual` has are ignored, so a sidecar lists just what
  // it cares about, and an empty object accepts any object. `where` grows on the way down, as in
  // "$.preview.version", and the first mismatch ends the search.
  if (expected.is_object()) {
    if (!actual.is_object()) {
      return where + ": expected an object, got " + actual.dump();
    }
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) {
        return where + ": missing key \"" + key + "\"";
      }
      if (auto found = containmentFailure(actual.at(key), value, places, where + "." + key)) {
        return found;
      }
    }
    return std::nullopt;
  }
  // Arrays must agree in length and order, though objects inside them may still be partial.
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) {
      return where + ": expected " + expected.dump() + ", got " + actual.dump();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (auto found = containmentFailure(actual[i], expected[i], places,
                                          where + "[" + std::to_string(i) + "]")) {
        return found;
      }
    }
    return std::nullopt;
  }
  // Marks are replaced in the expected text only; the verifier's output is compared as it came.
  const json wanted =
      expected.is_string() ? json(places.apply(expected.get<std::string>())) : expected;
  // Numbers compare by value (integer and unsigned alike); no other types mix.
  if (actual != wanted) {
    return where + ": expected " + wanted.dump() + ", got " + actual.dump();
  }
  return std::nullopt;
}

std::vector<std::string> skippedFeatures() {
  std::vector<std::string> out;
  const char* list = std::getenv("SIGILMARK_CORPUS_SKIP");
  // An unset variable counts as an empty list, since a stream cannot be built from a null pointer.
  // Empty items are dropped, so "a,,b" gives a and b, but blanks around a name are kept and would
  // stop it from matching.
  std::stringstream stream(list == nullptr ? "" : list);
  for (std::string item; std::getline(stream, item, ',');) {
    if (!item.empty()) {
      out.push_back(item);
    }
  }
  return out;
}

struct CorpusRun {
  VerifierEnd result;
  bool tempLeftEmpty = true;
};

// Runs the verifier with a fresh TMPDIR and reports whether it left it empty.
CorpusRun runVerifier(const std::vector<std::string>& args, const std::string& input = {}) {
  const VerifierRunner verifier("sigilmark_corpus_");
  VerifierLaunch launch{args};
  launch.input = input;
  CorpusRun run;
  run.result = verifier.run(launch);
  run.tempLeftEmpty = fs::is_empty(verifier.tmp());
  return run;
}

// Checks one run against a sidecar-shaped expectation.
void checkRun(const CorpusRun& run, const json& sidecar, const Placeholders& places) {
  // The fatal checks below leave only this function, not the test that called it, so callers
  // should do nothing afterwards that relies on a good run.
  const VerifierEnd& result = run.result;
  SCOPED_TRACE("stdout: " + result.out + "\nstderr: " + result.err);
  EXPECT_TRUE(run.tempLeftEmpty) << "the verifier left files in TMPDIR";
  EXPECT_EQ(result.exitCode, sidecar.at("exit").get<int>());

  if (sidecar.contains("stderr_contains")) {
    EXPECT_NE(result.err.find(places.apply(sidecar["stderr_contains"].get<std::string>())),
              std::string::npos);
  }
  // "exit" and "expect" are required: at() throws when one is missing, which fails the case.
  // "stderr_contains" is optional.
  const json& expect = sidecar.at("expect");
  // Both conditions count: a run that ends with 2 but has a non-empty "expect" must still print
  // its JSON and goes through the checks below.
  if (result.exitCode == 2 && expect.empty()) {
    // Passed-on failures and usage errors print nothing on standard output,
    // and one line on standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    return;
  }
  ASSERT_TRUE(text::isValidUtf8(result.out));
  json actual;
  try {
    // parse() takes exactly one value, so any further text after it fails too.
    actual = json::parse(result.out);
  } catch (const json::exception& error) {
    FAIL() << "stdout is not one JSON value: " << error.what();
  }
  ASSERT_TRUE(actual.is_object());
  // Containment lets extra keys pass, so the top level is checked apart: a key missing from this
  // list or added to it fails every case that prints JSON. A new output key has to be entered
  // here.
  const std::vector<std::string> contract{"package", "preview", "error",
                                          "checks",  "attest",  "media"};
  // "damage" comes only where an unlock mapped damaged media.
  std::vector<std::string> keys;
  for (const auto& item : actual.items()) {
    if (item.key() == "damage") {
      EXPECT_TRUE(item.value().is_object()) << "no null damage without --save-authentic";
      continue;
    }
    keys.push_back(item.key());
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> sortedContract = contract;
  std::sort(sortedContract.begin(), sortedContract.end());
  EXPECT_EQ(keys, sortedContract);
  if (auto found = containmentFailure(actual, expect, places, "$")) {
    ADD_FAILURE() << *found;
  }
}

// The text `sidecar` gives under `key`, or an empty one.
std::string textOr(const json& sidecar, const char* key) {
  return sidecar.contains(key) ? sidecar.at(key).get<std::string>() : std::string();
}

struct CorpusCase {
  fs::path sidecar;
  std::string name;
};

// Gathers the cases before any test runs. A missing folder gives an empty list instead of an
// exception from the directory iterator.
std::vector<CorpusCase> corpusCases() {
  std::vector<CorpusCase> cases;
  const fs::path root = testDataDir() / "corpus";
  if (!fs::exists(root)) {
    return cases;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") {
      continue;
    }
    // GoogleTest takes only letters, digits and underscores in parameter names, so "a/b-c.json"
    // becomes "a_b_c". Names must also be unique: "b-c.json" and "b_c.json" in one folder would
    // clash.
    std::string name = fs::relative(entry.path(), root).replace_extension().string();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) {
        c = '_';
      }
    }
    cases.push_back({entry.path(), name});
  }
  // Directory order is unspecified; sorting keeps the order of the tests the same from run to run.
  std::sort(cases.begin(), cases.end(),
            [](const CorpusCase& a, const CorpusCase& b) { return a.name < b.name; });
  return cases;
}

class CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, VerifierMatchesSidecar) {
  const CorpusCase& corpusCase = GetParam();
  std::ifstream file(corpusCase.sidecar);
  const json sidecar = json::parse(file);
  SCOPED_TRACE(textOr(sidecar, "description"));
  // "skip" wins over "requires", and both are settled before the verifier is started.
  if (sidecar.contains("skip")) {
    GTEST_SKIP() << sidecar["skip"].get<std::string>();
  }
  if (sidecar.contains("requires")) {
    const std::string feature = sidecar["requires"].get<std::string>();
    const auto skipped = skippedFeatures();
    if (std::find(skipped.begin(), skipped.end(), feature) != skipped.end()) {
      GTEST_SKIP() << "feature " << feature << " is listed in SIGILMARK_CORPUS_SKIP";
    }
  }

  // Lives until the end of the test, so that the folder named by {out} exists while the verifier
  // runs.
  const TempDir out("sigilmark_corpus_out_");
  fs::path package = corpusCase.sidecar;
  package.replace_extension(".dvnproof");
  const Placeholders places{package.string(), package.parent_path().string(), out.path().string()};
  std::vector<std::string> args;
  // Marks are replaced within each argument, so a path with blanks stays a single argument.
  for (const auto& arg : sidecar.at("args")) {
    args.push_back(places.apply(arg.get<std::string>()));
  }
  checkRun(runVerifier(args, textOr(sidecar, "stdin")), sidecar, places);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(corpusCases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& param) {
                           return param.param.name;
                         });
// Without this, GoogleTest reports a failure when the corpus folder is missing or holds no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusTest);

// --- cases made at run time (too big to commit) ------------------------------

class GeneratedCorpusTest : public ::testing::Test {
 protected:
  // A version 1 package whose meta is padded with blanks to `metaLength` bytes.
  fs::path writePaddedMeta(std::uint32_t metaLength, std::string_view payload = "payload") {
    // `metaLength` must not be below the length of the unpadded text, or the subtraction wraps
    // around. The blanks come after the text, so they change its length but not its content.
    std::string meta = metaV1Text(3, fakeSha256Hex());
    meta.append(metaLength - meta.size(), ' ');
    const fs::path path = _dir / "padded.dvnproof";
    writeFile(path, containerBytes(1, meta, payload));
    return path;
  }

  TempDir _dir{"sigilmark_corpus_big_"};
};

TEST_F(GeneratedCorpusTest, MetaOfExactlyEightMebibytesOpens) {
  const fs::path package = writePaddedMeta(kMaxMeta);
  const Placeholders places{package.string(), _dir.path().string(), ""};
  // Nested pairs that start with a string become JSON objects. Only the listed preview fields are
  // compared, and "{package}" is replaced by the real path before the comparison.
  const json sidecar = {{"exit", 0},
                        {"expect",
                         {{"package", "{package}"},
                          {"preview",
                           {{"version", 1},
                            {"mime", "image/jpeg"},
                            {"length", 3},
                            {"fingerprint", fakeSha256Hex()},
                            {"has_record", false}}},
                          {"error", nullptr}}}};
  checkRun(runVerifier({"--json", package.string()}), sidecar, places);
}

TEST_F(GeneratedCorpusTest, MetaOneByteOverEightMebibytesIsTooLarge) {
  // 8,388,609 bytes, the first length that must be refused. The refusal is an ordinary result with
  // exit code 1 and JSON output, not a usage error.
  const fs::path package = writePaddedMeta(kMaxMeta + 1);
  const Placeholders places{package.string(), _dir.path().string(), ""};
  // json::array() is spelled out because the checks must be an empty array, which null would not
  // match.
  const json sidecar = {{"exit", 1},
                        {"expect",
                         {{"preview", nullptr},
                          {"error", "Proof package header is too large."},
                          {"checks", json::array()}}}};
  checkRun(runVerifier({"--json", package.string()}), sidecar, places);
}

TEST_F(GeneratedCorpusTest, HugeSparsePayloadOpensWithoutBeingRead) {
  const fs::path package = _dir / "huge.dvnproof";
  // Both sizes lie beyond 32 bits: 6 shifted by 30 is 6,442,450,944 and the stated length is
  // 5,000,000,000, while 32 bits end at 4,294,967,295. The shift starts from a 64-bit 6, as a
  // plain int would overflow.
  writeSparsePackage(package,
                     containerBytes(2, metaV2Text(5'000'000'000, fakeSha256Hex('c'), 1 << 20)),
                     std::uint64_t{6} << 30);
  const Placeholders places{package.string(), _dir.path().string(), ""};
  const json sidecar = {
      {"exit", 0},
      {"expect", {{"preview", {{"version", 2}, {"length", 5'000'000'000}}}, {"error", nullptr}}}};
  checkRun(runVerifier({"--json", package.string()}), sidecar, places);
}

}  // namespace
}  // namespace sigilmark::testing
