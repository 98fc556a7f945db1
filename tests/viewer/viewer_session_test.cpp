/*
 * Drives a ViewerSession through opening, unlocking, date-stamp checks, saving and cancelling, and
 * checks what its state and its listeners show. Packages are written from recipes into a work
 * folder, opened by path and unlocked, and the media lands in a directory under a temporary folder
 * that the tests inspect afterwards. The SessionTest fixture keeps one shared list of snapshots,
 * filled by a listener, so a test clears it before the operation it wants to count. The worker
 * handed to makeSession decides when jobs and continuations run: at once, step by step, when
 * released, or on threads.
 */
#include "viewer/viewer_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/export/unlock_key_note.h"
#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/package_writer.h"
#include "support/session_harness.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/test_workers.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using package::AttestState;
using package::AttestStatus;
using testing::HeldWorker;
using testing::messageOf;
using testing::PackageRecipe;
using testing::TempDir;
using testing::ThreadedWorker;
namespace expected = testing::expected;

// The media that the signature vectors' records and attestations name.
const std::string kSampleMedia = "sigilmark sample media";
// Put into the record by signedSpec() and looked for in the request body, which shows that the
// lookup asks about the package's own transaction.
constexpr const char* kTxHash =
    "0x5e1f00000000000000000000000000000000000000000000000000000000abcd";

// Returns the bytes as a string so that they compare directly with media given as strings; both
// iterators are used, so zero bytes do not end it early.
std::string readFile(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = testing::readFile(path);
  return {bytes.begin(), bytes.end()};
}

ProofCheckResult line(const std::string& label, CheckStatus status, const std::string& detail) {
  return expected::line(label, status, detail);
}

const ProofCheckResult kNoDateStamp =
    line(expected::kDateStampLabel, CheckStatus::absent, expected::kNoDateStamp);
const ProofCheckResult kDateStampConfirmed =
    line(expected::kDateStampLabel, CheckStatus::confirmed, expected::kDateStampConfirmed);

// A date-stamp answer that confirms `manifestHash` in a block.
std::string confirmingAnswer(const std::string& manifestHash) {
  // The input carries the manifest hash, joined on as it stands, and the block number marks the
  // transaction as included in a block.
  return R"({"jsonrpc":"2.0","id":1,"result":{"input":"0xcbef362f)" + manifestHash +
         R"(","blockNumber":"0x2a"}})";
}

// Runs jobs inline, but first calls `beforeJob` (to look at the world just
// before the heavy part starts) and lets `onPost` intercept progress hand-overs.
class ProbeWorker final : public Worker {
 public:
  // The session has already done its own preparation when it calls this, so beforeJob sees the
  // state between that and the job, with nothing of the job done yet.
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    if (beforeJob) {
      beforeJob();
    }
    _inline.run(std::move(job), std::move(done));
  }
  // The hook goes before the task, so a cancel() called from it is asked for before the progress
  // figure is handed on.
  void post(std::function<void()> task) override {
    ++posts;
    if (onPost) {
      onPost();
    }
    task();
  }
  std::function<void()> beforeJob;
  std::function<void()> onPost;
  int posts = 0;

 private:
  InlineWorker _inline;
};

// What a listener saw at one notification.
struct Snapshot {
  // watch() fills this by position, so the order of the fields here and of the values there must
  // stay the same. The values are copies; the session goes on changing after the notification.
  SessionOperation operation = SessionOperation::none;
  bool busy = false;
  std::optional<std::string> error;
  bool hasPreview = false;
  bool hasVerified = false;
  std::vector<ProofCheckResult> checks;
  AttestState attest;
};

// A session whose temporary folder (TMPDIR) is a fresh directory of its own,
// with a listener that records what each notification shows.
class SessionTest : public ::testing::Test, public testing::SessionHarness {
 protected:
  void SetUp() override { watch(); }

  // Listeners belong to the session they were added to, so a rebuilt session has to be watched
  // again or snapshots would get no more entries.
  void makeSession(Worker& sessionWorker) {
    rebuild(sessionWorker);
    watch();
  }

  void watch() {
    session->addListener([this] {
      snapshots.push_back({session->operation(), session->busy(), session->error(),
                           session->preview().has_value(), session->verified().has_value(),
                           session->checks(), session->attest()});
    });
  }

  std::string writePackage(const std::string& name, const PackageRecipe& spec,
                           std::string_view media = kSampleMedia) {
    // The fixture's method hides the harness's method of the same name, so the call has to name
    // the base or it would call itself without end.
    return SessionHarness::writePackage(name, spec, media);
  }

  // A package whose record is signed by its owner, whose manifest names its
  // media, and whose inner meta carries a valid attestation by the same owner.
  static PackageRecipe signedSpec(int version) {
    // Record and inner meta come from the same vector, so one owner signed both and the signature
    // line can carry a valid attestation. The record is a copy; just its transaction hash is
    // replaced, with the one the date-stamp tests look for.
    const json& attest = testing::signatureVector("attest", "all_fields");
    PackageRecipe spec;
    spec.version = version;
    spec.mime = "image/png";
    spec.innerMeta = attest.at("inner_meta");
    json record = attest.at("record");
    record["chain_tx_hash"] = kTxHash;
    spec.proof = record;
    return spec;
  }

  // Remakes the session on `threaded` and opens `spec` sealed there; gives
  // what the open passed on.
  std::exception_ptr openOnThreaded(ThreadedWorker& threaded,
                                    const PackageRecipe& spec = signedSpec(2)) {
    // The session is replaced here, so listeners a test added earlier are lost. The worker is a
    // local of the calling test while the session belongs to the fixture, which is why such tests
    // reset the session before they end.
    makeSession(threaded);
    const std::string path = writePackage("p.dvnproof", spec);
    return testing::awaitThreaded(threaded, [&](auto done) { session->openPackage(path, done); });
  }

  static std::string manifestHash() {
    return testing::signatureVector("attest", "all_fields").at("record").at("manifest_hash");
  }

  std::vector<fs::path> sessionDirectories() const { return tmp.sessionDirectories(); }
  std::size_t filesUnderTmp() const { return tmp.filesBelow(); }

  std::vector<Snapshot> snapshots;
};

TEST(MediaExtensionTest, WholeLowerCasedTypeSelectsTheExtension) {
  // The whole type has to match after lower-casing. Nothing is trimmed or cut, so " video/mp4" and
  // "video/mp4; codecs=x" fall to .bin, as do types that are not listed, such as image/jpg.
  const struct {
    const char* mime;
    const char* extension;
  } cases[] = {
      {"video/mp4", ".mp4"},           {"VIDEO/MP4", ".mp4"},  {"video/quicktime", ".mov"},
      {"video/x-m4v", ".m4v"},         {"audio/mp4", ".m4a"},  {"audio/x-m4a", ".m4a"},
      {"audio/aac", ".m4a"},           {"audio/mpeg", ".mp3"}, {"audio/wav", ".wav"},
      {"audio/x-wav", ".wav"},         {"image/jpeg", ".jpg"}, {"image/png", ".png"},
      {"image/heic", ".heic"},         {"image/gif", ".gif"},  {"image/webp", ".webp"},
      {"audio/flac", ".bin"},          {" video/mp4", ".bin"}, {"video/mp4 ", ".bin"},
      {"video/mp4; codecs=x", ".bin"}, {"", ".bin"},           {"image/jpg", ".bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(mediaExtension(c.mime), c.extension);
  }
}

TEST_F(SessionTest, StartsEmpty) {
  EXPECT_FALSE(session->preview());
  EXPECT_FALSE(session->verified());
  EXPECT_TRUE(session->checks().empty());
  EXPECT_EQ(session->attest(), AttestState::absent());
  EXPECT_EQ(session->attest().status, AttestStatus::absent);
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->progress());
}

