// The verifier on damaged packages: the damage sentences under the error
// sentence, the JSON member "damage", and --save-authentic.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/verifier.h"
#include "support/container_bytes.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_run.h"

namespace sigilmark::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PackageRecipe;
using testing::VerifierRun;
using testing::verify;
using Bytes = std::vector<std::uint8_t>;

// Seals small packages with a chosen flaw, runs the verifier on them and compares its text, its
// JSON and the files it saves. The numbers expected in the tests follow from the chunk size and
// media length set here: chunk n, counted from 1, starts at byte (n - 1) * 1000, and the last one
// is short. writePackage picks which chunk is damaged and which package version is sealed, and the
// tests pass its path straight to verify. Version 1 serves as the contrast, since its damage
// cannot be placed.
constexpr std::uint32_t kChunk = 1000;
// 5 media chunks, the last one 500 bytes.
constexpr std::size_t kMediaLength = 4500;

// Each test gets its own directory, but writePackage uses one file name within it. A second call
// in the same test therefore writes to the path of the first package, so a run on the earlier
// package must be finished by then.
class VerifierDamageTest : public ::testing::Test {
 protected:
  // A version 2 package of pattern media whose chunk 3 does not authenticate
  // (or none, with `damagedChunk` 0).
  std::string writePackage(std::uint32_t damagedChunk = 3, int version = 2) {
    PackageRecipe recipe;
    recipe.version = version;
    recipe.plainChunkBytes = kChunk;
    recipe.mime = "video/mp4";
    // Chunks count from 1, which leaves 0 free to mean that none is touched.
    if (damagedChunk != 0) {
      recipe.flipCiphertextOfChunk = damagedChunk;
    }
    // A version 1 package is made to fail by claiming a fingerprint that its media does not have,
    // as there is no single chunk to damage. It thus reaches the same error sentence as a damaged
    // version 2 package.
    if (version == 1) {
      recipe.claimedSha256 = std::string(64, 'd');
    }
    const fs::path path = _dir / "harbour.dvnproof";
    testing::writeFile(path, testing::sealPackage(recipe, media).bytes);
    return path.string();
  }

  // Kept as a member so that a test can compare saved bytes with the original media.
  const Bytes media = testing::patternMedia(kMediaLength);
  testing::TempDir _dir{"sigilmark_verify_damage_"};
};

TEST_F(VerifierDamageTest, JsonCarriesTheDamageMapWithItsMemberNames) {
  const VerifierRun run = verify({"--json", "--key", PackageRecipe{}.key, writePackage()});
  EXPECT_EQ(run.exitCode, 1);
  const json report = json::parse(run.out);
  // Chunk 3 covers bytes 2000 up to but not including 3000, so media_end is exclusive. The other
  // four of the five chunks are authentic, and the times are null because no playback time could
  // be worked out.
  EXPECT_EQ(report.at("damage"),
            json::parse(R"j({"chunks":5,"authentic_chunks":4,"truncated_at":null,"ranges":[
              {"first_chunk":3,"last_chunk":3,"media_start":2000,"media_end":3000,
               "seconds_start":null,"seconds_end":null,"moved_from":null}]})j"));
  EXPECT_FALSE(report.contains("authentic_saved_to")) << "only with --save-authentic";
}

TEST_F(VerifierDamageTest, NoDamageMemberUnlessVersionTwoMediaFailsOrTheRunAsks) {
  struct Case {
    const char* name;
    std::uint32_t damagedChunk;
    int version;
  };
  // The first package has no damage and the second fails without a damage map, so the two reach
  // the missing member by different routes.
  for (const Case& c : {Case{"whole", 0, 2}, Case{"version 1", 0, 1}}) {
    SCOPED_TRACE(c.name);
    const VerifierRun run =
        verify({"--json", "--key", PackageRecipe{}.key, writePackage(c.damagedChunk, c.version)});
    // Absent, as in every run before the damage map: null only where it
    // was asked for (--save-authentic).
    EXPECT_FALSE(json::parse(run.out).contains("damage"));
    const fs::path out = _dir / (std::string(c.name) + "-out");
    fs::create_directories(out);
    const VerifierRun asked =
        verify({"--json", "--key", PackageRecipe{}.key, "--save-authentic",
                (out / "clip.mp4").string(), writePackage(c.damagedChunk, c.version)});
    // at() throws when the member is missing, so this passes only for a member that is present and
    // null, unlike the run above without the option.
    EXPECT_EQ(json::parse(asked.out).at("damage"), nullptr);
  }
}

