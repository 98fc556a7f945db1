#include "viewer/viewer_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/export/unlock_key_note.h"
#include "support/package_writer.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"

namespace sigilmark::viewer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using package::AttestState;
using package::AttestStatus;
using testing::PackageRecipe;
using testing::TempDir;

// The media that the signature vectors' records and attestations name.
const std::string kSampleMedia = "sigilmark sample media";
constexpr const char* kTxHash =
    "0x5e1f00000000000000000000000000000000000000000000000000000000abcd";

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const json& vectorNamed(const char* group, const char* name) {
  for (const json& entry : testing::signatureVectors().at(group)) {
    if (entry.at("name") == name) {
      return entry;
    }
  }
  throw std::runtime_error(std::string("no vector ") + name);
}

ProofCheckResult line(const char* label, CheckStatus status, const char* detail) {
  return ProofCheckResult{label, status, detail, AttestState::absent()};
}

const ProofCheckResult kFileUnchecked =
    line("File", CheckStatus::unchecked, "Unlock the package to check the file.");
const ProofCheckResult kSignatureUnchecked =
    line("Signature", CheckStatus::unchecked, "Unlock the package to check the signature.");
const ProofCheckResult kDateStampUnchecked = line("Date stamp (Polygon)", CheckStatus::unchecked,
                                                  "Not checked yet. This does not upload media.");
const ProofCheckResult kNoDateStamp =
    line("Date stamp (Polygon)", CheckStatus::absent, "This package has no date stamp on Polygon.");
const ProofCheckResult kDateStampConfirmed =
    line("Date stamp (Polygon)", CheckStatus::confirmed,
         "The signed record was found in a date stamp on Polygon.");

// Answers every request with one canned body and records what was asked.
class FakeTransport final : public HttpTransport {
 public:
  HttpResponse post(const HttpRequest& request) override {
    requests.push_back(request);
    return HttpResponse{200, "application/json", body};
  }
  std::string body;
  std::vector<HttpRequest> requests;
};

// Runs jobs inline, but first calls `beforeJob` (to look at the world just
// before the heavy part starts) and lets `onPost` intercept progress hand-overs.
class ProbeWorker final : public Worker {
 public:
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    if (beforeJob) {
      beforeJob();
    }
    _inline.run(std::move(job), std::move(done));
  }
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

// Holds every job until told to run them: the screen's view of a session
// that is working.
class HeldWorker final : public Worker {
 public:
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    _held.push_back({std::move(job), std::move(done)});
  }
  void post(std::function<void()> task) override { task(); }
  std::size_t held() const { return _held.size(); }
  void releaseAll() {
    while (!_held.empty()) {
      auto [job, done] = std::move(_held.front());
      _held.pop_front();
      _inline.run(std::move(job), std::move(done));
    }
  }

 private:
  std::deque<std::pair<std::function<void()>, std::function<void(std::exception_ptr)>>> _held;
  InlineWorker _inline;
};

