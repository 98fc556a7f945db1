// Unlocking through ProofPackageRestorer: both versions, to a file and to
// memory, with the three package exceptions in their order, and nothing left
// behind on any failure.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/crypto_init.h"
#include "core/errors.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/verified_proof_media.h"
#include "support/container_bytes.h"
#include "support/evp_faults.h"
#include "support/expected_lines.h"
#include "support/fork_child.h"
#include "support/package_writer.h"
#include "support/process_limits.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace sigilmark::package {
namespace {

namespace expected = testing::expected;

namespace fs = std::filesystem;
using testing::inChild;
using testing::namesIn;
using testing::PackageRecipe;
using testing::readFile;
using testing::SealedPackage;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;
using testing::innerEnvelope;

// With 16-byte chunks a few dozen bytes of media already span several version 2 chunks: 3 * 16 + 1
// = 49 bytes make three full chunks and one of a single byte.
constexpr std::uint32_t kSmallChunk = 16;
// Spelled out here in full, so a change to the wording in the restorer fails the tests that
// compare against it.
constexpr const char* kSaltMalformed = "Sigilmarked backup KDF salt is malformed.";
constexpr const char* kIterationsBelowOne =
    "Sigilmarked backup KDF iteration count must be at least 1.";

// Leaves the key at the recipe's default, which the tests elsewhere write as harbour-wall-4417.
// The title and download_name lead to different file names, so a test can tell which of the two a
// version used.
PackageRecipe recipeFor(int version) {
  PackageRecipe recipe;
  recipe.version = version;
  recipe.plainChunkBytes = kSmallChunk;
  recipe.innerMeta = {{"title", "Harbour Wall, 3 March!"}, {"description", "North pier"},
                      {"download_name", "pier.jpg"},       {"sender_name", "Ines"},
                      {"gps_latitude", "52.520008"},       {"gps_longitude", "13.404954"}};
  return recipe;
}

// Which of the three package exceptions (or another kind) a call ended with.
enum class Outcome { unlocked, password, integrity, format, fileSystem, cancelled, other };

// errorCode is filled in for file-system errors and stays 0 for the other outcomes. A
// default-constructed result counts as other, not as unlocked.
struct Result {
  Outcome outcome = Outcome::other;
  std::string message;
  int errorCode = 0;
};

// Handlers are tried from top to bottom, so the one for std::exception has to stay last or it
// would take the types derived from it. What reaches it becomes Outcome::other, which is how
// running out of memory or a cipher fault is told apart from a verdict on the package.
Result outcomeOf(const std::function<void()>& call) {
  try {
    call();
    return {Outcome::unlocked, {}, 0};
  } catch (const ProofPackagePasswordException& e) {
    return {Outcome::password, e.message(), 0};
  } catch (const ProofPackageIntegrityException& e) {
    return {Outcome::integrity, e.message(), 0};
  } catch (const ProofPackageFormatException& e) {
    return {Outcome::format, e.message(), 0};
  } catch (const FileSystemError& e) {
    return {Outcome::fileSystem, e.message(), e.errorCode()};
  } catch (const CancelledError& e) {
    return {Outcome::cancelled, e.message(), 0};
  } catch (const std::exception& e) {
    return {Outcome::other, e.what(), 0};
  }
}

class ProofPackageUnlockTest : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so crypto::init() is called many times in one process
  // and must tolerate that.
  void SetUp() override { crypto::init(); }

  // Writes the package to a file and inspects it as the session does.
  ProofPackagePreview open(const SealedPackage& sealed) {
    // Every call writes to the same path. A preview from an earlier open() then refers to a file
    // with other contents, so finish with one preview before opening the next package.
    testing::writeFile(packagePath(), sealed.bytes);
    return restorer.inspectFile(packagePath().string());
  }
  fs::path packagePath() const { return _packages.path() / "package.dvnproof"; }
  std::string outputPath() const { return (_out.path() / "verified-1.jpg").string(); }
  const fs::path& outDir() const { return _out.path(); }

  Result unlockToFile(const ProofPackagePreview& preview, std::string_view key,
                      const Progress& progress = {}) {
    // Drops the returned VerifiedProofMedia, and the media file stays in place, which the tests
    // that read it afterwards rely on. Tests that need the title or the download name call the
    // restorer directly.
    return outcomeOf([&] { restorer.unlockToFile(outputPath(), key, preview, progress); });
  }

  ProofPackageRestorer restorer;

 private:
  // Packages and output live in separate directories, so a listing of the output directory shows
  // exactly what an unlock left there, including any temporary file.
  TempDir _packages;
  TempDir _out;
};

// ---------------------------------------------------------------------------
// Success

TEST_F(ProofPackageUnlockTest, RightKeyWritesExactlyTheMediaForBothVersions) {
  for (const int version : {1, 2}) {
    // The lengths sit on the edges of the chunking: no media, less than a chunk, exactly one, one
    // byte more, and a long run with a short tail. For version 2 the last gives 1,048,581 / 16,
    // which is 65,536 full chunks and one of 5 bytes.
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{kSmallChunk},
                                     std::size_t{kSmallChunk + 1}, std::size_t{1024 * 1024 + 5}}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ", length " << length);
      const PackageRecipe recipe = recipeFor(version);
      const Bytes media = testing::patternMedia(length, length);
      const ProofPackagePreview preview = open(testing::sealPackage(recipe, media));
      const VerifiedProofMedia verified = restorer.unlockToFile(outputPath(), recipe.key, preview);
      EXPECT_EQ(readFile(outputPath()), media);
      EXPECT_EQ(verified.mediaPath, outputPath());
      EXPECT_EQ(verified.title, "Harbour Wall, 3 March!");
      EXPECT_EQ(verified.description, "North pier");
      EXPECT_EQ(verified.innerMeta, recipe.innerMeta);
      EXPECT_EQ(verified.preview.fingerprint, preview.fingerprint);
      // Version 1 names the download from the title; version 2 from the inner meta.
      EXPECT_EQ(verified.downloadName, version == 1 ? "harbour_wall_3_march.jpg" : "pier.jpg");
      // The listing must hold the output file and nothing else, so a temporary file left beside it
      // after a successful unlock fails here.
      EXPECT_EQ(namesIn(outDir()), std::vector<std::string>{"verified-1.jpg"});
      // Clears the output for the next round; otherwise an unlock that wrote nothing could be
      // compared with the file of the round before.
      verified.deleteMedia();
    }
  }
}