TEST_F(VerifierDamageTest, TextSaysWhereUnderTheErrorSentence) {
  const VerifierRun run = verify({"--key", PackageRecipe{}.key, writePackage()});
  EXPECT_EQ(run.exitCode, 1);
  const std::string error =
      "The unlocked media does not match the fingerprint recorded in this backup.\n";
  // The damaged chunk takes 1000 of 4500 bytes, leaving 3500 authentic. That is 77.7 percent,
  // shown rounded down as 77. A kB here is 1000 bytes.
  const std::string damage =
      "Damaged: 2.0\u20133.0 kB of 4.5 kB (its playback time cannot be known: the file's index "
      "is not among the authentic parts); 77 % of the media is authentic.\n";
  // Searching for the joined text checks the order as well: the damage sentence directly follows
  // the error, and the File line directly follows the damage.
  EXPECT_NE(run.out.find(error + damage + "File \u2014 failed."), std::string::npos) << run.out;

  const VerifierRun v1 = verify({"--key", PackageRecipe{}.key, writePackage(0, 1)});
  EXPECT_NE(
      v1.out.find(error + "This package seals its media as one block, so the damage cannot be "
                          "located.\nFile"),
      std::string::npos)
      << v1.out;
}

TEST_F(VerifierDamageTest, SaveAuthenticWritesTheChunksBeforeTheDamageUnderANameThatSaysSo) {
  // Chunk 3 is the damaged one, so chunks 1 and 2 form the unbroken authentic start. Chunks 4 and
  // 5 are authentic too but come after the damage and are not saved.
  const std::string package = writePackage();
  const fs::path chosen = _dir / "out" / "clip.mp4";
  fs::create_directories(chosen.parent_path());
  const VerifierRun run = verify(
      {"--json", "--key", PackageRecipe{}.key, "--save-authentic", chosen.string(), package});
  // Saving a part does not soften the verdict: the run still ends with 1, as it does without the
  // option.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // The marker goes between stem and extension, and its numbers count chunks: from 0 to 2 of 5,
  // which is the first 2 * 1000 bytes compared below.
  const fs::path written = _dir / "out" / "clip.authentic-0-to-2-of-5.mp4";
  EXPECT_EQ(json::parse(run.out).at("authentic_saved_to"), written.string());
  EXPECT_EQ(testing::readFile(written), Bytes(media.begin(), media.begin() + 2 * kChunk));
  EXPECT_EQ(std::distance(fs::directory_iterator(chosen.parent_path()), fs::directory_iterator()),
            1)
      << "nothing at the chosen name, no staging file left";

  // The marker in the name keeps the package and its note out of reach; a
  // target that is not a regular file is refused as for --save.
  fs::create_directories(_dir / "taken" / "clip.authentic-0-to-2-of-5.mp4");
  // The obstacle is a directory at the marked name, not at the name given on the command line, so
  // the refusal shows that the check covers the name really written. Exit code 2 sets it apart
  // from the 1 of a failed verdict.
  const VerifierRun refused = verify({"--key", PackageRecipe{}.key, "--save-authentic",
                                      (_dir / "taken" / "clip.mp4").string(), package});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("error:"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(_dir / "taken" / "clip.authentic-0-to-2-of-5.mp4"));
}

TEST_F(VerifierDamageTest, SaveAuthenticWithNothingToSaveWritesNothing) {
  struct Case {
    const char* name;
    std::uint32_t damagedChunk;
    int version;
    const char* says;
  };
  // Three separate reasons for saving nothing. With chunk 1 damaged the other four are still
  // authentic, but no unbroken start remains to save.
  for (const Case& c : {Case{"whole", 0, 2, "nothing of the media is damaged."},
                        Case{"first chunk damaged", 1, 2, "no authentic chunk comes before"},
                        Case{"version 1", 0, 1, "the damage cannot be located."}}) {
    SCOPED_TRACE(c.name);
    // The package lies one level up, in _dir, so this folder holds only what the run itself puts
    // there and must be empty at the end.
    const fs::path out = _dir / c.name;
    fs::create_directories(out);
    const VerifierRun run =
        verify({"--key", PackageRecipe{}.key, "--save-authentic", (out / "clip.mp4").string(),
                writePackage(c.damagedChunk, c.version)});
    EXPECT_NE(run.out.find(std::string("No authentic part was saved: ") + c.says),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(out));
  }
}

}  // namespace
}  // namespace sigilmark::cli