// Runs each job on a thread of its own and hands continuations and progress
// back through a queue that the owner thread drains, as the GUI's worker does
// with its event loop.
class ThreadedWorker final : public Worker {
 public:
  ~ThreadedWorker() override {
    for (std::thread& thread : _threads) {
      thread.join();
    }
  }
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    _threads.emplace_back([this, job = std::move(job), done = std::move(done)]() mutable {
      std::exception_ptr error;
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      post([done = std::move(done), error] { done(error); });
    });
  }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(_mutex);
      _queue.push_back(std::move(task));
    }
    _ready.notify_one();
  }
  // Owner thread: runs queued tasks until `finished` holds.
  void pumpUntil(const std::function<bool()>& finished) {
    while (!finished()) {
      std::function<void()> task;
      {
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [this] { return !_queue.empty(); });
        task = std::move(_queue.front());
        _queue.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex _mutex;
  std::condition_variable _ready;
  std::deque<std::function<void()>> _queue;
  std::vector<std::thread> _threads;
};

// What a listener saw at one notification.
struct Snapshot {
  bool busy = false;
  std::optional<std::string> error;
  bool hasPreview = false;
  bool hasVerified = false;
  std::vector<ProofCheckResult> checks;
  AttestState attest;
};

// A session whose temporary folder (TMPDIR) is a fresh directory of its own.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) {
      _oldTmpdir = old;
    }
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    transport = std::make_shared<FakeTransport>();
    makeSession(worker);
  }

  void TearDown() override {
    session.reset();
    if (_oldTmpdir) {
      ::setenv("TMPDIR", _oldTmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void makeSession(Worker& sessionWorker) {
    session.reset();
    Settings settings;
    settings.polygonEndpoints = {"https://rpc-one.invalid/", "https://rpc-two.invalid/"};
    session = std::make_unique<ViewerSession>(
        package::ProofPackageRestorer{}, PublicRecordLookup(settings, transport), sessionWorker);
    session->addListener([this] {
      snapshots.push_back({session->busy(), session->error(), session->preview().has_value(),
                           session->verified().has_value(), session->checks(), session->attest()});
    });
  }

  std::string writePackage(const std::string& name, const PackageRecipe& spec,
                           std::string_view media = kSampleMedia) {
    const fs::path path = work / name;
    const auto sealed = testing::sealPackage(spec, bytesOf(media));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed.bytes.data()),
               static_cast<std::streamsize>(sealed.bytes.size()));
    return path.string();
  }

  // A package whose record is signed by its owner, whose manifest names its
  // media, and whose inner meta carries a valid attestation by the same owner.
  static PackageRecipe signedSpec(int version) {
    const json& attest = vectorNamed("attest", "all_fields");
    PackageRecipe spec;
    spec.version = version;
    spec.mime = "image/png";
    spec.innerMeta = attest.at("inner_meta");
    json record = attest.at("record");
    record["chain_tx_hash"] = kTxHash;
    spec.proof = record;
    return spec;
  }

  std::exception_ptr open(const std::string& path) {
    return await([&](auto done) { session->openPackage(path, done); });
  }
  std::exception_ptr unlock(const std::string& key) {
    return await([&](auto done) { session->unlock(key, done); });
  }
  std::exception_ptr checkDateStamp() {
    return await([&](auto done) { session->checkPublicRecord(done); });
  }
  std::exception_ptr save(const std::string& path) {
    return await([&](auto done) { session->saveVerifiedMedia(path, done); });
  }

  template <typename Start>
  std::exception_ptr await(Start start) {
    bool finished = false;
    std::exception_ptr failure;
    start([&](std::exception_ptr error) {
      finished = true;
      failure = error;
    });
    EXPECT_TRUE(finished) << "an inline operation completes within the call";
    return failure;
  }

  // The session's directories in the temporary folder.
  std::vector<fs::path> sessionDirectories() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      if (entry.path().filename().string().rfind("sigilmark_viewer_", 0) == 0) {
        out.push_back(entry.path());
      }
    }
    return out;
  }
  std::size_t filesUnderTmp() const {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }

  TempDir tmp{"sigilmark_session_tmp_"};
  TempDir work{"sigilmark_session_work_"};
  InlineWorker worker;
  std::shared_ptr<FakeTransport> transport;
  std::unique_ptr<ViewerSession> session;
  std::vector<Snapshot> snapshots;

 private:
  std::optional<std::string> _oldTmpdir;
};

template <typename Error>
std::string messageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& other) {
    return std::string("unexpected failure: ") + other.what();
  }
}

TEST(MediaExtensionTest, WholeLowerCasedTypeSelectsTheExtension) {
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

  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_FALSE(snapshots[0].hasPreview);
  EXPECT_FALSE(snapshots[0].error);
  EXPECT_FALSE(snapshots[1].busy);
  EXPECT_TRUE(snapshots[1].hasPreview);
  EXPECT_EQ(snapshots[1].checks,
            (std::vector{kFileUnchecked, kSignatureUnchecked, kDateStampUnchecked}));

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
  const fs::path media = session->verified()->mediaPath;
  ASSERT_TRUE(fs::exists(media));

  // The message is the restorer's own sentence, passed through unchanged.
  std::string expected;
  try {
    package::ProofPackageRestorer{}.inspectFile(textFile.string());
  } catch (const ProofPackageFormatException& failure) {
    expected = failure.message();
  }
  ASSERT_FALSE(expected.empty());

  snapshots.clear();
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
  const auto first = session->preview();
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  const fs::path media = session->verified()->mediaPath;

  ASSERT_EQ(open(path), nullptr);
  EXPECT_FALSE(session->verified());
  EXPECT_FALSE(fs::exists(media));
  EXPECT_EQ(session->preview()->fingerprint, first->fingerprint);
  EXPECT_EQ(session->preview()->path, first->path);
  EXPECT_EQ(session->checks(),
            (std::vector{kFileUnchecked, kSignatureUnchecked, kDateStampUnchecked}));
  EXPECT_EQ(session->attest(), AttestState::absent());
}