TEST_F(SessionTest, OpenNotifiesBusyThenThePreviewWithThreeUncheckedLines) {
  const std::string path = writePackage("signed.dvnproof", signedSpec(2));
  EXPECT_EQ(open(path), nullptr);

  // An operation that runs notifies twice, once when it becomes busy and once when it has ended.
  // The first snapshot therefore shows the state after clearing, the second the result.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_FALSE(snapshots[0].hasPreview);
  EXPECT_FALSE(snapshots[0].error);
  EXPECT_FALSE(snapshots[1].busy);
  EXPECT_TRUE(snapshots[1].hasPreview);
  EXPECT_EQ(snapshots[1].checks,
            (std::vector{expected::kFileUnchecked, expected::kSignatureUnchecked,
                         expected::kDateStampUnchecked}));

  ASSERT_TRUE(session->preview());
  EXPECT_EQ(session->preview()->path, path);
  EXPECT_EQ(session->preview()->mime, "image/png");
  EXPECT_TRUE(session->preview()->record);
  EXPECT_FALSE(session->error());
}

TEST_F(SessionTest, OpeningATextFileShowsTheFormatMessageAndDeletesEarlierMedia) {
  const std::string package = writePackage("signed.dvnproof", signedSpec(1));
  const fs::path textFile = work / "notes.txt";
  std::ofstream(textFile) << "just some notes, not a package at all\n";
  ASSERT_EQ(open(package), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  ASSERT_TRUE(session->verified());
  // Copied now, because the next open discards the verified media and the path with it.
  const fs::path media = session->verified()->mediaPath;
  ASSERT_TRUE(fs::exists(media));

  // The message is the restorer's own sentence, passed through unchanged.
  std::string expected;
  // Asks the restorer directly for the sentence, so the test does not repeat its wording and still
  // fails if the session alters it. If no exception comes, expected stays empty and the assertion
  // after this stops the test.
  try {
    package::ProofPackageRestorer{}.inspectFile(textFile.string());
  } catch (const ProofPackageFormatException& failure) {
    expected = failure.message();
  }
  ASSERT_FALSE(expected.empty());

  snapshots.clear();
  // Null although the open failed: a file of the wrong format is an outcome the session shows
  // through error(). Failures of the file system go to the completion instead.
  EXPECT_EQ(open(textFile.string()), nullptr);
  EXPECT_FALSE(fs::exists(media));
  EXPECT_FALSE(session->preview());
  EXPECT_FALSE(session->verified());
  EXPECT_EQ(session->error(), expected);
  EXPECT_EQ(session->attest(), AttestState::absent());
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_FALSE(snapshots[0].hasVerified) << "discarded before the first notification";
  EXPECT_FALSE(snapshots[0].error) << "the error is cleared when the open starts";
  EXPECT_EQ(snapshots[1].error, expected);
}

TEST_F(SessionTest, OpeningTheSamePackageTwiceGivesTheSamePreviewAndDropsTheMedia) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  // A copy, since the second open replaces the session's preview.
  const auto first = session->preview();
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  const fs::path media = session->verified()->mediaPath;

  ASSERT_EQ(open(path), nullptr);
  EXPECT_FALSE(session->verified());
  EXPECT_FALSE(fs::exists(media));
  EXPECT_EQ(session->preview()->fingerprint, first->fingerprint);
  EXPECT_EQ(session->preview()->path, first->path);
  EXPECT_EQ(session->checks(), (std::vector{expected::kFileUnchecked, expected::kSignatureUnchecked,
                                            expected::kDateStampUnchecked}));
  EXPECT_EQ(session->attest(), AttestState::absent());
}

TEST_F(SessionTest, UnreadablePackageFailureIsPassedOnAndTheOldPreviewStays) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  // Saved to show what a failed read leaves alone: preview and lines stay, though the media is
  // already gone when the read fails.
  const auto linesBefore = session->checks();
  const fs::path media = session->verified()->mediaPath;

  snapshots.clear();
  const std::exception_ptr failure = open((work / "missing.dvnproof").string());
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(messageOf<FileSystemError>(failure).find("missing.dvnproof"), std::string::npos);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_FALSE(snapshots[1].busy);
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->error());
  ASSERT_TRUE(session->preview());
  EXPECT_EQ(session->preview()->path, path);
  EXPECT_EQ(session->checks(), linesBefore);
  EXPECT_FALSE(session->verified()) << "the media was discarded before the open started";
  EXPECT_FALSE(fs::exists(media));
}

TEST_F(SessionTest, UnlockAndDateStampWithoutAPackageDoNothing) {
  // Counted because a call with nothing to do must still complete, once and without failure, yet
  // send no notification and ask no endpoint.
  int completions = 0;
  session->unlock("any key", [&](std::exception_ptr failure) {
    EXPECT_EQ(failure, nullptr);
    ++completions;
  });
  session->checkPublicRecord([&](std::exception_ptr failure) {
    EXPECT_EQ(failure, nullptr);
    ++completions;
  });
  EXPECT_EQ(completions, 2);
  EXPECT_TRUE(snapshots.empty());
  EXPECT_TRUE(session->checks().empty());
  EXPECT_FALSE(session->error());
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_TRUE(sessionDirectories().empty());

  // Also after a format failure, when no package is open.
  const fs::path textFile = work / "notes.txt";
  std::ofstream(textFile) << "hello";
  ASSERT_EQ(open(textFile.string()), nullptr);
  // The sentence from the failed open has to outlast these calls: doing nothing includes not
  // clearing the error.
  const auto error = session->error();
  snapshots.clear();
  EXPECT_EQ(unlock("k"), nullptr);
  EXPECT_EQ(checkDateStamp(), nullptr);
  EXPECT_TRUE(snapshots.empty());
  EXPECT_EQ(session->error(), error);
}