TEST_F(ProofPackageUnlockTest, InMemoryUnlockReturnsMediaAndFields) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    const PackageRecipe recipe = recipeFor(version);
    const Bytes media = testing::patternMedia(100, 9);
    const ProofPackagePreview preview = open(testing::sealPackage(recipe, media));
    const UnlockedProofPackage unlocked = restorer.unlock(recipe.key, preview);
    EXPECT_EQ(unlocked.media, media);
    EXPECT_EQ(unlocked.title, "Harbour Wall, 3 March!");
    EXPECT_EQ(unlocked.description, "North pier");
    EXPECT_EQ(unlocked.senderName, "Ines");
    EXPECT_EQ(unlocked.gpsLatitude, "52.520008");
    EXPECT_EQ(unlocked.gpsLongitude, "13.404954");
    EXPECT_EQ(unlocked.innerMeta, recipe.innerMeta);
    EXPECT_EQ(unlocked.attest, AttestState::absent());
    // Decrypting into memory must not put plaintext in the output directory, not even for a moment
    // that leaves a file behind.
    EXPECT_TRUE(namesIn(outDir()).empty());
  }
}

TEST_F(ProofPackageUnlockTest, PackagesInspectedFromBytesUnlockToo) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    const PackageRecipe recipe = recipeFor(version);
    const Bytes media = testing::patternMedia(2 * kSmallChunk + 3, 4);
    auto bytes = std::make_shared<const Bytes>(testing::sealPackage(recipe, media).bytes);
    const ProofPackagePreview preview = restorer.inspect(bytes);
    // Without a path there is no file to reopen, so both unlocks below have to read from the
    // shared bytes in the preview. They use the same preview one after the other, so unlocking
    // must not use it up.
    ASSERT_FALSE(preview.path.has_value());
    restorer.unlockToFile(outputPath(), recipe.key, preview);
    EXPECT_EQ(readFile(outputPath()), media);
    EXPECT_EQ(restorer.unlock(recipe.key, preview).media, media);
  }
}

TEST_F(ProofPackageUnlockTest, BytesInspectedInMemoryAreJudgedAsStored) {
  // The stored meta, not a canonical re-encoding of it, is what the chunks
  // are bound to and what must be canonical: in memory as from a file.
  PackageRecipe recipe = recipeFor(2);
  // Indenting by one space keeps the JSON value but changes the bytes. A reader that encoded the
  // parsed meta afresh before checking it would not notice the difference.
  recipe.writeMeta = [](const nlohmann::json& meta) { return meta.dump(1); };
  auto bytes =
      std::make_shared<const Bytes>(testing::sealPackage(recipe, testing::patternMedia(40)).bytes);
  const ProofPackagePreview preview = restorer.inspect(bytes);
  const Result inMemory = outcomeOf([&] { restorer.unlock(recipe.key, preview); });
  EXPECT_EQ(inMemory.outcome, Outcome::format);
  EXPECT_EQ(inMemory.message, expected::kMetaNotCanonical);
  EXPECT_EQ(unlockToFile(preview, recipe.key).message, expected::kMetaNotCanonical);
  EXPECT_TRUE(namesIn(outDir()).empty());
}

TEST_F(ProofPackageUnlockTest, ReplacesAFileAtTheOutputPath) {
  for (const int version : {1, 2}) {
    for (const MediaDurability durability :
         {MediaDurability::temporary, MediaDurability::durable}) {
      SCOPED_TRACE(::testing::Message()
                   << "version " << version << ", durability " << static_cast<int>(durability));
      const PackageRecipe recipe = recipeFor(version);
      const Bytes media = testing::patternMedia(40);
      const ProofPackagePreview preview = open(testing::sealPackage(recipe, media));
      // The earlier file is 1000 bytes long and the media 40, so overwriting in place without
      // truncating would leave 960 old bytes and fail the comparison.
      testing::writeFile(outputPath(), Bytes(1000, 0x77));
      restorer.unlockToFile(outputPath(), recipe.key, preview, {}, durability);
      EXPECT_EQ(readFile(outputPath()), media);
      EXPECT_EQ(namesIn(outDir()), std::vector<std::string>{"verified-1.jpg"});
    }
  }
}