TEST_F(SessionTest, UnreadablePackageFailureIsPassedOnAndTheOldPreviewStays) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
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
  EXPECT_TRUE(transport->requests.empty());
  EXPECT_TRUE(sessionDirectories().empty());

  // Also after a format failure, when no package is open.
  const fs::path textFile = work / "notes.txt";
  std::ofstream(textFile) << "hello";
  ASSERT_EQ(open(textFile.string()), nullptr);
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
    snapshots.clear();
    ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);

    const std::string owner = vectorNamed("attest", "all_fields").at("signer");
    const AttestState valid = AttestState::valid(owner);
    ProofCheckResult signature =
        line("Signature", CheckStatus::confirmed, ("Signature recovers to " + owner + ".").c_str());
    signature.attestState = valid;
    const std::vector<ProofCheckResult> expected{
        line("File", CheckStatus::confirmed,
             "Decrypted media matches the fingerprint recorded in this package."),
        signature, kDateStampUnchecked};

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
    const std::string stamp = name.substr(9, name.size() - 9 - 4);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_GT(stamp.size(), 15u) << "microseconds since 1970";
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
  EXPECT_EQ(session->checks()[0], line("File", CheckStatus::failed,
                                       "Decrypted media does not match the signed manifest."));
  EXPECT_EQ(session->checks()[1].status, CheckStatus::confirmed);
  EXPECT_FALSE(session->error());
  ASSERT_TRUE(session->verified());
  EXPECT_EQ(readFile(session->verified()->mediaPath), "some other media");
}

TEST_F(SessionTest, PackageWithoutRecordConfirmsTheFileAndHasNoSignature) {
  PackageRecipe spec;
  spec.mime = "video/MP4";
  const std::string path = writePackage("plain.dvnproof", spec, "plain media bytes");
  ASSERT_EQ(open(path), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_EQ(
      session->checks(),
      (std::vector{line("File", CheckStatus::confirmed,
                        "Decrypted media matches the fingerprint recorded in this package."),
                   line("Signature", CheckStatus::absent, "This package has no owner signature."),
                   kDateStampUnchecked}));
  EXPECT_EQ(session->attest(), AttestState::absent());
  EXPECT_EQ(fs::path(session->verified()->mediaPath).extension(), ".mp4");
}

// The outcomes of an unlock that the session shows, for both versions.
struct FailureCase {
  const char* name;
  int version;
  std::function<void(PackageRecipe&)> damage;
  const char* key;
  // Expected error; empty: the restorer's own format sentence.
  const char* error;
  // True when the earlier date-stamp line survives (format failures only).
  bool keepsDateStamp;
};

TEST_F(SessionTest, FailedUnlocksShowTheirSentenceAndLines) {
  const FailureCase cases[] = {
      {"v1 wrong key", 1, nullptr, "wrong", "That unlock key does not open this file.", false},
      {"v2 wrong key", 2, nullptr, "wrong", "That unlock key does not open this file.", false},
      {"v2 empty key", 2, nullptr, "", "That unlock key does not open this file.", false},
      {"v1 fingerprint mismatch", 1,
       [](PackageRecipe& s) { s.claimedSha256 = std::string(64, 'c'); }, "harbour-wall-4417",
       "The unlocked media does not match the fingerprint recorded in this backup.", false},
      {"v2 fingerprint mismatch", 2,
       [](PackageRecipe& s) { s.claimedSha256 = std::string(64, 'c'); }, "harbour-wall-4417",
       "The unlocked media does not match the fingerprint recorded in this backup.", false},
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
    ASSERT_EQ(open(path), nullptr);
    // A successful unlock first, so that the failure has media to discard.
    // Then the date stamp, whose line only a format failure keeps.
    if (c.damage == nullptr) {
      ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
      ASSERT_TRUE(session->verified());
    }
    const auto earlierMedia = session->verified()
                                  ? std::optional<fs::path>(session->verified()->mediaPath)
                                  : std::nullopt;
    transport->body = R"({"jsonrpc":"2.0","id":1,"result":{"input":"0xcbef362f)" +
                      session->preview()->record->manifestHash + R"(","blockNumber":"0x1"}})";
    ASSERT_EQ(checkDateStamp(), nullptr);
    ASSERT_EQ(session->checks()[2], kDateStampConfirmed);
    const auto linesBefore = session->checks();
    const std::size_t directoriesBefore = sessionDirectories().size();

    std::string expectedError = c.error;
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
    if (c.keepsDateStamp) {
      EXPECT_EQ(session->checks(), linesBefore);
    } else if (error == "That unlock key does not open this file.") {
      EXPECT_EQ(
          session->checks(),
          (std::vector{line("File", CheckStatus::unchecked, "The package did not unlock."),
                       line("Signature", CheckStatus::unchecked, "The package did not unlock."),
                       kDateStampUnchecked}));
    } else {
      const auto signature = ProofChecks::signature(session->preview()->record);
      EXPECT_EQ(signature.status, CheckStatus::confirmed);
      EXPECT_EQ(session->checks(),
                (std::vector{line("File", CheckStatus::failed,
                                  "The unlocked media does not match the fingerprint recorded in "
                                  "this backup."),
                             signature, kDateStampUnchecked}));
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
  EXPECT_FALSE(snapshots[0].error);
  EXPECT_EQ(snapshots[0].attest, AttestState::absent());
  EXPECT_FALSE(snapshots[1].error);
  EXPECT_EQ(snapshots[1].attest.status, AttestStatus::valid);
}

