/*
 * Runs the verifier on packages without a key and compares its JSON and text reports, then tests
 * the argument parser and the JSON writer by themselves. The runs share one scheme of exit codes:
 * 0 for a package that opens, 1 for a format failure that is still reported on standard output,
 * and 2 for other failures and wrong usage, which leave standard output empty and print one error
 * line. Package files are built byte by byte in a temporary directory, and their paths are spliced
 * into the expected output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "cli/verifier.h"
#include "cli/verifier_options.h"
#include "core/text.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/temp_dir.h"
#include "support/verifier_run.h"

namespace sigilmark::cli {
namespace {

namespace fs = std::filesystem;
namespace expected = testing::expected;
using testing::containerBytes;
using testing::fakeSha256Hex;
using testing::metaV1Text;
using testing::VerifierRun;
using testing::verify;
using testing::writeFile;

class VerifierOpenTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = _dir / name;
    writeFile(path, bytes);
    return path.string();
  }
  // The metadata states 42 bytes while the payload has 7. Opening without a key reports the stated
  // length and does not compare the two.
  std::string validPackage() {
    return write("photo.dvnproof", containerBytes(1, metaV1Text(42, fakeSha256Hex()), "payload"));
  }

  testing::TempDir _dir{"sigilmark_verifier_"};
};

TEST_F(VerifierOpenTest, JsonOfAnOpenedPackageHasTheContractsShapeAndOrder) {
  const std::string path = validPackage();
  const VerifierRun run = verify({"--json", path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // Comparing the raw text also fixes the order of the members, which a comparison of parsed JSON
  // would miss. The path goes in unescaped, so its name must hold nothing that JSON has to escape.
  // Exit code 0 goes with three unchecked lines: nothing was proved, but nothing failed.
  EXPECT_EQ(run.out,
            R"j({"package":")j" + path +
                R"j(","preview":{"version":1,"mime":"image/jpeg","length":42,"fingerprint":")j" +
                fakeSha256Hex() +
                R"j(","has_record":false},"error":null,"checks":[)j"
                R"j({"label":"File","status":"unchecked","detail":")j" +
                expected::kFileNotUnlocked +
                R"j("},{"label":"Signature","status":"unchecked","detail":")j" +
                expected::kSignatureNotUnlocked +
                R"j("},{"label":"Date stamp (Polygon)","status":"unchecked","detail":")j" +
                expected::kDateStampNotChecked +
                R"j("}],)j"
                R"j("attest":{"status":"absent","signer":null,"reason":null},"media":null})j"
                "\n");
}

TEST_F(VerifierOpenTest, JsonOfAFormatFailureHasNoPreviewAndNoLines) {
  // Five bytes are too few for a header, so the expected sentence is the one for a truncated
  // header.
  const std::string path = write("note.dvnproof", {'h', 'e', 'l', 'l', 'o'});
  // The option follows the package here, so the parser must accept both orders.
  const VerifierRun run = verify({path, "--json"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            R"j({"package":")j" + path + R"j(","preview":null,"error":")j" +
                expected::kHeaderTruncated +
                R"j(","checks":[],)j"
                R"j("attest":{"status":"absent","signer":null,"reason":null},"media":null})j"
                "\n");
}

TEST_F(VerifierOpenTest, TextShowsThePreviewAndTheLinesAsTheScreenDrawsThem) {
  const std::string path = validPackage();
  const VerifierRun run = verify({path});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Package: " + path +
                         "\nVersion 1, image/jpeg, 42 bytes\nFingerprint: " + fakeSha256Hex() +
                         "\nFile \u2014 unchecked. " + expected::kFileNotUnlocked +
                         "\nSignature \u2014 unchecked. " + expected::kSignatureNotUnlocked +
                         "\nDate stamp (Polygon) \u2014 unchecked. " +
                         expected::kDateStampNotChecked + "\n");
}

TEST_F(VerifierOpenTest, TextOfAFormatFailureShowsTheSentence) {
  // The container is complete but its version number, 9, is unknown. The sentence takes the place
  // of the preview and the check lines.
  const std::string path = write("v9.dvnproof", containerBytes(9, "{}"));
  const VerifierRun run = verify({path});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Package: " + path + "\nUnsupported proof package version 9.\n");
}

TEST_F(VerifierOpenTest, PassedOnFailuresPrintOneErrorLineAndNothingElse) {
  struct Case {
    const char* name;
    std::string path;
  };
  // Two paths that cannot be read as a file and two packages whose metadata breaks the rules: a
  // length given as the string "1", and a length of -1 in version 2. They exit with 2, not with
  // the 1 of a format failure, and print no report even with --json.
  const std::vector<Case> cases = {
      {"missing", (_dir / "missing.dvnproof").string()},
      {"directory", _dir.path().string()},
      {"type_error",
       write("type.dvnproof", containerBytes(1, R"j({"kdf":{},"media":{"len":"1"}})j"))},
      {"negative_length",
       write("neg.dvnproof",
             containerBytes(2, R"j({"v":2,"kdf":{"iterations":1,"salt_b64":""},"media":{"len":-1,)j"
                               R"j("mime":"m","sha256":"x"},"chunking":{"aad":"dvnproof-v2-aad",)j"
                               R"j("nonce":"counter-v1","chunks":1,"plain_chunk_bytes":1}})j"))},
  };
  for (const Case& c : cases) {
    for (const bool json : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " json" : " text"));
      const VerifierRun run = json ? verify({"--json", c.path}) : verify({c.path});
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
    }
  }
}

TEST_F(VerifierOpenTest, PathsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  // The file is empty, so the run ends as a format failure, and the report still has to name the
  // path. FF is no valid lead byte and C3 is not continued by "n", so each becomes a replacement
  // character of its own.
  const std::string path = write("bad\xFF\xC3name.dvnproof", {});
  const VerifierRun run = verify({"--json", path});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(text::isValidUtf8(run.out));
  EXPECT_NE(run.out.find("bad\xEF\xBF\xBD\xEF\xBF\xBDname.dvnproof"), std::string::npos);

  // The same rule for standard error: the byte FE must not reach the error line as it is.
  const VerifierRun missing = verify({"--json", (_dir / "gone\xFE.dvnproof").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(text::isValidUtf8(missing.err));
}

// --- command line ----------------------------------------------------------------

TEST(VerifierUsageTest, UsageErrorsExitWithTwoAndOneErrorLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* fragment;
  };
  // The named packages are not created for these runs. The expected fragments speak of the
  // arguments, so usage has to be judged before a package is opened.
  const std::vector<Case> cases = {
      {"nothing", {}, "no package"},
      {"only_options", {"--json"}, "no package"},
      {"unknown_option", {"--verbose", "p.dvnproof"}, "unknown option --verbose"},
      {"unknown_short_option", {"-k", "p.dvnproof"}, "unknown option -k"},
      {"two_packages", {"a.dvnproof", "b.dvnproof"}, "more than one package"},
      {"key_without_value", {"p.dvnproof", "--key"}, "--key needs a value"},
      {"key_file_without_value", {"p.dvnproof", "--key-file"}, "--key-file needs a value"},
      {"save_without_value", {"p.dvnproof", "--save"}, "--save needs a value"},
      {"endpoint_without_value", {"p.dvnproof", "--endpoint"}, "--endpoint needs a value"},
      {"key_and_key_file",
       {"--key", "k", "--key-file", "f", "p.dvnproof"},
       "cannot be used together"},
      {"key_twice", {"--key", "a", "--key", "b", "p.dvnproof"}, "--key given more than once"},
      {"save_twice", {"--save", "a", "--save", "b", "p.dvnproof"}, "--save given more than once"},
      {"endpoint_not_http", {"--endpoint", "ftp://x", "p.dvnproof"}, "http or https"},
      {"endpoint_scheme_only", {"--endpoint", "https://", "p.dvnproof"}, "http or https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VerifierRun run = verify(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
  }
}

TEST(VerifierUsageTest, OptionValuesAreTakenWhateverTheyLookLike) {
  // The word after an option that takes a value is consumed unseen, so --json becomes the key and
  // the json flag stays off. Repeated endpoints add up in the order given, whereas a second --key
  // is an error. The scheme is matched without regard to case but kept as typed, and after `--`
  // the last word is the package despite its dashes.
  const VerifierOptions options = parseVerifierArgs(
      {"--key", "--json", "--endpoint", "HTTPS://a.example", "--endpoint", "http://127.0.0.1:9/",
       "--date-stamp", "--save", "-", "--", "--odd.dvnproof"});
  EXPECT_EQ(options.key, "--json");
  EXPECT_FALSE(options.json);
  EXPECT_TRUE(options.dateStamp);
  EXPECT_EQ(options.savePath, "-");
  EXPECT_EQ(options.endpoints,
            (std::vector<std::string>{"HTTPS://a.example", "http://127.0.0.1:9/"}));
  EXPECT_EQ(options.package, "--odd.dvnproof");

  // An empty key is still a key.
  EXPECT_EQ(parseVerifierArgs({"--key", "", "p.dvnproof"}).key, "");
}

TEST(VerifierUsageTest, EmptyKeyWithKeyFileIsStillBothOptions) {
  // The parser reports the conflict by throwing. In a full run the same pair of options ends in
  // exit code 2, as the table above shows.
  EXPECT_THROW(parseVerifierArgs({"--key", "", "--key-file", "-", "p.dvnproof"}), UsageError);
}

// --- JSON writer -----------------------------------------------------------------

TEST(JsonWriterTest, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // How many replacements appear depends on how far a sequence was still legal. E2 82 is a correct
  // beginning of three bytes and gives one. ED may not be followed by A0, so ED, A0 and 80 are
  // replaced one by one, and F4 90 80 80 gives four because F4 allows at most 8F next. In C3 C3 A9
  // the first lead is replaced and the second still forms its character.
  const std::vector<Case> cases = {
      {"ascii", "plain", "plain"},
      {"valid_multibyte", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
      {"lone_continuation", "a\x80z", "a" + r + "z"},
      {"bad_lead", "\xFF\xC0\xC1", r + r + r},
      {"truncated_three", "\xE2\x82", r},
      {"truncated_three_then_ascii", "\xE2\x82x", r + "x"},
      {"truncated_four", "\xF0\x9F\x98", r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"overlong_three", "\xE0\x80\xAF", r + r + r},
      {"above_max", "\xF4\x90\x80\x80", r + r + r + r},
      {"two_leads", "\xC3\xC3\xA9", r + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeUtf8(c.input), c.output);
    EXPECT_TRUE(text::isValidUtf8(sanitizeUtf8(c.input)));
  }
}

TEST(JsonWriterTest, EscapesQuotesBackslashesAndControlCharacters) {
  // The length of 15 keeps the NUL at the end in the string. The slash and DEL go through as they
  // are, since JSON does not demand escapes for them.
  EXPECT_EQ(jsonString(std::string("q\"b\\s/\b\f\n\r\t\x01\x1F\x7F\0", 15)),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\\u0000\"");
  // The calls supply no commas, so the writer has to place them itself, also after a nested array
  // closes. The last number is -(2^53 + 1), which a double cannot hold; passed through one, it
  // would come out ending in 992.
  JsonWriter json;
  json.beginObject()
      .key("a")
      .beginArray()
      .value(1)
      .value(true)
      .null()
      .beginObject()
      .endObject()
      .endArray()
      .key("b")
      .value(std::optional<std::string>())
      .key("c")
      .value(std::int64_t{-9007199254740993})
      .endObject();
  EXPECT_EQ(json.text(), R"j({"a":[1,true,null,{}],"b":null,"c":-9007199254740993})j");
}

}  // namespace
}  // namespace sigilmark::cli