TEST_F(SessionTest, UnlockBuildsTheLinesAndCarriesTheAttestationOnTheSignatureLine) {
  for (int version : {1, 2}) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string path =
        writePackage("signed-v" + std::to_string(version) + ".dvnproof", signedSpec(version));
    ASSERT_EQ(open(path), nullptr);
    // Drops the two snapshots of the open, so that indexes 0 and 1 below belong to the unlock.
    snapshots.clear();
    ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);

    const std::string owner = testing::signatureVector("attest", "all_fields").at("signer");
    const AttestState valid = AttestState::valid(owner);
    ProofCheckResult signature = line(expected::kSignatureLabel, CheckStatus::confirmed,
                                      expected::signatureRecoversTo(owner));
    // The attestation shows on the signature line and in attest(); the file line keeps an absent
    // one, as checked below.
    signature.attestState = valid;
    const std::vector<ProofCheckResult> expected{
        line(expected::kFileLabel, CheckStatus::confirmed, expected::kFileConfirmed), signature,
        expected::kDateStampUnchecked};

    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots[0].busy);
    EXPECT_FALSE(snapshots[0].hasVerified);
    EXPECT_EQ(snapshots[0].attest, AttestState::absent());
    EXPECT_FALSE(snapshots[1].busy);
    EXPECT_TRUE(snapshots[1].hasVerified);
    EXPECT_EQ(snapshots[1].checks, expected);
    EXPECT_EQ(session->attest(), valid);
    EXPECT_EQ(session->checks()[0].attestState, AttestState::absent());
    EXPECT_FALSE(session->error());

    const auto& verified = *session->verified();
    EXPECT_EQ(readFile(verified.mediaPath), kSampleMedia);
    const fs::path media = verified.mediaPath;
    const std::string name = media.filename().string();
    EXPECT_EQ(name.rfind("verified-", 0), 0u) << name;
    EXPECT_EQ(media.extension(), ".png");
    // For verified-1772625605000000.png the name has 9 + 16 + 4 = 29 characters: the 9 of
    // "verified-" and the 4 of ".png" are cut off, and 29 - 9 - 4 = 16 digits remain. A
    // microsecond count has had 16 digits since 2001, hence the check for more than 15.
    const std::string stamp = name.substr(9, name.size() - 9 - 4);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_GT(stamp.size(), 15u) << "microseconds since 1970";
    // The media has a directory of its own directly below the temporary folder, and that directory
    // is closed to other users.
    EXPECT_EQ(media.parent_path().parent_path(), tmp.path());
    EXPECT_EQ(media.parent_path().filename().string().rfind("sigilmark_viewer_", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(media.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(SessionTest, ManifestNamingOtherMediaFailsTheFileLineButKeepsTheMedia) {
  // The record signs a manifest for the sample media; this package holds other bytes.
  const std::string path = writePackage("other.dvnproof", signedSpec(2), "some other media");
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  // The signature covers the record and not the package's contents, so it stays confirmed while
  // the file line fails. The mismatch is a finding about decrypted media, not an unlock failure:
  // there is no error and the media stays available.
  EXPECT_EQ(session->checks()[0],
            line(expected::kFileLabel, CheckStatus::failed, expected::kFileManifestMismatch));
  EXPECT_EQ(session->checks()[1].status, CheckStatus::confirmed);
  EXPECT_FALSE(session->error());
  ASSERT_TRUE(session->verified());
  EXPECT_EQ(readFile(session->verified()->mediaPath), "some other media");
}

TEST_F(SessionTest, PackageWithoutRecordConfirmsTheFileAndHasNoSignature) {
  PackageRecipe spec;
  // Mixed case in the recipe ends as the extension .mp4, which shows that an unlock picks the name
  // in the same way as mediaExtension().
  spec.mime = "video/MP4";
  const std::string path = writePackage("plain.dvnproof", spec, "plain media bytes");
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_EQ(
      session->checks(),
      (std::vector{line(expected::kFileLabel, CheckStatus::confirmed, expected::kFileConfirmed),
                   line(expected::kSignatureLabel, CheckStatus::absent, expected::kNoSignature),
                   expected::kDateStampUnchecked}));
  EXPECT_EQ(session->attest(), AttestState::absent());
  EXPECT_EQ(fs::path(session->verified()->mediaPath).extension(), ".mp4");
}

// The outcomes of an unlock that the session shows, for both versions.
struct FailureCase {
  const char* name;
  int version;
  // Changes the recipe before the package is written; without it the package is good and the key
  // is what fails.
  std::function<void(PackageRecipe&)> damage;
  const char* key;
  // Expected error; empty: the restorer's own format sentence.
  std::string error;
  // True when the earlier date-stamp line survives (format failures only).
  bool keepsDateStamp;
};

TEST_F(SessionTest, FailedUnlocksShowTheirSentenceAndLines) {
  // Three kinds of failure: a key that does not fit, media that decrypts but does not match the
  // claimed SHA-256 (64 times 'c' is well formed, yet wrong), and a package whose inside breaks
  // the format. An empty key is treated like a wrong one.
  const FailureCase cases[] = {
      {"v1 wrong key", 1, nullptr, "wrong", expected::kWrongKey, false},
      {"v2 wrong key", 2, nullptr, "wrong", expected::kWrongKey, false},
      {"v2 empty key", 2, nullptr, "", expected::kWrongKey, false},
      {"v1 fingerprint mismatch", 1,
       [](PackageRecipe& s) { s.claimedSha256 = std::string(64, 'c'); }, "harbour-wall-4417",
       expected::kFingerprintMismatch, false},
      {"v2 fingerprint mismatch", 2,
       [](PackageRecipe& s) { s.claimedSha256 = std::string(64, 'c'); }, "harbour-wall-4417",
       expected::kFingerprintMismatch, false},
      {"v2 inner meta not JSON", 2, [](PackageRecipe& s) { s.innerMetaText = "not json"; },
       "harbour-wall-4417", "", true},
      {"v1 envelope too short", 1,
       [](PackageRecipe& s) {
         s.envelope = std::vector<std::uint8_t>{0, 0};
       },
       "harbour-wall-4417", "", true},
      {"v2 trailing byte", 2, [](PackageRecipe& s) { s.trailingBytes = 1; }, "harbour-wall-4417",
       "", true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe spec = signedSpec(c.version);
    if (c.damage) {
      c.damage(spec);
    }
    const std::string path = writePackage(std::string(c.name) + ".dvnproof", spec);
    // The damage has to get past the open, which must succeed here; it comes to light in the
    // unlock.
    ASSERT_EQ(open(path), nullptr);
    // A successful unlock first, so that the failure has media to discard.
    // Then the date stamp, whose line only a format failure keeps.
    if (c.damage == nullptr) {
      ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
      ASSERT_TRUE(session->verified());
    }
    // Empty for the damaged packages, which have never been unlocked; for the wrong-key cases it
    // is the file that the failing attempt must delete.
    const auto earlierMedia = session->verified()
                                  ? std::optional<fs::path>(session->verified()->mediaPath)
                                  : std::nullopt;
    transport->setBody(confirmingAnswer(session->preview()->record->manifestHash));
    ASSERT_EQ(checkDateStamp(), nullptr);
    ASSERT_EQ(session->checks()[2], kDateStampConfirmed);
    const auto linesBefore = session->checks();
    // Counted per round, because directories from earlier rounds and from the successful unlock
    // are still there.
    const std::size_t directoriesBefore = sessionDirectories().size();

    std::string expectedError = c.error;
    // Format failures have no fixed sentence here. The same package and key are given to the
    // restorer directly, and whatever it says must appear in the session unchanged.
    if (expectedError.empty()) {
      try {
        package::ProofPackageRestorer{}.unlockToFile((work / "probe.bin").string(), c.key,
                                                     *session->preview());
      } catch (const ProofPackageFormatException& failure) {
        expectedError = failure.message();
      }
      ASSERT_FALSE(expectedError.empty()) << "the restorer should report a format failure";
    }

    snapshots.clear();
    EXPECT_EQ(unlock(c.key), nullptr) << "shown, not passed on";
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_TRUE(snapshots[0].busy);
    EXPECT_FALSE(snapshots[0].error);
    EXPECT_FALSE(snapshots[0].hasVerified);
    EXPECT_FALSE(snapshots[1].busy);
    EXPECT_EQ(session->error(), expectedError);
    EXPECT_FALSE(session->verified());
    EXPECT_EQ(session->attest(), AttestState::absent());
    if (earlierMedia) {
      EXPECT_FALSE(fs::exists(*earlierMedia));
    }

    const std::string error = expectedError;
    // A format failure says nothing about the proof, so all three lines stay. A wrong key sets the
    // first two lines to did-not-unlock and the stamp back to unchecked. A fingerprint mismatch
    // fails the file line, still judges the signature, and also resets the stamp.
    if (c.keepsDateStamp) {
      EXPECT_EQ(session->checks(), linesBefore);
    } else if (error == expected::kWrongKey) {
      EXPECT_EQ(
          session->checks(),
          (std::vector{
              line(expected::kFileLabel, CheckStatus::unchecked, expected::kDidNotUnlock),
              line(expected::kSignatureLabel, CheckStatus::unchecked, expected::kDidNotUnlock),
              expected::kDateStampUnchecked}));
    } else {
      // Worked out from the record alone: the signature can be checked although the media did not
      // match.
      const auto signature = ProofChecks::signature(session->preview()->record);
      EXPECT_EQ(signature.status, CheckStatus::confirmed);
      EXPECT_EQ(session->checks(), (std::vector{line(expected::kFileLabel, CheckStatus::failed,
                                                     expected::kFingerprintMismatch),
                                                signature, expected::kDateStampUnchecked}));
    }
    // Each attempt leaves one empty directory and no media.
    const auto directories = sessionDirectories();
    EXPECT_EQ(directories.size(), directoriesBefore + 1);
    EXPECT_EQ(filesUnderTmp(), 0u);
  }
}

TEST_F(SessionTest, EachUnlockStartsWithTheErrorAndAttestationCleared) {
  ASSERT_EQ(open(writePackage("p.dvnproof", signedSpec(2))), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  ASSERT_EQ(session->attest().status, AttestStatus::valid);
  ASSERT_EQ(unlock("wrong"), nullptr);
  ASSERT_TRUE(session->error());

  snapshots.clear();
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  ASSERT_EQ(snapshots.size(), 2u);
  // The session still held the wrong-key error when this unlock began; by the first notification
  // it must be gone, so that it is not shown beside a running unlock.
  EXPECT_FALSE(snapshots[0].error);
  EXPECT_EQ(snapshots[0].attest, AttestState::absent());
  EXPECT_FALSE(snapshots[1].error);
  EXPECT_EQ(snapshots[1].attest.status, AttestStatus::valid);
}

TEST_F(SessionTest, FileSystemFailureDuringUnlockIsPassedOn) {
  const std::string path = writePackage("gone.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  const auto linesBefore = session->checks();
  // The open has read the package's outside; the unlock goes back to the file for the rest, and
  // finds it gone.
  fs::remove(path);

  snapshots.clear();
  const std::exception_ptr failure = unlock("harbour-wall-4417");
  ASSERT_NE(failure, nullptr);
  // rfind(text, 0) looks at position 0 only, so it is a starts-with test: npos means the message
  // does not begin with "unexpected".
  EXPECT_EQ(messageOf<FileSystemError>(failure).rfind("unexpected", 0), std::string::npos);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->verified());
  EXPECT_EQ(session->checks(), linesBefore);
  EXPECT_EQ(filesUnderTmp(), 0u);
}

TEST_F(SessionTest, NoTemporaryFolderIsAFailurePassedOn) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  const auto linesBefore = session->checks();
  ::setenv("TMPDIR", (work / "no-such-folder").c_str(), 1);

  snapshots.clear();
  // TMPDIR was changed after the session was made, so this shows that it is looked up when an
  // unlock needs it.
  const std::exception_ptr failure = unlock("harbour-wall-4417");
  EXPECT_NE(messageOf<FileSystemError>(failure).find("temporary folder"), std::string::npos)
      << messageOf<FileSystemError>(failure);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->verified());
  EXPECT_EQ(session->checks(), linesBefore);
  // The session makes directories of its own inside the temporary folder but must not create that
  // folder itself.
  EXPECT_FALSE(fs::exists(work / "no-such-folder"));
}

TEST_F(SessionTest, TwoUnlocksDeleteTheFirstFileBeforeMakingTheSecondDirectory) {
  ProbeWorker probe;
  makeSession(probe);
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  const fs::path first = session->verified()->mediaPath;

  bool looked = false;
  // Runs between the session's preparation and the job. At this point the old media must be
  // deleted while its empty directory is still there, so the count is 1 and not 2.
  probe.beforeJob = [&] {
    looked = true;
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(sessionDirectories().size(), 1u) << "the second directory is not made yet";
  };
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_TRUE(looked);
  const fs::path second = session->verified()->mediaPath;
  EXPECT_NE(first.parent_path(), second.parent_path());
  EXPECT_EQ(readFile(second), kSampleMedia);
  // stem() drops .png and substr(9) drops "verified-", leaving the digits. The second stamp must
  // be greater, so names from successive unlocks do not repeat.
  const auto stampOf = [](const fs::path& p) { return std::stoull(p.stem().string().substr(9)); };
  EXPECT_GT(stampOf(second), stampOf(first));
}

TEST_F(SessionTest, DateStampReplacesOnlyTheThirdLine) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  transport->setBody(confirmingAnswer(manifestHash()));
  ASSERT_EQ(open(path), nullptr);

  // Before an unlock: the unchecked lines stay.
  snapshots.clear();
  // No unlock is needed for this check: the record is readable from the opened package, and lines
  // one and two stay unchecked.
  EXPECT_EQ(checkDateStamp(), nullptr);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_EQ(snapshots[0].checks[2], expected::kDateStampUnchecked);
  EXPECT_EQ(snapshots[1].checks, (std::vector{expected::kFileUnchecked,
                                              expected::kSignatureUnchecked, kDateStampConfirmed}));
  ASSERT_EQ(transport->requests().size(), 1u);
  EXPECT_NE(transport->requests()[0].body.find(kTxHash), std::string::npos);

  // After an unlock: the unlock's lines stay, and so do the attestation and the media.
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_EQ(session->checks()[2], expected::kDateStampUnchecked)
      << "an unlock resets the date stamp";
  // Copies of what the unlock gave, to show that the check exchanges the third line and nothing
  // else.
  const auto unlocked = session->checks();
  const auto attest = session->attest();
  EXPECT_EQ(checkDateStamp(), nullptr);
  EXPECT_EQ(session->checks(), (std::vector{unlocked[0], unlocked[1], kDateStampConfirmed}));
  EXPECT_EQ(session->attest(), attest);
  EXPECT_TRUE(session->verified());
  EXPECT_FALSE(session->error());
}

TEST_F(SessionTest, DateStampOfAPackageWithoutRecordAsksNobody) {
  const std::string path = writePackage("plain.dvnproof", PackageRecipe{});
  ASSERT_EQ(open(path), nullptr);
  EXPECT_EQ(checkDateStamp(), nullptr);
  // Without a record there is no transaction to ask about, so the line becomes absent rather than
  // unchecked and the transport sees no request.
  EXPECT_EQ(session->checks(),
            (std::vector{expected::kFileUnchecked, expected::kSignatureUnchecked, kNoDateStamp}));
  EXPECT_TRUE(transport->requests().empty());
}

TEST_F(SessionTest, SavingWithNothingUnlockedFails) {
  const fs::path destination = work / "out.png";
  EXPECT_EQ(messageOf<SessionStateError>(save(destination.string())), expected::kNothingUnlocked);
  ASSERT_EQ(open(writePackage("p.dvnproof", signedSpec(2))), nullptr);
  // An opened package is not enough; a save needs an unlocked one. Both refusals come before any
  // notification, so the two snapshots are those of the open.
  EXPECT_EQ(messageOf<SessionStateError>(save(destination.string())), expected::kNothingUnlocked);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(snapshots.size(), 2u) << "only the open notified";
}

TEST_F(SessionTest, SavingCopiesByteForByteAndReplacesUnderTheGuard) {
  // Every byte value, and more than one copy buffer's worth.
  std::string media;
  // 1572864 + 7 rounds add two bytes each, 3145742 in all. As 31 is odd, i * 31 % 256 runs through
  // all 256 values before it repeats, so text conversion or a stop at a zero byte would show.
  for (int i = 0; i < (3 << 20) / 2 + 7; ++i) {
    media.push_back(static_cast<char>(i * 31 % 256));
    media.push_back(static_cast<char>(i % 256));
  }
  PackageRecipe spec;
  // Far smaller than the media, which is a little over 48 times this size, so many chunks have to
  // be joined in order.
  spec.plainChunkBytes = 64 * 1024;
  ASSERT_EQ(open(writePackage("big.dvnproof", spec, media)), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);

  const fs::path destination = work / "saved" / "copy.jpg";
  fs::create_directories(destination.parent_path());
  std::ofstream(destination) << "an older, longer file that must be replaced entirely........";
  const auto linesBefore = session->checks();
  snapshots.clear();

  EXPECT_EQ(save(destination.string()), nullptr);
  EXPECT_EQ(readFile(destination), media);
  // Saving runs under the guard like every operation: busy, then clear again.
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_FALSE(snapshots[1].busy);
  // The second field is true because a file stood at the destination before.
  EXPECT_EQ(session->lastSave(), (SavedMedia{destination.string(), true}));
  EXPECT_EQ(session->checks(), linesBefore);
  EXPECT_TRUE(fs::exists(session->verified()->mediaPath)) << "the session keeps its media";
  // Nothing else is left beside the destination.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()),
      1);
}

TEST_F(SessionTest, FailedSaveLeavesNoPartialFile) {
  ASSERT_EQ(open(writePackage("p.dvnproof", signedSpec(2))), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);

  // The parent folder is missing; the save must report that and not create it.
  const fs::path missingDirectory = work / "no-such-dir" / "out.png";
  std::exception_ptr failure = save(missingDirectory.string());
  EXPECT_EQ(messageOf<FileSystemError>(failure).rfind("unexpected", 0), std::string::npos);
  EXPECT_FALSE(fs::exists(missingDirectory.parent_path()));

  // The media vanished under the session: the old destination stays untouched.
  const fs::path destination = work / "keep.png";
  std::ofstream(destination) << "old";
  fs::remove(session->verified()->mediaPath);
  // The source is missing now. A save that opened or emptied the destination before reading would
  // lose the old file.
  failure = save(destination.string());
  EXPECT_EQ(messageOf<FileSystemError>(failure).rfind("unexpected", 0), std::string::npos);
  EXPECT_EQ(readFile(destination), "old");
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    // starts_with gives a bool, counted as 1 or 0; leftovers with this prefix would mean that a
    // failed save did not clean up.
    entries += entry.path().filename().string().starts_with(".sigilmark-save-") ? 1 : 0;
  }
  EXPECT_EQ(entries, 0u);
}

