// The verifier and the known-signers book: the book at its default place
// ($XDG_CONFIG_HOME/sigilmark/known-signers.json) or the one --signers names,
// "signer_label" in the JSON only while a book is in use, the "Known signer"
// line, and what a damaged book does to a run (nothing but one warning, or a
// usage error when the user named it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/package_writer.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_process.h"

namespace sigilmark::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Seals one signed package from a stored signature vector, then runs the verifier on it with
// different known-signers books in place. SetUp writes the package, writeBook lays down a book,
// and run starts the verifier with its configuration folder moved into the test's temporary
// directory, so a book of the user running the tests plays no part. The first test walks a table
// of book states in JSON mode, and the second reads the plain text report. Both lean on the
// signature being confirmed whatever the book holds, so that differences in the output come from
// the book.
const std::string kSampleMedia = "sigilmark sample media";

// The signer of the vector's record, in capitals: the book's spelling must not matter.
std::string signerInCapitals() {
  const std::string signer = testing::signatureVector("attest", "all_fields").at("signer");
  std::string upper = "0x";
  // The "0x" prefix is skipped and put back in lower case; only the letters a to f are shifted, so
  // "0x5c1f" becomes "0x5C1F" and digits pass through unchanged.
  for (const char c : signer.substr(2)) {
    upper += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  return upper;
}

class SignersCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PackageRecipe spec;
    spec.mime = "image/png";
    // The inner meta and the record must come from the same vector as the signer that the tests
    // look up. Mixing vectors would break the confirmed signature that both tests expect.
    const json& attest = testing::signatureVector("attest", "all_fields");
    spec.innerMeta = attest.at("inner_meta");
    spec.proof = attest.at("record");
    const auto sealed = testing::sealPackage(
        spec, std::vector<std::uint8_t>(kSampleMedia.begin(), kSampleMedia.end()));
    testing::writeFile(package, sealed.bytes);
  }

  // Runs the verifier with XDG_CONFIG_HOME at `config`.
  testing::VerifierEnd run(std::vector<std::string> args) const {
    // The key is the recipe's default, which works because SetUp never sets another. The package
    // path goes last, after any option and its value, so callers pass options only.
    testing::VerifierLaunch launch;
    launch.args = {"--key", testing::PackageRecipe{}.key};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.args.push_back(package.string());
    launch.environment = {{"XDG_CONFIG_HOME", config.string()}};
    return verifier.run(launch);
  }

  // Neither the configuration folder nor its subfolder exists at first, so the parents are created
  // here; otherwise there would be no place for the default book.
  void writeBook(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    testing::writeText(path, text);
  }

  // Declared first because the paths below are built from it in their initializers, and members
  // are initialized in order of declaration. For the same reason config must stay above
  // defaultBook.
  testing::TempDir dir{"sigilmark_signers_cli_"};
  testing::VerifierRunner verifier{"sigilmark_signers_cli_"};
  fs::path package = dir / "signed.dvnproof";
  fs::path config = dir / "config";
  fs::path defaultBook = config / "sigilmark" / "known-signers.json";
  fs::path namedBook = dir / "named.json";
};