TEST_F(SessionTest, FileSystemFailureDuringUnlockIsPassedOn) {
  const std::string path = writePackage("gone.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  const auto linesBefore = session->checks();
  fs::remove(path);

  snapshots.clear();
  const std::exception_ptr failure = unlock("harbour-wall-4417");
  ASSERT_NE(failure, nullptr);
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
  const std::exception_ptr failure = unlock("harbour-wall-4417");
  EXPECT_NE(messageOf<FileSystemError>(failure).find("temporary folder"), std::string::npos)
      << messageOf<FileSystemError>(failure);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_FALSE(session->busy());
  EXPECT_FALSE(session->error());
  EXPECT_FALSE(session->verified());
  EXPECT_EQ(session->checks(), linesBefore);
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
  const auto stampOf = [](const fs::path& p) { return std::stoull(p.stem().string().substr(9)); };
  EXPECT_GT(stampOf(second), stampOf(first));
}

TEST_F(SessionTest, DateStampReplacesOnlyTheThirdLine) {
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  const std::string manifestHash =
      vectorNamed("attest", "all_fields").at("record").at("manifest_hash");
  transport->body = R"({"jsonrpc":"2.0","id":1,"result":{"input":"0xcbef362f)" + manifestHash +
                    R"(","blockNumber":"0x2a"}})";
  ASSERT_EQ(open(path), nullptr);

  // Before an unlock: the unchecked lines stay.
  snapshots.clear();
  EXPECT_EQ(checkDateStamp(), nullptr);
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_TRUE(snapshots[0].busy);
  EXPECT_EQ(snapshots[0].checks[2], kDateStampUnchecked);
  EXPECT_EQ(snapshots[1].checks,
            (std::vector{kFileUnchecked, kSignatureUnchecked, kDateStampConfirmed}));
  ASSERT_EQ(transport->requests.size(), 1u);
  EXPECT_NE(transport->requests[0].body.find(kTxHash), std::string::npos);

  // After an unlock: the unlock's lines stay, and so do the attestation and the media.
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  EXPECT_EQ(session->checks()[2], kDateStampUnchecked) << "an unlock resets the date stamp";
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
  EXPECT_EQ(session->checks(), (std::vector{kFileUnchecked, kSignatureUnchecked, kNoDateStamp}));
  EXPECT_TRUE(transport->requests.empty());
}

TEST_F(SessionTest, SavingWithNothingUnlockedFails) {
  const fs::path destination = work / "out.png";
  EXPECT_EQ(messageOf<SessionStateError>(save(destination.string())),
            "Unlock a package before saving media.");
  ASSERT_EQ(open(writePackage("p.dvnproof", signedSpec(2))), nullptr);
  EXPECT_EQ(messageOf<SessionStateError>(save(destination.string())),
            "Unlock a package before saving media.");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(snapshots.size(), 2u) << "only the open notified";
}