// The session's save never replaces the open package or the unlock-key note
// beside it, however the path is spelled.
TEST_F(SessionTest, SaveRefusesTheOpenPackageAndItsKeyNote) {
  const std::string packagePath = writePackage("p.dvnproof", signedSpec(2));
  const fs::path note = work / std::string(package::kUnlockKeyNoteFileName);
  std::ofstream(note) << "Unlock key: harbour-wall-4417";
  // A second name for the same file, which comparing path strings would not notice. The refusal
  // still names the path as it was given.
  fs::create_symlink(packagePath, work / "link.png");
  ASSERT_EQ(open(packagePath), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  const std::string packageBytes = readFile(packagePath);

  struct Case {
    std::string destination;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {packagePath, expected::refusedAsThePackage(packagePath)},
      {(work / "link.png").string(), expected::refusedAsThePackage((work / "link.png").string())},
      {note.string(), expected::refusedAsTheKeyNote(note.string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(messageOf<media_files::SaveTargetError>(save(c.destination)), c.sentence);
  }
  // Each refusal must come before anything is written; both files are compared whole.
  EXPECT_EQ(readFile(packagePath), packageBytes);
  EXPECT_EQ(readFile(note), "Unlock key: harbour-wall-4417");
}

TEST_F(SessionTest, ProgressReachesProgressListenersOnly) {
  PackageRecipe spec = signedSpec(2);
  // Enough rounds that the derivation reports while it runs; the first figure's total must be this
  // number.
  spec.iterations = 200000;
  ASSERT_EQ(open(writePackage("slow.dvnproof", spec)), nullptr);
  std::vector<OperationProgress> seen;
  session->addProgressListener([&] {
    // An ASSERT in a listener leaves just the listener, and so protects the dereference below
    // without ending the test.
    ASSERT_TRUE(session->progress());
    EXPECT_TRUE(session->busy());
    seen.push_back(*session->progress());
  });
  snapshots.clear();
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_EQ(snapshots.size(), 2u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().stage, ProgressStage::deriveKey);
  EXPECT_EQ(seen.front().total, 200000u);
  EXPECT_FALSE(session->progress()) << "cleared when the unlock ends";
}

// Runs each job, each continuation and the posted tasks only when the test
// says, so that a progress hand-over can still be waiting when the
// operation it belongs to has ended.
class SteppedWorker final : public Worker {
 public:
  // A job passes through two queues: it waits in _jobs until runJob(), then its continuation and
  // failure wait in _ending until endJob(). Posted tasks wait apart in _posts, so a test can put
  // them before or after either step.
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    _jobs.emplace_back(std::move(job), std::move(done));
  }
  void post(std::function<void()> task) override { _posts.push_back(std::move(task)); }

  // Runs the oldest held job; its continuation waits for endJob().
  void runJob() {
    ASSERT_FALSE(_jobs.empty());
    // Taken out and removed before it runs, so a job that queues another one cannot disturb the
    // entry in use.
    auto [job, done] = std::move(_jobs.front());
    _jobs.pop_front();
    // The job runs here, while the arguments are made; failureOf hands back what it threw, to be
    // passed on by endJob().
    _ending.emplace_back(std::move(done), failureOf(job));
  }
  // Runs the continuation of the oldest job that ran.
  void endJob() {
    ASSERT_FALSE(_ending.empty());
    auto [done, error] = std::move(_ending.front());
    _ending.pop_front();
    done(error);
  }
  std::size_t postsWaiting() const noexcept { return _posts.size(); }
  // Runs the tasks posted so far.
  void runPosts() {
    // The queue is taken as a whole first: a task posted by one of these waits for the next call.
    // clear() puts the moved-from queue into a known state.
    std::deque<std::function<void()>> posts = std::move(_posts);
    _posts.clear();
    for (auto& task : posts) {
      task();
    }
  }

 private:
  std::deque<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> _jobs;
  std::deque<std::pair<std::function<void(std::exception_ptr)>, std::exception_ptr>> _ending;
  std::deque<std::function<void()>> _posts;
};

TEST_F(SessionTest, AProgressHandOverLeftWaitingByAnEndedOperationNeverArrives) {
  SteppedWorker stepped;
  makeSession(stepped);
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  session->openPackage(path);
  stepped.runJob();
  stepped.endJob();
  ASSERT_TRUE(session->preview());
  std::vector<OperationProgress> heard;
  session->addProgressListener([&] {
    ASSERT_TRUE(session->progress());
    heard.push_back(*session->progress());
  });

  // The unlock reports, and ends before its figures are handed over.
  session->unlock("harbour-wall-4417");
  stepped.runJob();
  stepped.endJob();
  ASSERT_TRUE(session->verified());
  // The unlock has ended, its hand-over has not run. This is the state the test is about, so it is
  // checked before going on.
  ASSERT_EQ(stepped.postsWaiting(), 1u);

  // The figures left waiting arrive while the next unlock runs, before it
  // has reported anything of its own: they are not its progress.
  session->unlock("harbour-wall-4417");
  ASSERT_TRUE(session->busy());
  // The next unlock is busy but its job has not started, so a figure now can come just from the
  // former one. Checking busy() alone would take it for current progress.
  stepped.runPosts();
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(session->progress());

  // Its own figures do arrive, and go when it ends.
  stepped.runJob();
  ASSERT_EQ(stepped.postsWaiting(), 1u);
  stepped.runPosts();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(session->progress(), heard.back());
  stepped.endJob();
  EXPECT_TRUE(session->verified());
  EXPECT_FALSE(session->progress());
  // The unlock has ended, so whatever it still had waiting is dropped as well.
  stepped.runPosts();
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SessionTest, CancelledUnlockLeavesThePackageOpenAndNothingBehind) {
  ProbeWorker probe;
  makeSession(probe);
  // Sealed with a quick derivation, but the meta asks for a long one: the
  // unlock is cancelled long before the count matters.
  PackageRecipe spec = signedSpec(2);
  spec.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 500'000'000; };
  ASSERT_EQ(open(writePackage("slow.dvnproof", spec)), nullptr);
  // An answer without a transaction also changes line three, so the reset by the cancelled unlock
  // can be seen.
  transport->setBody(R"({"jsonrpc":"2.0","id":1,"result":null})");
  ASSERT_EQ(checkDateStamp(), nullptr);
  const auto linesBefore = session->checks();
  ASSERT_NE(linesBefore[2], expected::kDateStampUnchecked);

  // The first progress hand-over asks for cancellation, as the screen's
  // Cancel button or the verifier's SIGINT handling does.
  probe.onPost = [&] { session->cancel(); };
  snapshots.clear();
  const std::exception_ptr failure = unlock("harbour-wall-4417");
  EXPECT_NE(messageOf<CancelledError>(failure).find("cancelled"), std::string::npos);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->verified());
  EXPECT_TRUE(session->preview());
  EXPECT_EQ(session->checks(), (std::vector{expected::kFileUnchecked, expected::kSignatureUnchecked,
                                            expected::kDateStampUnchecked}))
      << "the lines of a freshly opened package";
  // Unlike an unlock that fails, which leaves an empty directory until the session ends, a
  // cancelled one removes its directory.
  EXPECT_TRUE(sessionDirectories().empty());

  // The package can still be unlocked afterwards.
  probe.onPost = nullptr;
  PackageRecipe quick = signedSpec(2);
  ASSERT_EQ(open(writePackage("quick.dvnproof", quick)), nullptr);
  EXPECT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_TRUE(session->verified());
}