TEST_F(ProofPackageUnlockTest, AMetaOfExactlyTheLimitIsInspectedAndUnlocked) {
  // Both readers check the 8 MiB cap again when they read the meta anew.
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    PackageRecipe recipe = recipeFor(version);
    // The record is kept as stored, so a long member in it pads the meta
    // without making it less canonical.
    recipe.proof = nlohmann::json{{"pad", std::string(1000, 'p')}};
    const Bytes media = testing::patternMedia(3 * kSmallChunk + 2);
    // Sealing once with a pad of 1000 measures the meta, and each further 'p' adds one byte. If
    // the meta came to 1,400 bytes, the second pad would be 1000 + 8,388,608 - 1,400 = 8,388,208
    // long. This holds as long as the other fields keep their length from one sealing to the next,
    // which the assertion below confirms.
    const std::size_t first = testing::sealPackage(recipe, media).payloadOffset - kHeaderBytes;
    recipe.proof = nlohmann::json{{"pad", std::string(1000 + kMaxMetaBytes - first, 'p')}};
    const SealedPackage sealed = testing::sealPackage(recipe, media);
    ASSERT_EQ(sealed.payloadOffset - kHeaderBytes, kMaxMetaBytes);
    const ProofPackagePreview preview = open(sealed);
    EXPECT_EQ(preview.length, static_cast<std::int64_t>(media.size()));
    const Result result = unlockToFile(preview, recipe.key);
    EXPECT_EQ(result.outcome, Outcome::unlocked) << result.message;
    EXPECT_EQ(readFile(outputPath()), media);
  }
}

TEST_F(ProofPackageUnlockTest, AVersion1FingerprintInCapitalsWith0XAndBlanksStillMatches) {
  PackageRecipe recipe = recipeFor(1);
  const Bytes media = testing::patternMedia(90, 21);
  // A first sealing supplies the real hash of the media. It depends on the media alone, so it is
  // still right for the second package, which claims the same digits in another spelling.
  std::string sha = testing::sealPackage(recipe, media).mediaSha256;
  std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
  recipe.claimedSha256 = "  0X" + sha + " ";
  const ProofPackagePreview preview = open(testing::sealPackage(recipe, media));
  const Result toFile = unlockToFile(preview, recipe.key);
  EXPECT_EQ(toFile.outcome, Outcome::unlocked) << toFile.message;
  EXPECT_EQ(readFile(outputPath()), media);
  EXPECT_EQ(restorer.unlock(recipe.key, preview).media, media);
}

TEST_F(ProofPackageUnlockTest, ReportsDecryptProgressUpToTheTotal) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    PackageRecipe recipe = recipeFor(version);
    // Chunks of 256 KiB split the 3 MiB of media into 12, so there are several points at which
    // progress can be reported.
    recipe.plainChunkBytes = 256 * 1024;
    const ProofPackagePreview preview =
        open(testing::sealPackage(recipe, testing::patternMedia(3 * 1024 * 1024)));
    std::uint64_t lastDone = 0;
    // Starts out different from lastDone, so the final comparison fails if no decrypt progress was
    // reported at all.
    std::uint64_t lastTotal = 1;
    bool derived = false;
    Progress progress;
    progress.report = [&](ProgressStage stage, std::uint64_t done, std::uint64_t total) {
      if (stage == ProgressStage::deriveKey) {
        // Returns before the counters below are touched, because the numbers of key derivation
        // belong to a different scale than those of decryption.
        derived = true;
        return;
      }
      EXPECT_EQ(stage, ProgressStage::decrypt);
      // Progress may not go backwards, with one exception: once a pass has reached the total, the
      // next report may start again from 0. After 1 MiB of 3 a report of 0 fails; after 3 of 3 it
      // is accepted.
      EXPECT_GE(done, lastDone == total ? 0 : lastDone);
      lastDone = done;
      lastTotal = total;
    };
    EXPECT_EQ(unlockToFile(preview, recipe.key, progress).outcome, Outcome::unlocked);
    EXPECT_TRUE(derived);
    EXPECT_EQ(lastDone, lastTotal);
  }
}

// ---------------------------------------------------------------------------
// Password

TEST_F(ProofPackageUnlockTest, WrongOrEmptyKeysAreAPasswordFailureAndLeaveNothing) {
  for (const int version : {1, 2}) {
    const PackageRecipe recipe = recipeFor(version);
    // One preview serves all four keys and both ways of unlocking, so a failed attempt must leave
    // it fit for another try.
    const ProofPackagePreview preview =
        open(testing::sealPackage(recipe, testing::patternMedia(50)));
    // The key is used exactly as given: no trimming, no case folding.
    for (const std::string key :
         {"harbour-wall-4418", "", " harbour-wall-4417", "HARBOUR-WALL-4417"}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ", key '" << key << "'");
      EXPECT_EQ(unlockToFile(preview, key).outcome, Outcome::password);
      EXPECT_TRUE(namesIn(outDir()).empty());
      EXPECT_EQ(outcomeOf([&] { restorer.unlock(key, preview); }).outcome, Outcome::password);
    }
  }
}

