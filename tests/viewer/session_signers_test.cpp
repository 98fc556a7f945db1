// The session's known signers (read at each unlock, remembered and forgotten
// through the book) and the block of a confirmed date stamp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_rpc_server.h"
#include "support/session_harness.h"
#include "support/signature_vectors.h"
#include "support/test_files.h"
#include "viewer/known_signers.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::failedWith;

const std::string kSampleMedia = "sigilmark sample media";
const std::string kTxHash = "0x7a7a000000000000000000000000000000000000000000000000000000001234";

const json& attestVector() {
  return testing::signatureVector("attest", "all_fields");
}

std::string signer() {
  return attestVector().at("signer");
}

class SessionSignersTest : public ::testing::Test, public testing::SessionHarness {
 protected:
  // Copies the vector's record before overwriting chain_tx_hash, because attestVector() hands out
  // a shared const reference. The transaction hash has to be kTxHash, the one the scripted answers
  // of the date-stamp test carry; the owner's signature is expected to hold all the same, since
  // the tests still read the signer from it.
  static testing::PackageRecipe signedSpec() {
    testing::PackageRecipe spec;
    spec.mime = "image/png";
    spec.innerMeta = attestVector().at("inner_meta");
    json record = attestVector().at("record");
    record["chain_tx_hash"] = kTxHash;
    spec.proof = record;
    return spec;
  }

  // Opens and unlocks the signed package with the book at `book` in use.
  void unlockSigned(const std::optional<fs::path>& bookPath) {
    // Set before the unlock, because that is when the book is read. An ASSERT that fails below
    // leaves just this helper, so the calling test goes on with whatever state the session then
    // has.
    session->setKnownSignersPath(bookPath ? std::optional(bookPath->string()) : std::nullopt);
    ASSERT_EQ(open(writePackage("signed.dvnproof", signedSpec(), kSampleMedia)), nullptr);
    ASSERT_EQ(unlock(testing::PackageRecipe{}.key), nullptr);
  }

  std::exception_ptr remember(const std::string& label) {
    // Starts as a failure so that a completion that never runs is not mistaken for success. The
    // value is returned as soon as the session call returns, so this works with a worker that
    // completes inline; a later completion would write to a local that is gone.
    std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("not completed"));
    session->rememberSigner(label, [&](std::exception_ptr error) { failure = error; });
    return failure;
  }
  std::exception_ptr forget() {
    std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("not completed"));
    session->forgetSigner([&](std::exception_ptr error) { failure = error; });
    return failure;
  }

  // Initialised after the SessionHarness base, whose work folder it builds on. It is just a path:
  // the folders above it do not exist until a case or the session creates them.
  fs::path book = work / "config" / "sigilmark" / "known-signers.json";
};