TEST_F(SessionTest, DestroyingTheSessionRemovesItsDirectories) {
  const std::string path = writePackage("p.dvnproof", signedSpec(1));
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("wrong"), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  // One directory from the attempt with the wrong key and one from the good unlock; the session
  // has to remove both, not just the one with media.
  ASSERT_EQ(sessionDirectories().size(), 2u);
  const fs::path media = session->verified()->mediaPath;
  session.reset();
  EXPECT_FALSE(fs::exists(media));
  EXPECT_TRUE(sessionDirectories().empty());
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SessionTest, WhileWorkingTheSessionIsBusyAndRefusesOtherOperations) {
  HeldWorker held;
  makeSession(held);
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  session->openPackage(path);
  // The job is held back, so the session stays busy while the test looks at it.
  ASSERT_EQ(held.held(), 1u);
  EXPECT_TRUE(session->busy());
  ASSERT_EQ(snapshots.size(), 1u);

  std::exception_ptr refused;
  session->openPackage(path, [&](std::exception_ptr failure) { refused = failure; });
  EXPECT_EQ(messageOf<SessionStateError>(refused), expected::kBusy);
  // The refusal adds neither a job nor a notification, so the first open goes on undisturbed.
  EXPECT_EQ(held.held(), 1u);
  EXPECT_EQ(snapshots.size(), 1u);

  held.releaseAll();
  EXPECT_FALSE(session->busy());
  EXPECT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(session->preview());
}