// A version 1 payload is one sealed piece under a single tag. Damage anywhere in it makes that tag
// fail just as a wrong key does, so the two cannot be told apart and both are reported as a
// password failure.
TEST_F(ProofPackageUnlockTest, DamagedVersion1PayloadsAreAPasswordFailure) {
  const PackageRecipe base = recipeFor(1);
  const Bytes media = testing::patternMedia(64);
  struct Case {
    const char* name;
    std::function<void(PackageRecipe&)> editRecipe;
    // editRecipe changes what gets sealed and editBytes changes the finished package, as needed
    // for damage the recipe cannot describe. A nullptr gives an empty function, meaning no edit at
    // that stage. An empty plaintext takes 28 payload bytes, so the row with 27 is one byte short
    // of the smallest possible payload.
    std::function<void(SealedPackage&)> editBytes;
  };
  const Case cases[] = {
      {"tag bit flipped", [](PackageRecipe& s) { s.flipTagOfChunk = 0; }, nullptr},
      {"ciphertext bit flipped", [](PackageRecipe& s) { s.flipCiphertextOfChunk = 0; }, nullptr},
      {"nonce bit flipped", nullptr, [](SealedPackage& p) { p.bytes[p.payloadOffset] ^= 0x80; }},
      {"byte appended", [](PackageRecipe& s) { s.trailingBytes = 1; }, nullptr},
      {"payload of 27 bytes", nullptr,
       [](SealedPackage& p) { p.bytes.resize(p.payloadOffset + 27); }},
      {"no payload", nullptr, [](SealedPackage& p) { p.bytes.resize(p.payloadOffset); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProofPackagePreview preview =
        open(testing::sealEdited(base, media, c.editRecipe, c.editBytes));
    EXPECT_EQ(unlockToFile(preview, base.key).outcome, Outcome::password);
    EXPECT_TRUE(namesIn(outDir()).empty());
    EXPECT_EQ(outcomeOf([&] { restorer.unlock(base.key, preview); }).outcome, Outcome::password);
  }
}

TEST_F(ProofPackageUnlockTest, RunningOutOfMemoryIsNoVerdictOnTheKey) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing an allocation";
#endif
  // An in-memory version 1 unlock holds the package and its plaintext. With
  // room for the first but not the second, decryption fails for want of
  // memory: that must not read as a wrong key. The limit is set in a child.
  const PackageRecipe recipe = recipeFor(1);
  // The child may grow by 48 + 24 = 72 MiB. That has room for one 48 MiB buffer, but not for the
  // 96 MiB that package and plaintext need together.
  constexpr std::size_t kMedia = 48 * 1024 * 1024;
  const ProofPackagePreview preview =
      open(testing::sealPackage(recipe, testing::patternMedia(kMedia)));
  const int status = inChild([&] {
    // A limit that could not be set gets a code of its own, so a failed setup is not taken for a
    // result of the unlock.
    if (!testing::limitAddressSpaceGrowth(kMedia + kMedia / 2)) {
      return 20;
    }
    const Result result = outcomeOf([&] { restorer.unlock(recipe.key, preview); });
    // Zero stands for the expected outcome. Other outcomes are shifted by 10, so the exit status
    // names them: 10 means the unlock succeeded and the limit was too wide, 11 that lack of memory
    // was reported as a wrong key.
    return result.outcome == Outcome::other ? 0 : 10 + static_cast<int>(result.outcome);
  });
  EXPECT_EQ(status, 0);
}

// A cipher that fails while decrypting says nothing about the key: both
// versions, to a file and in memory, pass the fault on instead of reporting a
// wrong key, and leave nothing behind.
TEST_F(ProofPackageUnlockTest, AFailingCipherIsNoVerdictOnTheKey) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    const PackageRecipe recipe = recipeFor(version);
    const ProofPackagePreview preview =
        open(testing::sealPackage(recipe, testing::patternMedia(100)));
    // Set up after the package has been sealed, because sealing needs a working cipher. Both
    // unlocks below run while the fault is in scope.
    const testing::EvpFault fault(testing::EvpStep::ciphertext);
    const Result toFile = unlockToFile(preview, recipe.key);
    EXPECT_EQ(toFile.outcome, Outcome::other) << toFile.message;
    EXPECT_TRUE(namesIn(outDir()).empty());
    const Result inMemory = outcomeOf([&] { restorer.unlock(recipe.key, preview); });
    EXPECT_EQ(inMemory.outcome, Outcome::other) << inMemory.message;
    // The same fault has to read the same whichever way the package is unlocked.
    EXPECT_EQ(inMemory.message, toFile.message);
  }
}

// ---------------------------------------------------------------------------
// Format