TEST_F(SessionSignersTest, AConfirmedSignerIsNamedFromTheBookReadAtUnlock) {
  unlockSigned(std::nullopt);
  const std::vector<ProofCheckResult> linesWithoutBook = session->checks();
  EXPECT_EQ(session->signerAddress(), signer());
  EXPECT_EQ(session->signerLabel(), std::nullopt);

  std::string upper = signer();
  // Raises just the letters a to f, for example 'c' (99) to 99 - 97 + 65 = 67, 'C'; digits stay.
  // The case below also swaps the prefix for 0X, so a match must ignore the case of the whole
  // address.
  for (char& c : upper) {
    c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  const struct {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> label;
    bool problem;
  } cases[] = {
      {"missing_book", std::nullopt, std::nullopt, false},
      {"known_in_capitals", "{\"0X" + upper.substr(2) + "\": \"Harbour desk phone\"}",
       "Harbour desk phone", false},
      {"someone_else", R"({"0x5161c11a7e0000000000000000000000000d47e5": "Desk"})", std::nullopt,
       false},
      {"damaged", "{\"" + signer() + "\": ", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts with no folder at all, so text from the case before cannot carry over and
    // a case without text tests a missing book.
    fs::remove_all(work / "config");
    if (c.text) {
      fs::create_directories(book.parent_path());
      testing::writeText(book, *c.text);
    }
    unlockSigned(book);
    EXPECT_EQ(session->signerAddress(), signer());
    EXPECT_EQ(session->signerLabel(), c.label);
    EXPECT_EQ(session->signerBookProblem().has_value(), c.problem);
    EXPECT_EQ(session->checks(), linesWithoutBook) << "a label never changes a line";
    EXPECT_EQ(session->error(), std::nullopt);
  }

  // A package without a signature has no signer to name.
  testing::PackageRecipe unsigned_ = signedSpec();
  // The record stays but carries an empty signature. Using at() rather than [] makes a missing key
  // throw instead of adding one.
  unsigned_.proof->at("owner_signature") = "";
  ASSERT_EQ(open(writePackage("unsigned.dvnproof", unsigned_, kSampleMedia)), nullptr);
  ASSERT_EQ(unlock(testing::PackageRecipe{}.key), nullptr);
  EXPECT_EQ(session->signerAddress(), std::nullopt);
  EXPECT_TRUE(failedWith<SessionStateError>(remember("Desk")));
}

TEST_F(SessionSignersTest, RememberAndForgetWriteTheBook) {
  unlockSigned(book);
  std::vector<SessionOperation> seen;
  session->addListener([&] { seen.push_back(session->operation()); });

  ASSERT_EQ(remember("  Harbour desk phone "), nullptr);
  EXPECT_EQ(seen, (std::vector{SessionOperation::changingSigners, SessionOperation::none}));
  EXPECT_EQ(session->signerLabel(), "Harbour desk phone");
  // Read from disk again, so the label is proved to be in the file and not just in the session's
  // memory. The blanks given around it are gone.
  EXPECT_EQ(loadKnownSigners(book.string(), false).labelFor(signer()), "Harbour desk phone");
  struct stat info {};
  ASSERT_EQ(::stat(book.c_str(), &info), 0);
  // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  EXPECT_TRUE(failedWith<InvalidArgumentError>(remember(" ")));
  EXPECT_EQ(session->signerLabel(), "Harbour desk phone");

  ASSERT_EQ(forget(), nullptr);
  EXPECT_EQ(session->signerLabel(), std::nullopt);
  EXPECT_EQ(loadKnownSigners(book.string(), false).size(), 0U);

  // A damaged book is said so and left alone.
  const std::string damaged = "{\"" + signer() + "\": \"Desk\",";
  // Ends after a comma without a closing brace, so it is not valid JSON. The file is changed
  // behind the session's back after it was read, and the next remember must notice that rather
  // than overwrite it; the completion still gets null and the problem shows through
  // signerBookProblem().
  testing::writeText(book, damaged);
  ASSERT_EQ(remember("Harbour desk phone"), nullptr);
  ASSERT_TRUE(session->signerBookProblem());
  EXPECT_NE(session->signerBookProblem()->find("is damaged"), std::string::npos);
  EXPECT_EQ(session->signerLabel(), std::nullopt);
  EXPECT_EQ(testing::readText(book), damaged);
}

TEST_F(SessionSignersTest, TheBlockOfAConfirmedStampLivesAsLongAsItsLine) {
  const std::string manifestHash = attestVector().at("record").at("manifest_hash");
  // The manifest hash is joined to hex digits that already start with 0x, so a 0x of its own is
  // cut off first.
  const std::string transaction =
      R"({"jsonrpc":"2.0","id":1,"result":{"blockNumber":"0x2a","hash":")" + kTxHash +
      R"(","input":"0xcbef362f)" + manifestHash.substr(manifestHash.starts_with("0x") ? 2 : 0) +
      R"("}})";
  const std::string block =
      R"({"jsonrpc":"2.0","id":1,"result":{"number":"0x2a","timestamp":"0x69a81ec5","transactions":[")" +
      kTxHash + R"("]}})";
  // Replies are given in this order: the first check, with block time, asks for the transaction
  // and then the block; the second check asks for the transaction alone.
  testing::JsonRpcServer server({testing::ScriptedReply::json(transaction),
                                 testing::ScriptedReply::json(block),
                                 testing::ScriptedReply::json(transaction)});
  Settings settings = Settings::defaults();
  settings.polygonEndpoints = {server.url()};
  // Replaces the harness's session by one whose lookup asks the local server, the sole endpoint in
  // these settings. The inline worker lets the checks below read the result directly after each
  // call.
  session = std::make_unique<ViewerSession>(package::ProofPackageRestorer{},
                                            PublicRecordLookup(settings), inlineWorker);
  unlockSigned(std::nullopt);

  std::exception_ptr failure;
  DateStampOptions withBlock;
  withBlock.blockTime = true;
  session->checkPublicRecord([&](std::exception_ptr error) { failure = error; }, withBlock);
  ASSERT_EQ(failure, nullptr);
  EXPECT_EQ(session->checks()[2].status, CheckStatus::confirmed);
  ASSERT_TRUE(session->dateStamp());
  // 0x2a is 2 * 16 + 10 = 42. The time 0x69a81ec5 is 0x69a8 * 65536 + 0x1ec5 = 1772617728 + 7877 =
  // 1772625605 seconds.
  EXPECT_EQ(session->dateStamp()->blockNumber, 42);
  EXPECT_EQ(session->dateStamp()->blockTime, 1772625605);

  // Without the block time, one request and no stamp.
  session->checkPublicRecord([&](std::exception_ptr error) { failure = error; });
  EXPECT_EQ(session->checks()[2].status, CheckStatus::confirmed);
  EXPECT_EQ(session->dateStamp(), std::nullopt);
  // Two requests from the check with block time and one from the check without.
  EXPECT_EQ(server.requestCount(), 3U);

  // An unlock puts line three back to unchecked, and the stamp goes with it.
  session->checkPublicRecord([&](std::exception_ptr error) { failure = error; }, withBlock);
  ASSERT_EQ(unlock(testing::PackageRecipe{}.key), nullptr);
  EXPECT_EQ(session->dateStamp(), std::nullopt);
}

}  // namespace
}  // namespace sigilmark::viewer