TEST_F(SessionTest, WithAThreadedWorkerEverythingReachesListenersOnTheOwnerThread) {
  ThreadedWorker threaded;
  makeSession(threaded);
  const auto owner = std::this_thread::get_id();
  std::vector<std::thread::id> busyThreads;
  std::vector<std::thread::id> progressThreads;
  session->addListener([&] { busyThreads.push_back(std::this_thread::get_id()); });
  session->addProgressListener([&] { progressThreads.push_back(std::this_thread::get_id()); });

  PackageRecipe spec = signedSpec(2);
  // Enough rounds for progress to be handed over from the job's thread.
  spec.iterations = 100000;
  const std::string path = writePackage("p.dvnproof", spec);
  bool opened = false;
  session->openPackage(path, [&](std::exception_ptr failure) {
    EXPECT_EQ(failure, nullptr);
    opened = true;
  });
  EXPECT_TRUE(session->busy()) << "the inspection runs elsewhere";
  // Runs on this thread what the worker hands back, until the condition holds. Without pumping,
  // neither the completion nor the second notification would arrive.
  threaded.pumpUntil([&] { return opened; });

  bool unlocked = false;
  session->unlock("harbour-wall-4417", [&](std::exception_ptr failure) {
    EXPECT_EQ(failure, nullptr);
    unlocked = true;
  });
  EXPECT_TRUE(session->busy());
  threaded.pumpUntil([&] { return unlocked; });
  EXPECT_FALSE(session->busy());
  EXPECT_EQ(session->checks()[1].attestState.status, AttestStatus::valid);
  EXPECT_EQ(readFile(session->verified()->mediaPath), kSampleMedia);

  // A cancel from the owner thread while the derivation runs elsewhere.
  PackageRecipe slow = signedSpec(2);
  slow.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 500'000'000; };
  session->openPackage(writePackage("slow.dvnproof", slow));
  // This open was given no completion, so its end is read from busy().
  threaded.pumpUntil([&] { return !session->busy(); });
  std::exception_ptr cancelled;
  bool finished = false;
  // Called on the owner thread, by pumpUntil, while the job is on its own thread; the cancel
  // therefore crosses threads.
  const auto cancelOnProgress = session->addProgressListener([&] { session->cancel(); });
  session->unlock("harbour-wall-4417", [&](std::exception_ptr failure) {
    cancelled = failure;
    finished = true;
  });
  threaded.pumpUntil([&] { return finished; });
  session->removeProgressListener(cancelOnProgress);
  EXPECT_NE(messageOf<CancelledError>(cancelled).find("cancelled"), std::string::npos);
  EXPECT_FALSE(session->verified());

  // Four operations, open and unlock twice over, with two notifications each; the cancelled unlock
  // counts like the others.
  EXPECT_EQ(busyThreads.size(), 8u);
  for (const auto id : busyThreads) {
    EXPECT_EQ(id, owner);
  }
  EXPECT_FALSE(progressThreads.empty());
  for (const auto id : progressThreads) {
    EXPECT_EQ(id, owner);
  }
  session.reset();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SessionTest, AnUnlockFinishingAfterTheSessionIsGoneLeavesNothing) {
  HeldWorker held;
  makeSession(held);
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  session->openPackage(path);
  held.releaseAll();
  ASSERT_TRUE(session->preview());
  bool completed = false;
  session->unlock("harbour-wall-4417", [&](std::exception_ptr) { completed = true; });
  // The unlock is still held when the session goes. Releasing it afterwards must neither call the
  // completion nor leave a directory or file.
  session.reset();
  held.releaseAll();
  EXPECT_FALSE(completed);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SessionTest, AListenerRemovedDuringANotificationIsNotCalledAgain) {
  // The first listener deletes the "widget" behind the second one, as a
  // window closing a panel would; the second must not run in that round.
  std::vector<std::string> calls;
  // Declared ahead because the first listener captures it by reference; its real value arrives
  // before the first notification.
  ViewerSession::ListenerId second = 0;
  session->addListener([&] {
    calls.push_back("first");
    session->removeListener(second);
  });
  second = session->addListener([&] { calls.push_back("second"); });
  session->addListener([&] { calls.push_back("third"); });
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  // One open gives two rounds. The second listener was removed in the first round before its turn,
  // and the third must not be skipped by the removal.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "first", "third"}));
}

// ---------------------------------------------------------------------------
// Faults a window trips over

TEST_F(SessionTest, ACancelledUnlockAfterAGoodOneShowsAFreshlyOpenedPackage) {
  ASSERT_EQ(open(writePackage("p.dvnproof", signedSpec(2))), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  transport->setBody(confirmingAnswer(manifestHash()));
  ASSERT_EQ(checkDateStamp(), nullptr);
  ASSERT_EQ(session->checks()[0].status, CheckStatus::confirmed);
  ASSERT_EQ(session->attest().status, AttestStatus::valid);
  // Includes the good unlock's directory, which stays when its media is deleted; the cancelled
  // attempt must not add another.
  const auto directoriesBefore = sessionDirectories();

  // Cancelled at its first progress figure, as the Cancel button does.
  const auto cancelling = session->addProgressListener([&] { session->cancel(); });
  snapshots.clear();
  EXPECT_TRUE(testing::failedWith<CancelledError>(unlock("harbour-wall-4417")));
  session->removeProgressListener(cancelling);

  const std::vector<ProofCheckResult> fresh{expected::kFileUnchecked, expected::kSignatureUnchecked,
                                            expected::kDateStampUnchecked};
  // The good unlock's media is gone, so its confirmed lines and attestation, and the stamp checked
  // after it, must go too.
  EXPECT_EQ(session->checks(), fresh);
  EXPECT_EQ(session->attest(), AttestState::absent());
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->verified());
  EXPECT_TRUE(session->preview());
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[1].checks, fresh) << "already so at the second notification";
  EXPECT_EQ(sessionDirectories(), directoriesBefore) << "the cancelled attempt left none";
  EXPECT_EQ(filesUnderTmp(), 0u);
}

TEST_F(SessionTest, AThrowingListenerCannotLeaveTheSessionBusy) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  struct Case {
    const char* name;
    bool throwWhileBusy;  // at the first notification, else at the second
  };
  for (const Case c : {Case{"first notification", true}, Case{"second notification", false}}) {
    SCOPED_TRACE(c.name);
    const auto thrower = session->addListener([&] {
      // busy() is true at the first notification and false at the second, so the flag picks the
      // one that throws.
      if (session->busy() == c.throwWhileBusy) {
        throw std::runtime_error("listener fault");
      }
    });
    // The worker runs inline, so the listener's exception comes out of the call itself. The
    // session must have become idle again on the way.
    EXPECT_THROW(session->openPackage(path), std::runtime_error);
    session->removeListener(thrower);
    EXPECT_FALSE(session->busy());
    EXPECT_EQ(session->operation(), SessionOperation::none);
    EXPECT_EQ(open(path), nullptr) << "the session still works";
  }
}