TEST_F(ProofPackageUnlockTest, MalformedVersion1EnvelopesAreFormatFailuresAfterTheTagChecked) {
  struct Case {
    const char* name;
    // The plaintext begins with the length of the inner meta, followed by that text and then the
    // media. In the row with length 100 just 5 bytes follow, so the length points past the end;
    // "true" is valid JSON of the stated length 4 but no object; a length of 0 gives the JSON
    // reader nothing to parse.
    Bytes envelope;
    const char* message;  // null: the JSON reader's description
  };
  const Case cases[] = {
      {"empty plaintext (28-byte payload)", {}, expected::kEnvelopeTruncated},
      {"three bytes", {0, 0, 1}, expected::kEnvelopeTruncated},
      {"length past the end", innerEnvelope(100, "{}", "abc"), expected::kEnvelopeHeaderTruncated},
      {"inner meta not an object", innerEnvelope(4, "true", "abc"), expected::kInnerMetaNotObject},
      {"zero length", innerEnvelope(0, "", "abc"), nullptr},
      {"inner meta not JSON", innerEnvelope(5, "{oops", "abc"), nullptr},
      {"inner meta over the streaming bound", innerEnvelope(kMaxStreamedInnerMetaBytes + 1, "{}"),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe recipe = recipeFor(1);
    recipe.envelope = c.envelope;
    const ProofPackagePreview preview = open(testing::sealPackage(recipe, Bytes{}));
    const Result result = unlockToFile(preview, recipe.key);
    // The key is right and the tag holds in these packages, so the fault lies in the content and
    // must not be blamed on the password.
    EXPECT_EQ(result.outcome, Outcome::format);
    if (c.message != nullptr) {
      EXPECT_EQ(result.message, c.message);
    }
    EXPECT_TRUE(namesIn(outDir()).empty());
    // A wrong key on the same package is still a wrong key.
    EXPECT_EQ(unlockToFile(preview, "another key").outcome, Outcome::password);
  }
}

TEST_F(ProofPackageUnlockTest, AnInnerMetaOverTheStreamingBoundIsReported) {
  // The bound itself is still streamed; one byte more is refused.
  const Bytes media = testing::patternMedia(10);
  for (const std::size_t length :
       {std::size_t{kMaxStreamedInnerMetaBytes}, std::size_t{kMaxStreamedInnerMetaBytes} + 1}) {
    SCOPED_TRACE(length);
    // The round at the bound leaves its media here. Without this removal the refused round would
    // find that file and fail its check for an empty directory. Removing a file that does not
    // exist is no error.
    fs::remove(outputPath());
    PackageRecipe recipe = recipeFor(1);
    recipe.innerMetaText = testing::innerMetaOfLength(length);
    const ProofPackagePreview preview = open(testing::sealPackage(recipe, media));
    if (length == kMaxStreamedInnerMetaBytes) {
      const Result toFile = unlockToFile(preview, recipe.key);
      EXPECT_EQ(toFile.outcome, Outcome::unlocked) << toFile.message;
      EXPECT_EQ(readFile(outputPath()), media);
    } else {
      EXPECT_EQ(unlockToFile(preview, recipe.key).message, "Sigilmarked inner meta is too large.");
      EXPECT_TRUE(namesIn(outDir()).empty());
    }
    // The in-memory unlock holds the whole plaintext anyway and reads it.
    EXPECT_EQ(restorer.unlock(recipe.key, preview).title, "Padded");
  }
}

TEST_F(ProofPackageUnlockTest, KdfProblemsAreFormatFailuresBeforeAnyDerivation) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  };
  // Base64 comes in groups of four characters. The first salt has a '*', which is not in the
  // alphabet, and the second has six characters and lacks its padding. The iteration rows cover
  // both 0 and a negative count, so the number must be judged before it is turned into anything
  // unsigned.
  const Case cases[] = {
      {"salt outside the alphabet", [](nlohmann::json& m) { m["kdf"]["salt_b64"] = "WhcziY*="; },
       kSaltMalformed},
      {"salt without padding", [](nlohmann::json& m) { m["kdf"]["salt_b64"] = "WhczCQ"; },
       kSaltMalformed},
      {"zero iterations", [](nlohmann::json& m) { m["kdf"]["iterations"] = 0; },
       kIterationsBelowOne},
      {"negative iterations", [](nlohmann::json& m) { m["kdf"]["iterations"] = -5; },
       kIterationsBelowOne},
  };
  for (const int version : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "version " << version << ": " << c.name);
      PackageRecipe recipe = recipeFor(version);
      recipe.editMeta = c.edit;
      const ProofPackagePreview preview =
          open(testing::sealPackage(recipe, testing::patternMedia(20)));
      bool derived = false;
      Progress progress;
      // Any report sets the flag, whatever its stage. It staying false shows that the KDF
      // parameters are checked before derivation begins and before any decryption.
      progress.report = [&](ProgressStage, std::uint64_t, std::uint64_t) { derived = true; };
      const Result result = unlockToFile(preview, recipe.key, progress);
      EXPECT_EQ(result.outcome, Outcome::format);
      EXPECT_EQ(result.message, c.message);
      EXPECT_FALSE(derived);
      EXPECT_EQ(outcomeOf([&] { restorer.unlock(recipe.key, preview); }).message, c.message);
    }
  }
}

TEST_F(ProofPackageUnlockTest, Version2FailuresMapOntoThePackageExceptions) {
  struct Case {
    const char* name;
    std::function<void(PackageRecipe&)> edit;
    Outcome outcome;
    const char* message;
  };
  // Chunk 0 holds the inner metadata and the media chunks count from 1. Chunk 0 is the first thing
  // the key has to open, so a damaged tag there reads as a wrong password. Once it has opened, the
  // key is known to be right, and damage in media chunk 3 is an integrity failure instead.
  const Case cases[] = {
      {"trailing byte", [](PackageRecipe& s) { s.trailingBytes = 1; }, Outcome::format,
       expected::kTrailingBytes},
      {"frames swapped",
       [](PackageRecipe& s) {
         // Frames 1 and 2 are the first two media chunks. After the swap each carries the nonce of
         // the other's position, so the nonces no longer follow the counter.
         s.swapFrames = {{1, 2}};
       },
       Outcome::format, expected::kNonceNotCounter},
      {"non-canonical meta",
       [](PackageRecipe& s) { s.writeMeta = [](const nlohmann::json& m) { return m.dump(2); }; },
       Outcome::format, expected::kMetaNotCanonical},
      {"metadata chunk of 65,537 bytes",
       [](PackageRecipe& s) { s.innerMetaText = testing::innerMetaOfLength(65537); },
       Outcome::format, expected::kMetadataChunkTooLarge},
      {"third media chunk damaged", [](PackageRecipe& s) { s.flipCiphertextOfChunk = 3; },
       Outcome::integrity, expected::kFingerprintMismatch.c_str()},
      {"fingerprint of other media",
       [](PackageRecipe& s) { s.claimedSha256 = testing::fakeSha256Hex('e'); }, Outcome::integrity,
       expected::kFingerprintMismatch.c_str()},
      {"metadata tag damaged", [](PackageRecipe& s) { s.flipTagOfChunk = 0; }, Outcome::password,
       "The password did not unlock this Sigilmarked backup. Check the password and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe recipe = recipeFor(2);
    c.edit(recipe);
    // The 49 bytes of media make four chunks, so the frames swapped and the third chunk damaged by
    // the rows above do exist.
    const ProofPackagePreview preview =
        open(testing::sealPackage(recipe, testing::patternMedia(3 * kSmallChunk + 1)));
    const Result result = unlockToFile(preview, recipe.key);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(namesIn(outDir()).empty());
  }
}

// Counterpart of the 65,537-byte row above: the limit on the metadata chunk is inclusive, so a
// comparison off by one fails one of the two tests.
TEST_F(ProofPackageUnlockTest, MetadataChunkOfExactly65536BytesOpens) {
  PackageRecipe recipe = recipeFor(2);
  recipe.innerMetaText = testing::innerMetaOfLength(65536);
  const ProofPackagePreview preview = open(testing::sealPackage(recipe, testing::patternMedia(5)));
  EXPECT_EQ(restorer.unlockToFile(outputPath(), recipe.key, preview).title, "Padded");
}

// ---------------------------------------------------------------------------
// Integrity

TEST_F(ProofPackageUnlockTest, MediaThatDoesNotMatchItsFingerprintIsAnIntegrityFailure) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    PackageRecipe recipe = recipeFor(version);
    // The package is sealed properly and the key is right, so every tag holds. Only hashing the
    // decrypted media and comparing it with the claim can reveal the mismatch, and no file may
    // remain once it does.
    recipe.claimedSha256 = testing::fakeSha256Hex('b');
    const ProofPackagePreview preview =
        open(testing::sealPackage(recipe, testing::patternMedia(70)));
    EXPECT_EQ(unlockToFile(preview, recipe.key).outcome, Outcome::integrity);
    EXPECT_TRUE(namesIn(outDir()).empty());
    EXPECT_EQ(outcomeOf([&] { restorer.unlock(recipe.key, preview); }).outcome, Outcome::integrity);
  }
}