TEST_F(SignersCliTest, NamesAKnownSignerFromTheBookInUse) {
  const std::string known = "{\"" + signerInCapitals() + "\": \"Harbour desk phone\"}";
  const std::string other = R"({"0x5161c11a7e0000000000000000000000000d47e5": "Someone else"})";
  // Cut off after the colon, so it is not valid JSON.
  const std::string damaged = "{\"0x12\": ";
  const struct Case {
    const char* name;
    std::optional<std::string> defaultText;
    std::optional<std::string> namedText;  // given with --signers when set
    int exitCode;
    // Three states are told apart: no value means the member is missing, json(nullptr) means it is
    // present but null, and a string is the label found. A damaged default book still gives null,
    // not a missing member.
    std::optional<json> label;  // none: no "signer_label" member at all
    std::string errStart;
  } cases[] = {
      {"no_book", std::nullopt, std::nullopt, 0, std::nullopt, ""},
      {"default_book_knows_it", known, std::nullopt, 0, json("Harbour desk phone"), ""},
      {"default_book_without_it", other, std::nullopt, 0, json(nullptr), ""},
      {"default_book_damaged", damaged, std::nullopt, 0, json(nullptr),
       "warning: The known-signers book " + defaultBook.string() + " is damaged ("},
      {"named_book_over_a_damaged_default", damaged, known, 0, json("Harbour desk phone"), ""},
      {"named_book_damaged", known, damaged, 2, std::nullopt,
       "error: The known-signers book " + namedBook.string() + " is damaged ("},
      {"named_book_missing", known, std::nullopt, 2, std::nullopt,
       "error: The known-signers book " + namedBook.string() + " could not be read ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so books left by the case before must go. Without this,
    // named_book_missing would find the damaged file of named_book_damaged and get the wrong
    // error. Removing a path that does not exist is no error.
    fs::remove_all(config);
    fs::remove(namedBook);
    if (c.defaultText) {
      writeBook(defaultBook, *c.defaultText);
    }
    std::vector<std::string> args{"--json"};
    if (c.namedText) {
      writeBook(namedBook, *c.namedText);
    }
    // The second condition serves named_book_missing, which has no text to write but must still
    // pass --signers with a path where no file lies.
    if (c.namedText || c.exitCode == 2) {
      args.insert(args.end(), {"--signers", namedBook.string()});
    }
    const testing::VerifierEnd end = run(args);
    EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
    EXPECT_TRUE(end.err.starts_with(c.errStart)) << end.err;
    // An empty errStart matches the start of any text, so for the quiet cases it is this count of
    // zero that notices an unexpected warning line. The other cases must print exactly one line.
    EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), c.errStart.empty() ? 0 : 1)
        << end.err;
    // Also holds where --signers takes precedence and where the default book is damaged: it is
    // neither repaired nor replaced.
    if (c.defaultText) {
      EXPECT_EQ(testing::readText(defaultBook), *c.defaultText) << "the verifier never writes it";
    }
    // A usage error leaves standard output empty, and parsing that as JSON below would throw, so
    // the case ends here.
    if (c.exitCode == 2) {
      EXPECT_EQ(end.out, "");
      continue;
    }
    const json report = json::parse(end.out);
    // The signature verdict does not depend on the book: it stays confirmed with no book, an
    // unknown signer or a damaged default.
    EXPECT_EQ(report.at("checks").at(1).at("status"), "confirmed") << end.out;
    EXPECT_EQ(report.contains("signer_label"), c.label.has_value()) << end.out;
    if (c.label) {
      EXPECT_EQ(report.at("signer_label"), *c.label);
    }
  }
}

// The doubled backslashes leave JSON escapes in the book, so the label holds a real line break and
// a right-to-left override only once the verifier has parsed it.
TEST_F(SignersCliTest, ALabelIsPlainTextUnderTheSignatureLine) {
  // A label that tries to start a line of its own and to turn text around.
  writeBook(defaultBook,
            "{\"" + signerInCapitals() + "\": \"Desk\\nFile \\u2014 confirmed. \\u202Edevil\"}");
  const testing::VerifierEnd end = run({});
  EXPECT_EQ(end.exitCode, 0) << end.err;
  const std::string signer = testing::signatureVector("attest", "all_fields").at("signer");
  const std::string signatureLine =
      "Signature \u2014 confirmed. " + testing::expected::signatureRecoversTo(signer) + "\n";
  const std::size_t at = end.out.find(signatureLine);
  ASSERT_NE(at, std::string::npos) << end.out;
  // Everything after the signature line, so the starts_with below also proves that no other line
  // comes between the two.
  const std::string next = end.out.substr(at + signatureLine.size());
  EXPECT_TRUE(next.starts_with("Known signer: Desk")) << next;
  // Ends at the first line break. Had the label's own break been printed, this would be just
  // "Known signer: Desk" and the next line would begin with "File", which the last check would
  // catch.
  const std::string labelLine = next.substr(0, next.find('\n'));
  EXPECT_EQ(labelLine.find("\u202E"), std::string::npos) << "shown visibly: " << labelLine;
  EXPECT_TRUE(next.substr(labelLine.size() + 1).starts_with("Date stamp (Polygon)"))
      << "the label stays on its own line: " << next;
}

}  // namespace
}  // namespace sigilmark::cli