TEST_F(SessionTest, RefusalsAndNoOpsCompleteThroughTheWorkerAfterTheCallReturns) {
  ThreadedWorker threaded;
  makeSession(threaded);
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  const std::thread::id owner = std::this_thread::get_id();

  // Without a package: unlock and the date stamp do nothing, later.
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  const auto record = [&](const char* name) {
    // name is captured by value because it is a parameter of the outer lambda and gone when a
    // completion runs; order and threads outlive the completions and are captured by reference.
    return [&, name](std::exception_ptr failure) {
      order.push_back(std::string(name) + (failure ? " failed" : " ok"));
      threads.push_back(std::this_thread::get_id());
    };
  };
  session->unlock("k", record("unlock"));
  session->checkPublicRecord(record("date stamp"));
  session->saveVerifiedMedia((work / "out.png").string(), record("save"));
  order.push_back("calls returned");
  // A refusal while busy completes later too.
  session->openPackage(path, record("open"));
  session->openPackage(path, record("second open"));
  order.push_back("opens returned");
  // Two entries written by the test and five by completions. Nothing completes until this thread
  // pumps, which is why both test entries come first.
  ASSERT_TRUE(threaded.pumpUntil([&] { return order.size() == 7; }));
  // The save fails because nothing is unlocked. The second open's refusal comes ahead of the first
  // open's end, since it needs no job.
  EXPECT_EQ(order, (std::vector<std::string>{"calls returned", "opens returned", "unlock ok",
                                             "date stamp ok", "save failed", "second open failed",
                                             "open ok"}));
  for (const auto id : threads) {
    EXPECT_EQ(id, owner);
  }
  session.reset();
}

TEST_F(SessionTest, NoCompletionRunsOnceTheSessionIsGone) {
  ThreadedWorker threaded;
  ASSERT_EQ(openOnThreaded(threaded), nullptr);
  ASSERT_EQ(testing::awaitThreaded(threaded,
                                   [&](auto done) { session->unlock("harbour-wall-4417", done); }),
            nullptr);
  bool saved = false;
  bool keyRead = false;
  session->saveVerifiedMedia((work / "out.png").string(),
                             [&](std::exception_ptr) { saved = true; });
  session->readSiblingUnlockKey(
      session->preview()->path.value(),
      [&](std::optional<std::string>, std::exception_ptr) { keyRead = true; });
  session.reset();
  // Waiting lets both jobs finish on their threads, and draining runs what they handed back. Both
  // are needed to prove that the completions were suppressed and not merely late.
  ASSERT_TRUE(threaded.waitForJobs());
  threaded.drain();
  EXPECT_FALSE(saved);
  EXPECT_FALSE(keyRead);
}

TEST_F(SessionTest, NothingOfAnUnlockRemainsWhenTheWorkerDropsItsContinuation) {
  ThreadedWorker threaded;
  ASSERT_EQ(openOnThreaded(threaded), nullptr);
  // As a Qt worker whose context object is gone: the unlock runs to its end,
  // its media is written, and its continuation never comes.
  threaded.setContinuations(ThreadedWorker::Continuations::drop);
  session->unlock("harbour-wall-4417");
  ASSERT_TRUE(threaded.waitForJobs());
  // The media is on disk though the session was never told that the unlock ended; its destructor
  // is still expected to find and delete it.
  ASSERT_EQ(sessionDirectories().size(), 1u);
  EXPECT_EQ(filesUnderTmp(), 1u) << "the decrypted media";
  session.reset();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SessionTest, DestroyingTheSessionEndsAndAwaitsARunningUnlock) {
  ThreadedWorker threaded;
  PackageRecipe slow = signedSpec(2);
  slow.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 500'000'000; };
  ASSERT_EQ(openOnThreaded(threaded, slow), nullptr);
  bool completed = false;
  session->unlock("harbour-wall-4417", [&](std::exception_ptr) { completed = true; });
  // Progress proves that the derivation has begun, so the reset below hits a running job and not a
  // queued one.
  ASSERT_TRUE(threaded.pumpUntil([&] { return session->progress().has_value(); }));
  ASSERT_EQ(threaded.running(), 1u);
  session.reset();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  // 500 million rounds would go on for long; ending within the limit shows that the destructor's
  // cancel reached the job.
  EXPECT_TRUE(threaded.waitForJobs(std::chrono::seconds(20))) << "cancelled, not left deriving";
  threaded.drain();
  EXPECT_FALSE(completed);
}

// The check is an assertion; death tests cannot fork under ThreadSanitizer.
#if !defined(NDEBUG) && !defined(__SANITIZE_THREAD__)
TEST_F(SessionTest, DebugBuildsStopACallFromAnotherThread) {
  // Runs the death test in a fresh process started from the test program, instead of a fork of one
  // that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&] { session->addListener([] {}); }).join(), "owner thread");
}
#endif

// ---------------------------------------------------------------------------
// What a window needs

TEST_F(SessionTest, EachOperationNamesItselfWhileItRuns) {
  HeldWorker held;
  makeSession(held);
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  struct Case {
    const char* name;
    std::function<void()> start;
    SessionOperation operation;
  };
  // Order matters: the session is kept from case to case, so the unlock and the stamp need the
  // open before them and the save needs the unlocked media.
  const Case cases[] = {
      {"open", [&] { session->openPackage(path); }, SessionOperation::opening},
      {"unlock", [&] { session->unlock("harbour-wall-4417"); }, SessionOperation::unlocking},
      {"date stamp", [&] { session->checkPublicRecord(); }, SessionOperation::checkingDateStamp},
      {"save", [&] { session->saveVerifiedMedia((work / "out.png").string()); },
       SessionOperation::saving},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snapshots.clear();
    EXPECT_EQ(session->operation(), SessionOperation::none);
    c.start();
    EXPECT_EQ(session->operation(), c.operation);
    EXPECT_TRUE(session->busy());
    // Each start must give exactly one job, and releasing it ends the operation before the next
    // case begins.
    ASSERT_EQ(held.held(), 1u);
    held.releaseAll();
    EXPECT_EQ(session->operation(), SessionOperation::none);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].operation, c.operation) << "known from the first notification";
    EXPECT_EQ(snapshots[1].operation, SessionOperation::none);
  }
  EXPECT_EQ(readFile(work / "out.png"), kSampleMedia);
}

TEST_F(SessionTest, SavingReportsProgressAndCanBeCancelledLeavingTheDestination) {
  // 3145745 bytes: large enough to give copy figures, and odd, so the total in each figure must be
  // the true size and not a rounded one.
  std::string media(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < media.size(); ++i) {
    media[i] = static_cast<char>(i * 131 % 251);
  }
  PackageRecipe spec;
  spec.plainChunkBytes = 64 * 1024;
  ASSERT_EQ(open(writePackage("big.dvnproof", spec, media)), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  const fs::path destination = work / "out.bin";

  std::vector<OperationProgress> seen;
  const auto watching = session->addProgressListener([&] {
    ASSERT_TRUE(session->progress());
    EXPECT_EQ(session->operation(), SessionOperation::saving);
    seen.push_back(*session->progress());
  });
  ASSERT_EQ(save(destination.string()), nullptr);
  ASSERT_FALSE(seen.empty());
  for (const OperationProgress& figure : seen) {
    EXPECT_EQ(figure.stage, ProgressStage::copy);
    EXPECT_EQ(figure.total, media.size());
  }
  EXPECT_FALSE(session->progress()) << "cleared when the save ends";
  // false this time, as nothing was at the destination before.
  EXPECT_EQ(session->lastSave(), (SavedMedia{destination.string(), false}));
  session->removeProgressListener(watching);

  // Cancelled at its first figure: the file saved before stays as it was.
  testing::writeFile(destination, std::vector<std::uint8_t>{'o', 'l', 'd'});
  const auto cancelling = session->addProgressListener([&] { session->cancel(); });
  EXPECT_TRUE(testing::failedWith<CancelledError>(save(destination.string())));
  session->removeProgressListener(cancelling);
  EXPECT_EQ(readFile(destination), "old");
  // The whole folder is listed, so a partial file under any name would be found.
  EXPECT_EQ(testing::namesIn(work.path()), (std::vector<std::string>{"big.dvnproof", "out.bin"}));
  EXPECT_FALSE(session->busy());
  EXPECT_EQ(session->lastSave(), (SavedMedia{destination.string(), false}))
      << "only a successful save changes it";
}

TEST_F(SessionTest, TheLastSaveIsForgottenByTheNextOpenOrUnlock) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  const std::string destination = (work / "out.png").string();
  // Created beforehand so that each save replaces something; lastSave() then has both fields set,
  // and the next step must clear it all.
  std::ofstream(destination) << "older";
  const std::function<std::exception_ptr()> next[] = {
      [&] { return unlock("harbour-wall-4417"); },
      [&] { return open(path); },
  };
  for (const auto& step : next) {
    // The steps share a session, so each round builds its own save first; a save left from the
    // round before would prove nothing.
    ASSERT_EQ(open(path), nullptr);
    ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
    ASSERT_EQ(save(destination), nullptr);
    ASSERT_TRUE(session->lastSave());
    EXPECT_TRUE(session->lastSave()->replaced) << "saved there before";
    ASSERT_EQ(step(), nullptr);
    EXPECT_FALSE(session->lastSave());
  }
}