// ---------------------------------------------------------------------------
// A package that changed between inspection and unlock

TEST_F(ProofPackageUnlockTest, APackageChangedAfterInspectionIsJudgedOnWhatIsRead) {
  struct Case {
    const char* name;
    int version;
    // Runs after inspection and before the unlock. It gets the original package as a mutable
    // object, so a row can cut the bytes and write them back over the inspected file.
    std::function<void(const fs::path& path, SealedPackage& original)> change;
    Outcome outcome;
    const char* message;  // null: not checked
  };
  // As long as the original media, 70 bytes, so the length cannot give the exchange away. Each
  // replacement is sound in itself, since its meta claims the hash of its own media. The integrity
  // failure therefore shows that an unlock is held to what was inspected, not to whatever the file
  // says now.
  const Bytes otherMedia = testing::patternMedia(70, 99);
  const Case cases[] = {
      {"v1 replaced by another package with the same key", 1,
       [&](const fs::path& path, SealedPackage&) {
         testing::writeFile(path, testing::sealPackage(recipeFor(1), otherMedia).bytes);
       },
       Outcome::integrity, nullptr},
      {"v2 replaced by another package with the same key", 2,
       [&](const fs::path& path, SealedPackage&) {
         testing::writeFile(path, testing::sealPackage(recipeFor(2), otherMedia).bytes);
       },
       Outcome::integrity, nullptr},
      {"v1 payload cut", 1,
       [](const fs::path& path, SealedPackage& p) {
         // The header and the meta are intact, so the cut is noticed first when the tag fails, and
         // it reads as a password failure like other damage to a version 1 payload.
         p.bytes.resize(p.bytes.size() - 10);
         testing::writeFile(path, p.bytes);
       },
       Outcome::password, nullptr},
      {"v1 cut inside the meta", 1,
       [](const fs::path& path, SealedPackage& p) {
         // The header still states the full length of the meta, but its last 3 bytes are gone. The
         // unlock reads the meta from the file again and so finds it truncated, although the
         // preview holds a complete one.
         p.bytes.resize(p.payloadOffset - 3);
         testing::writeFile(path, p.bytes);
       },
       Outcome::format, expected::kHeaderTruncated},
      {"v2 cut inside the last chunk", 2,
       [](const fs::path& path, SealedPackage& p) {
         // In version 2 a missing byte is recognised as a truncated package. The same kind of cut
         // in version 1 above can just be reported as a password failure.
         p.bytes.resize(p.bytes.size() - 1);
         testing::writeFile(path, p.bytes);
       },
       Outcome::format, expected::kPackageTruncated},
      {"v2 meta rewritten without kdf", 2,
       [](const fs::path& path, SealedPackage&) {
         // The version is right and the JSON is valid, so the header checks pass; the meta that
         // was read anew is rejected for its missing member.
         testing::writeFile(path, testing::containerBytes(2, R"({"media":{},"v":2})"));
       },
       Outcome::format, expected::kMissingKdfOrMedia},
      {"v1 removed", 1, [](const fs::path& path, SealedPackage&) { fs::remove(path); },
       Outcome::fileSystem, nullptr},
      {"v2 removed", 2, [](const fs::path& path, SealedPackage&) { fs::remove(path); },
       Outcome::fileSystem, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageRecipe recipe = recipeFor(c.version);
    SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(70, 1));
    const ProofPackagePreview preview = open(sealed);
    // Has to come after open(), which writes the package file itself and would undo the change.
    c.change(packagePath(), sealed);
    const Result result = unlockToFile(preview, recipe.key);
    EXPECT_EQ(result.outcome, c.outcome) << result.message;
    if (c.message != nullptr) {
      EXPECT_EQ(result.message, c.message);
    }
    EXPECT_TRUE(namesIn(outDir()).empty());
  }
}

// ---------------------------------------------------------------------------
// Earlier files at the output path after a failure