TEST_F(SessionTest, SavingCopiesByteForByteAndReplacesUnderTheGuard) {
  // Every byte value, and more than one copy buffer's worth.
  std::string media;
  for (int i = 0; i < (3 << 20) / 2 + 7; ++i) {
    media.push_back(static_cast<char>(i * 31 % 256));
    media.push_back(static_cast<char>(i % 256));
  }
  PackageRecipe spec;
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

  const fs::path missingDirectory = work / "no-such-dir" / "out.png";
  std::exception_ptr failure = save(missingDirectory.string());
  EXPECT_EQ(messageOf<FileSystemError>(failure).rfind("unexpected", 0), std::string::npos);
  EXPECT_FALSE(fs::exists(missingDirectory.parent_path()));

  // The media vanished under the session: the old destination stays untouched.
  const fs::path destination = work / "keep.png";
  std::ofstream(destination) << "old";
  fs::remove(session->verified()->mediaPath);
  failure = save(destination.string());
  EXPECT_EQ(messageOf<FileSystemError>(failure).rfind("unexpected", 0), std::string::npos);
  EXPECT_EQ(readFile(destination), "old");
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(work.path())) {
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
  fs::create_symlink(packagePath, work / "link.png");
  ASSERT_EQ(open(packagePath), nullptr);
  ASSERT_EQ(unlock("harbour-wall-4417"), nullptr);
  const std::string packageBytes = readFile(packagePath);

  struct Case {
    std::string destination;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {packagePath, "Refusing to save onto the open package " + packagePath + "."},
      {(work / "link.png").string(),
       "Refusing to save onto the open package " + (work / "link.png").string() + "."},
      {note.string(), "Refusing to save onto the unlock-key note " + note.string() + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(messageOf<media_files::SaveTargetError>(save(c.destination)), c.sentence);
  }
  EXPECT_EQ(readFile(packagePath), packageBytes);
  EXPECT_EQ(readFile(note), "Unlock key: harbour-wall-4417");
}

TEST_F(SessionTest, ProgressReachesProgressListenersOnly) {
  PackageRecipe spec = signedSpec(2);
  spec.iterations = 200000;
  ASSERT_EQ(open(writePackage("slow.dvnproof", spec)), nullptr);
  std::vector<OperationProgress> seen;
  session->addProgressListener([&] {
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

TEST_F(SessionTest, CancelledUnlockLeavesThePackageOpenAndNothingBehind) {
  ProbeWorker probe;
  makeSession(probe);
  // Sealed with a quick derivation, but the meta asks for a long one: the
  // unlock is cancelled long before the count matters.
  PackageRecipe spec = signedSpec(2);
  spec.editMeta = [](json& meta) { meta["kdf"]["iterations"] = 500'000'000; };
  ASSERT_EQ(open(writePackage("slow.dvnproof", spec)), nullptr);
  transport->body = R"({"jsonrpc":"2.0","id":1,"result":null})";
  ASSERT_EQ(checkDateStamp(), nullptr);
  const auto linesBefore = session->checks();
  ASSERT_NE(linesBefore[2], kDateStampUnchecked);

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
  EXPECT_EQ(session->checks(),
            (std::vector{kFileUnchecked, kSignatureUnchecked, kDateStampUnchecked}))
      << "the lines of a freshly opened package";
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
  ASSERT_EQ(held.held(), 1u);
  EXPECT_TRUE(session->busy());
  ASSERT_EQ(snapshots.size(), 1u);

  std::exception_ptr refused;
  session->openPackage(path, [&](std::exception_ptr failure) { refused = failure; });
  EXPECT_EQ(messageOf<SessionStateError>(refused),
            "Another operation of the viewer is still running.");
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
  spec.iterations = 100000;
  const std::string path = writePackage("p.dvnproof", spec);
  bool opened = false;
  session->openPackage(path, [&](std::exception_ptr failure) {
    EXPECT_EQ(failure, nullptr);
    opened = true;
  });
  EXPECT_TRUE(session->busy()) << "the inspection runs elsewhere";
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
  threaded.pumpUntil([&] { return !session->busy(); });
  std::exception_ptr cancelled;
  bool finished = false;
  const auto cancelOnProgress = session->addProgressListener([&] { session->cancel(); });
  session->unlock("harbour-wall-4417", [&](std::exception_ptr failure) {
    cancelled = failure;
    finished = true;
  });
  threaded.pumpUntil([&] { return finished; });
  session->removeProgressListener(cancelOnProgress);
  EXPECT_NE(messageOf<CancelledError>(cancelled).find("cancelled"), std::string::npos);
  EXPECT_FALSE(session->verified());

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
  session.reset();
  held.releaseAll();
  EXPECT_FALSE(completed);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(SessionTest, AListenerRemovedDuringANotificationIsNotCalledAgain) {
  // The first listener deletes the "widget" behind the second one, as a
  // window closing a panel would; the second must not run in that round.
  std::vector<std::string> calls;
  ViewerSession::ListenerId second = 0;
  session->addListener([&] {
    calls.push_back("first");
    session->removeListener(second);
  });
  second = session->addListener([&] { calls.push_back("second"); });
  session->addListener([&] { calls.push_back("third"); });
  const std::string path = writePackage("p.dvnproof", signedSpec(2));
  ASSERT_EQ(open(path), nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "first", "third"}));
}

}  // namespace
}  // namespace sigilmark::viewer