TEST_F(SessionTest, CancellingTheDateStampEndsItAtOnceAndAsksNoFurtherEndpoint) {
  ThreadedWorker threaded;
  ASSERT_EQ(openOnThreaded(threaded), nullptr);
  // A first check that confirms, so that the cancelled one has a line to put back.
  ASSERT_EQ(testing::awaitThreaded(threaded,
                                   [&](auto done) {
                                     transport->setBody(confirmingAnswer(manifestHash()));
                                     session->checkPublicRecord(done);
                                   }),
            nullptr);
  ASSERT_EQ(session->checks()[2], kDateStampConfirmed);

  // From now on a request is held, so the check is sure to be waiting when the test cancels.
  transport->holdUntilCancelled(true);
  snapshots.clear();
  std::exception_ptr failure;
  bool completed = false;
  session->checkPublicRecord([&](std::exception_ptr error) {
    completed = true;
    failure = error;
  });
  // The count includes the request of the first check, so 2 means that the second check has sent
  // its own.
  ASSERT_TRUE(transport->waitForRequests(2)) << "the first endpoint is being asked";
  EXPECT_EQ(session->operation(), SessionOperation::checkingDateStamp);

  session->cancel();
  // Nothing has been pumped since the cancel, so the session itself must have become idle and put
  // the lines back.
  EXPECT_EQ(session->operation(), SessionOperation::none) << "at once, not when the request ends";
  EXPECT_EQ(session->checks(), (std::vector{expected::kFileUnchecked, expected::kSignatureUnchecked,
                                            expected::kDateStampUnchecked}));
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_FALSE(snapshots[1].busy);
  // The completion still comes by way of the worker, after cancel() has returned.
  ASSERT_TRUE(threaded.pumpUntil([&] { return completed; }));
  EXPECT_TRUE(testing::failedWith<CancelledError>(failure));

  ASSERT_TRUE(threaded.waitForJobs());
  threaded.drain();
  // One request for each check. Asking another endpoint after the cancel would make it 3.
  EXPECT_EQ(transport->requests().size(), 2u) << "the second endpoint was never asked";
  EXPECT_EQ(session->checks()[2], expected::kDateStampUnchecked);
  EXPECT_EQ(snapshots.size(), 2u) << "the ended request changes nothing";
  session.reset();
}

// The whole flow a window drives, with a worker that completes inline and
// with one that runs jobs on threads and hands back through a queue.
class SessionFlowTest : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionFlowTest, OpenUnlockDateStampSaveAndKeyNote) {
  const bool threadedRun = GetParam();
  // Made in both runs but given to the session in the threaded one; the inline run keeps the
  // session from the harness.
  ThreadedWorker threaded;
  if (threadedRun) {
    makeSession(threaded);
  }
  // Hides the difference between the workers: either way the call comes back when the operation
  // has completed, with what it passed on.
  const auto run = [&](const std::function<void(ViewerSession::Completion)>& start) {
    return threadedRun ? testing::awaitThreaded(threaded, start) : testing::awaitInline(start);
  };
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  std::ofstream(work / std::string(package::kUnlockKeyNoteFileName))
      << "Unlock key: harbour-wall-4417\n";
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::thread::id> threads;
  std::vector<ProgressStage> stages;
  session->addListener([&] { threads.push_back(std::this_thread::get_id()); });
  session->addProgressListener([&] {
    threads.push_back(std::this_thread::get_id());
    stages.push_back(session->progress()->stage);
  });

  ASSERT_EQ(run([&](auto done) { session->openPackage(path, done); }), nullptr);
  std::optional<std::string> key;
  bool keyRead = false;
  const std::size_t notificationsBefore = snapshots.size();
  session->readSiblingUnlockKey(path,
                                [&](std::optional<std::string> found, std::exception_ptr failure) {
                                  EXPECT_EQ(failure, nullptr);
                                  EXPECT_EQ(std::this_thread::get_id(), owner);
                                  key = std::move(found);
                                  keyRead = true;
                                });
  EXPECT_FALSE(session->busy()) << "reading the note does not make the session busy";
  // The inline run has already completed by now; the threaded one needs pumping, as this read
  // makes nothing busy to wait on.
  if (threadedRun) {
    ASSERT_TRUE(threaded.pumpUntil([&] { return keyRead; }));
  }
  ASSERT_TRUE(keyRead);
  EXPECT_EQ(key, "harbour-wall-4417");
  EXPECT_EQ(snapshots.size(), notificationsBefore) << "nor does it notify";

  ASSERT_EQ(run([&](auto done) { session->unlock(*key, done); }), nullptr);
  EXPECT_EQ(session->checks()[0].status, CheckStatus::confirmed);
  transport->setBody(confirmingAnswer(manifestHash()));
  ASSERT_EQ(run([&](auto done) { session->checkPublicRecord(done); }), nullptr);
  EXPECT_EQ(session->checks()[2], kDateStampConfirmed);
  const std::string destination = (work / "saved.png").string();
  ASSERT_EQ(run([&](auto done) { session->saveVerifiedMedia(destination, done); }), nullptr);
  EXPECT_EQ(readFile(destination), kSampleMedia);
  EXPECT_EQ(session->lastSave(), (SavedMedia{destination, false}));

  // Saving onto the open package is refused, and the package is untouched.
  const std::string packageBytes = readFile(path);
  // This save is refused after it has started: it notifies twice like a successful one, which the
  // count at the end relies on.
  EXPECT_TRUE(testing::failedWith<media_files::SaveTargetError>(
      run([&](auto done) { session->saveVerifiedMedia(path, done); })));
  EXPECT_EQ(readFile(path), packageBytes);

  // A note beside another package that is not there: no key.
  keyRead = false;
  // The temporary folder holds no note. key still has the value from the first read, so it must be
  // overwritten with nothing.
  session->readSiblingUnlockKey((tmp / "elsewhere.dvnproof").string(),
                                [&](std::optional<std::string> found, std::exception_ptr) {
                                  key = std::move(found);
                                  keyRead = true;
                                });
  if (threadedRun) {
    ASSERT_TRUE(threaded.pumpUntil([&] { return keyRead; }));
  }
  EXPECT_TRUE(keyRead);
  EXPECT_FALSE(key);

  // Five operations of two notifications make 10; the two reads of the note add none.
  EXPECT_EQ(snapshots.size(), 10u) << "open, unlock, date stamp, two saves: two notifications each";
  for (const auto id : threads) {
    EXPECT_EQ(id, owner);
  }
  EXPECT_NE(std::find(stages.begin(), stages.end(), ProgressStage::copy), stages.end());
  // Ended here because the session uses the worker, a local that is destroyed before the fixture.
  session.reset();
}

INSTANTIATE_TEST_SUITE_P(Workers, SessionFlowTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // This ends the test's full name, so a failure says which worker it ran
                           // with.
                           return param.param ? "Threaded" : "Inline";
                         });

}  // namespace
}  // namespace sigilmark::viewer