TEST_F(ProofPackageUnlockTest, AFailedUnlockLeavesAnEarlierFileAtTheOutputPathUntouched) {
  // Nothing at the output path changes until verified media replaces it: a
  // wrong key must not cost the user the file that was there.
  struct Case {
    const char* name;
    const char* key;  // null: the right key
    bool corruptLastChunk;
    bool cancelMidway;
    Outcome v1;
    Outcome v2;
  };
  const Case cases[] = {
      {"wrong key", "wrong", false, false, Outcome::password, Outcome::password},
      {"cancelled while decrypting", nullptr, false, true, Outcome::cancelled, Outcome::cancelled},
      {"corrupt ciphertext at the end", nullptr, true, false, Outcome::password,
       Outcome::integrity},
  };
  const Bytes earlier = testing::patternMedia(5000, 42);
  for (const Case& c : cases) {
    for (const int version : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", version " << version);
      PackageRecipe recipe = recipeFor(version);
      recipe.plainChunkBytes = 64 * 1024;
      SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(2 * 1024 * 1024));
      if (c.corruptLastChunk) {
        // Flips one bit 7 bytes before the end. In version 1 this breaks the single tag and reads
        // as a wrong key. In version 2 the metadata chunk has already opened by then, so the
        // damage counts as an integrity failure.
        sealed.bytes[sealed.bytes.size() - 7] ^= 0x01;
      }
      const ProofPackagePreview preview = open(sealed);
      Progress progress;
      progress.report = [&](ProgressStage at, std::uint64_t done, std::uint64_t) {
        // Cancels once 1 MiB of the 2 MiB is done, when half the plaintext may already have been
        // produced. The callback is stored in progress and refers back to it, so that object must
        // outlive the call.
        if (c.cancelMidway && at == ProgressStage::decrypt && done >= 1024 * 1024) {
          progress.cancel.cancel();
        }
      };
      testing::writeFile(outputPath(), earlier);
      const Result result = unlockToFile(preview, c.key ? c.key : recipe.key, progress);
      EXPECT_EQ(result.outcome, version == 1 ? c.v1 : c.v2) << result.message;
      EXPECT_EQ(readFile(outputPath()), earlier);
      // A single name shows that plaintext written aside during the attempt is gone too, not just
      // that the earlier file survived.
      EXPECT_EQ(namesIn(outDir()), std::vector<std::string>{"verified-1.jpg"});
      fs::remove(outputPath());
    }
  }
}

// ---------------------------------------------------------------------------
// Cancellation and file-system faults

TEST_F(ProofPackageUnlockTest, CancellationLeavesNothingBehind) {
  for (const int version : {1, 2}) {
    for (const ProgressStage stage : {ProgressStage::deriveKey, ProgressStage::decrypt}) {
      SCOPED_TRACE(::testing::Message()
                   << "version " << version << ", stage " << static_cast<int>(stage));
      PackageRecipe recipe = recipeFor(version);
      recipe.plainChunkBytes = 64 * 1024;
      recipe.iterations = 5000;
      const ProofPackagePreview preview =
          open(testing::sealPackage(recipe, testing::patternMedia(4 * 1024 * 1024)));
      Progress progress;
      progress.report = [&](ProgressStage at, std::uint64_t done, std::uint64_t) {
        // For key derivation the first report is enough to cancel. For decryption it waits until 1
        // MiB of the 4 MiB is done, so that there is partial output to clean up.
        if (at == stage && (stage == ProgressStage::deriveKey || done >= 1024 * 1024)) {
          progress.cancel.cancel();
        }
      };
      EXPECT_EQ(unlockToFile(preview, recipe.key, progress).outcome, Outcome::cancelled);
      EXPECT_TRUE(namesIn(outDir()).empty());
    }
  }
}

TEST_F(ProofPackageUnlockTest, AWriteFailureIsAFileSystemErrorAfterThePackageWasJudged) {
  // Each obstacle is put in the way in a child, so this process keeps its
  // identity and its limits.
  enum class Obstacle {
    // A file-size limit stands in for a full disk.
    fullDisk,
    // A read-only output directory; root ignores permissions, so the child
    // drops to an unprivileged user, which cannot read the package folder
    // either: that package is unlocked from memory.
    unwritableDirectory,
  };
  struct Case {
    Obstacle obstacle;
    int version;
    const char* key;
    Outcome outcome;
  };
  // In version 1 the key is proven by the tag after the last ciphertext byte, while writing can
  // fail at 512 KiB. For a wrong key to come out as a password failure, a write error must not be
  // reported before the whole payload has been checked.
  const Case cases[] = {
      {Obstacle::fullDisk, 1, "harbour-wall-4417", Outcome::fileSystem},
      {Obstacle::fullDisk, 2, "harbour-wall-4417", Outcome::fileSystem},
      // A wrong key is reported as such, although writing would fail too.
      {Obstacle::fullDisk, 1, "wrong", Outcome::password},
      {Obstacle::fullDisk, 2, "wrong", Outcome::password},
      {Obstacle::unwritableDirectory, 1, "harbour-wall-4417", Outcome::fileSystem},
      {Obstacle::unwritableDirectory, 2, "harbour-wall-4417", Outcome::fileSystem},
      {Obstacle::unwritableDirectory, 1, "wrong", Outcome::password},
  };
  for (const Case& c : cases) {
    const bool fullDisk = c.obstacle == Obstacle::fullDisk;
    SCOPED_TRACE(::testing::Message() << (fullDisk ? "full disk" : "unwritable directory")
                                      << ", version " << c.version << ", key " << c.key);
    PackageRecipe recipe = recipeFor(c.version);
    recipe.plainChunkBytes = 64 * 1024;
    const SealedPackage sealed =
        testing::sealPackage(recipe, testing::patternMedia(3 * 1024 * 1024, 5));
    // Under the disk limit the package is reopened by path. In the other case the preview shares
    // the bytes, which the child still has in memory after the fork.
    const ProofPackagePreview preview =
        fullDisk ? open(sealed) : restorer.inspect(std::make_shared<const Bytes>(sealed.bytes));
    if (!fullDisk) {
      // Read and execute without write: the directory can be listed and entered, but no file can
      // be created in it.
      fs::permissions(outDir(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    const int status = inChild([&] {
      // Code 20 means the obstacle could not be set up. The limit of 512 KiB is well below the 3
      // MiB of media, so writing is bound to run into it.
      if (fullDisk ? !testing::limitFileSize(512 * 1024) : !testing::asUnprivileged()) {
        return 20;
      }
      const Result result = unlockToFile(preview, c.key);
      if (result.outcome != c.outcome) {
        // Gives the unexpected outcome back through the exit status, for example 11 for a password
        // failure or 14 for a file-system error. These codes run from 10 to 16 and so stay clear
        // of 20 and 30.
        return 10 + static_cast<int>(result.outcome);
      }
      // Going past a file-size limit also raises SIGXFSZ, which ends the process by default. EFBIG
      // is seen just when that signal does not kill the child, so the helper that sets the limit
      // has to see to it.
      const int errorCode = fullDisk ? EFBIG : EACCES;
      return c.outcome == Outcome::fileSystem && result.errorCode != errorCode ? 30 : 0;
    });
    // Undone in the parent before the expectations, so the temporary directory can be emptied
    // again whatever the child reported.
    fs::permissions(outDir(), fs::perms::owner_all);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(namesIn(outDir()).empty());
  }
}

// ---------------------------------------------------------------------------
// VerifiedProofMedia::deleteMedia

TEST_F(ProofPackageUnlockTest, DeleteMediaRemovesTheFileOnlyAndToleratesItsAbsence) {
  const PackageRecipe recipe = recipeFor(2);
  const ProofPackagePreview preview = open(testing::sealPackage(recipe, testing::patternMedia(9)));
  const VerifiedProofMedia verified = restorer.unlockToFile(outputPath(), recipe.key, preview);
  verified.deleteMedia();
  EXPECT_FALSE(fs::exists(outputPath()));
  EXPECT_TRUE(fs::is_directory(outDir()));
  // The file is already gone, so a second call has nothing to do and must not raise an error.
  EXPECT_NO_THROW(verified.deleteMedia());

  // Points a copy at an empty directory. std::filesystem::remove() would delete that too, so
  // deleteMedia() has to tell a regular file from a directory and leave the latter alone without
  // throwing.
  VerifiedProofMedia directory = verified;
  directory.mediaPath = (outDir() / "sub").string();
  fs::create_directory(directory.mediaPath);
  EXPECT_NO_THROW(directory.deleteMedia());
  EXPECT_TRUE(fs::is_directory(directory.mediaPath));
}

// ---------------------------------------------------------------------------
// Download names

TEST(DownloadNameTest, TitlesAndMimeTypes) {
  struct Case {
    const char* mime;
    const char* title;
    const char* expected;
  };
  // The title is lowercased, each run of characters other than a-z and 0-9 becomes one underscore,
  // and underscores at the ends are dropped. In "Café crème" the é and the blank form one run,
  // giving caf_cr_me. The capital İ lowercases to an i and a combining dot, and the dot becomes
  // the underscore in i_stanbul. If nothing is left, as with "?!...", the name falls back to
  // derravon_media.
  const Case cases[] = {
      {"image/jpeg", "Harbour Wall, 3 March!", "harbour_wall_3_march.jpg"},
      {"image/jpeg", "", "derravon_media.jpg"},
      {"image/jpeg", "?!...", "derravon_media.jpg"},
      {"image/jpeg", "_", "derravon_media.jpg"},
      {"image/jpeg", "__a__", "a.jpg"},
      {"video/mp4", "Café crème", "caf_cr_me.mp4"},
      {"video/mp4", "  Pier  ", "pier.mp4"},
      {"image/png", "ÀB", "b.png"},
      {"image/png", "İstanbul", "i_stanbul.png"},
      {"audio/wav", "ÉCOLE", "cole.wav"},
      {"audio/wav", "ЖУК", "derravon_media.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(downloadNameFor(c.mime, c.title), c.expected);
  }
}

TEST(DownloadNameTest, ExtensionsByFirstMatchingRow) {
  struct Case {
    const char* mime;
    const char* extension;
  };
  // The type is searched for known parts, ignoring case and surrounding blanks, and is not
  // compared as a whole: audio/x-wav matches by its wav. The order of the rows decides when two
  // parts fit, so image/png+jpeg gives .jpg because jpeg is tried before png. A type without a
  // match, including an empty one, gives .bin.
  const Case cases[] = {
      {"image/jpeg", ".jpg"},      {"image/jpg", ".jpg"},
      {"IMAGE/PNG", ".png"},       {"image/webp", ".webp"},
      {"image/gif", ".gif"},       {"video/mp4", ".mp4"},
      {"audio/mp4", ".mp4"},       {"video/quicktime", ".mov"},
      {"video/mov", ".mov"},       {"video/webm", ".webm"},
      {"audio/mpeg", ".mpg"},      {"audio/wav", ".wav"},
      {"audio/x-wav", ".wav"},     {"audio/aac", ".aac"},
      {"image/heic", ".bin"},      {"", ".bin"},
      {"application/pdf", ".bin"}, {"image/png+jpeg", ".jpg"},
      {" Video/MP4 ", ".mp4"},     {"audio/flac", ".bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    EXPECT_EQ(extensionForMime(c.mime), c.extension);
  }
}

}  // namespace
}  // namespace sigilmark::package
