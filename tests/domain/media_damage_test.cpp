// The damage map of a failed unlock: damaged, moved and missing chunks of
// packages sealed by the independent test writer, and the playback times of
// the damage in a QuickTime file made at test time whose frame times and
// byte positions are known by construction.
#include "domain/export/media_damage.h"

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/crypto_init.h"
#include "core/errors.h"
#include "domain/export/proof_package_restorer.h"
#include "support/container_bytes.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "viewer/damage_text.h"

namespace sigilmark::package {
namespace {

namespace fs = std::filesystem;
using testing::PackageRecipe;
using testing::SealedPackage;
using testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Small enough that a case can damage one chunk by hand and its media offsets can be worked out on
// paper: chunk n covers the bytes from (n - 1) * 64 up to n * 64, so chunk 3 is bytes 128 to 192.
constexpr std::uint32_t kChunk = 64;
// Eight media chunks: 1..7 full, 8 holds 20 bytes.
constexpr std::size_t kMediaLength = 7 * kChunk + 20;

// A range as the table writes it: chunks, and a moved-from index or 0.
struct ExpectedRange {
  // Media chunks count from 1 and both ends are inclusive. Index 0 belongs to the metadata chunk,
  // which is why 0 is free to mean "not moved" in movedFrom.
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t movedFrom = 0;
};

// One row of the parameterized test. editRecipe changes what gets sealed, editBytes changes the
// finished package, and an empty function stands for no edit. authenticChunks is eight less the
// chunks the ranges cover; truncatedAt is the media offset at which chunks start to be missing,
// and it stays empty when every frame is present.
struct DamageCase {
  const char* name;
  std::function<void(PackageRecipe&)> editRecipe;
  std::function<void(SealedPackage&)> editBytes;
  std::vector<ExpectedRange> ranges;
  std::uint32_t authenticChunks;
  std::optional<std::uint64_t> truncatedAt;
};

// XOR with a non-zero mask changes the byte whatever its value, so the edit cannot turn out to be
// a no-op; a second flip of the same byte would undo it. `within` counts from the start of the
// frame, whose first 32 bytes come before the ciphertext. The at() calls throw on an index outside
// the package.
void flipByte(SealedPackage& sealed, std::uint32_t chunk, std::size_t within) {
  sealed.bytes.at(sealed.frameOffsets.at(chunk) + within) ^= 0x40;
}

// frameOffsets keeps its old entries, so a flipByte() past the cut would throw from at(). Damage
// has to lie before the cut or be made first.
void cutAt(SealedPackage& sealed, std::size_t size) {
  sealed.bytes.resize(size);
}

// Neighbouring damaged chunks are expected as one range: flips in 2, 5 and 6 give {2, 2} and {5,
// 6}, and 8 - 3 leaves 5 authentic chunks.
std::vector<DamageCase> damageCases() {
  return {
      {"ThirdChunkDamaged", {}, [](SealedPackage& s) { flipByte(s, 3, 40); }, {{3, 3}}, 7, {}},
      {"LastChunkDamaged", {}, [](SealedPackage& s) { flipByte(s, 8, 33); }, {{8, 8}}, 7, {}},
      {"TwoSeparateRanges",
       {},
       [](SealedPackage& s) {
         flipByte(s, 2, 20);  // its tag
         flipByte(s, 5, 50);
         flipByte(s, 6, 50);
       },
       {{2, 2}, {5, 6}},
       5,
       {}},
      // A damaged length or nonce field is damage of its own chunk; the walk
      // finds the next frame where the layout puts it.
      {"LengthFieldDamagedWalkGoesOn",
       {},
       [](SealedPackage& s) {
         flipByte(s, 2, 3);
         // A second damaged chunk behind the broken length field shows that the walk still lands
         // on the later frames: 1, 3, 4, 5, 7 and 8 authenticate, six in all.
         flipByte(s, 6, 40);
       },
       {{2, 2}, {6, 6}},
       6,
       {}},
      {"NonceFieldDamaged", {}, [](SealedPackage& s) { flipByte(s, 4, 15); }, {{4, 4}}, 7, {}},
      {"CutInsideAChunk",
       {},
       [](SealedPackage& s) { cutAt(s, s.frameOffsets.at(5) + 32 + 10); },
       {{5, 8}},
       4,
       4 * kChunk},
      {"CutAtAChunkBoundary",
       {},
       [](SealedPackage& s) { cutAt(s, s.frameOffsets.at(5)); },
       {{5, 8}},
       4,
       4 * kChunk},
      {"DamagedThenCut",
       {},
       [](SealedPackage& s) {
         // Chunk 6 is present but damaged, chunk 7 keeps 5 bytes of its frame and chunk 8 is gone.
         // They form one range, yet truncatedAt is 6 * 64 = 384, the start of chunk 7, and not the
         // start of the range at 320.
         flipByte(s, 6, 40);
         cutAt(s, s.frameOffsets.at(7) + 5);
       },
       {{6, 8}},
       5,
       6 * kChunk},
      {"SwappedPairIsMoved",
       [](PackageRecipe& r) {
         // No byte of either frame is changed, they only trade places. Neither counts as authentic
         // where it stands, and the two ranges stay apart although they touch, because each names
         // a different origin.
         r.swapFrames = std::pair<std::uint32_t, std::uint32_t>{3, 4};
       },
       {},
       {{3, 3, 4}, {4, 4, 3}},
       6,
       {}},
  };
}

class MediaDamageTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  // Runs before each test, so init() is called many times in one process and has to tolerate that.
  void SetUp() override { crypto::init(); }

  // Unlocks the package at `bytes` to a file with a probe that keeps the
  // authentic part; expects the unlock to fail.
  DamageProbe failedUnlock(const Bytes& bytes, const std::string& key) {
    // The file names are fixed, so a second call within one test overwrites the package of the
    // first but would also find any authentic.bin the first had left.
    const fs::path package = _dir / "p.dvnproof";
    testing::writeFile(package, bytes);
    const ProofPackageRestorer restorer;
    // inspectFile() gets no key and has to succeed on the damaged package as well: an exception
    // here lies outside EXPECT_THROW and ends the test.
    const ProofPackagePreview preview = restorer.inspectFile(package.string());
    DamageProbe probe;
    probe.keepAuthenticAt = (_dir / "authentic.bin").string();
    EXPECT_THROW(restorer.unlockToFile((_dir / "media.bin").string(), key, preview, {},
                                       MediaDurability::temporary, &probe),
                 SigilmarkError);
    // A failed unlock must leave nothing at the output path; the authentic part goes to the
    // separate path in the probe.
    EXPECT_FALSE(fs::exists(_dir / "media.bin"));
    return probe;
  }

  TempDir _dir{"sigilmark_damage_"};
};

// Seals the same media for each row, applies the row's edits, and compares the probe's map with
// the table chunk by chunk and byte by byte.
TEST_P(MediaDamageTest, MapsTheDamageAndKeepsTheAuthenticPrefix) {
  const DamageCase& damageCase = GetParam();
  PackageRecipe recipe;
  recipe.plainChunkBytes = kChunk;
  const Bytes media = testing::patternMedia(kMediaLength);
  const SealedPackage sealed =
      testing::sealEdited(recipe, media, damageCase.editRecipe, damageCase.editBytes);

  const DamageProbe probe = failedUnlock(sealed.bytes, recipe.key);
  ASSERT_TRUE(probe.damage);
  const MediaDamage& damage = *probe.damage;
  EXPECT_FALSE(damage.sealedAsOneBlock);
  // Eight is expected for the cut packages too, so this is the number of chunks the media was
  // sealed in, not the number of frames still found.
  EXPECT_EQ(damage.chunks, 8u);
  EXPECT_EQ(damage.authenticChunks, damageCase.authenticChunks);
  EXPECT_EQ(damage.truncatedAt, damageCase.truncatedAt);
  EXPECT_FALSE(damage.timed) << "image/jpeg has no sample tables";
  // Fatal on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(damage.ranges.size(), damageCase.ranges.size());
  for (std::size_t i = 0; i < damage.ranges.size(); ++i) {
    const DamageRange& range = damage.ranges[i];
    const ExpectedRange& want = damageCase.ranges[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(range.firstChunk, want.first);
    EXPECT_EQ(range.lastChunk, want.last);
    // Chunk numbers start at 1, so a `first` of 0 in the table would wrap around here. The 64-bit
    // factor widens the product before it can overflow.
    EXPECT_EQ(range.mediaStart, (want.first - 1) * std::uint64_t{kChunk});
    // The last chunk is short: for chunk 8 the product is 512, and the media ends at 468.
    EXPECT_EQ(range.mediaEnd,
              std::min<std::uint64_t>(want.last * std::uint64_t{kChunk}, kMediaLength));
    EXPECT_EQ(range.movedFrom.value_or(0), want.movedFrom);
    EXPECT_FALSE(range.secondsStart);
  }

  // The unlock stopped at the first damage with every chunk before it
  // written: exactly the media before it is kept, nothing after.
  const std::uint64_t prefix = (damageCase.ranges.front().first - 1) * std::uint64_t{kChunk};
  // The first damage in the table is never before chunk 2, so at least 64 bytes precede it and
  // there is something to keep in each row.
  ASSERT_TRUE(probe.keptAuthentic);
  // Authentic chunks behind the first damage are not in the file: with chunk 3 damaged seven
  // chunks authenticate, but 128 bytes are kept.
  EXPECT_EQ(testing::readFile(*probe.keepAuthenticAt),
            Bytes(media.begin(), media.begin() + static_cast<std::ptrdiff_t>(prefix)));
}

INSTANTIATE_TEST_SUITE_P(Damage, MediaDamageTest, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                           // The name becomes part of the test's name, so googletest requires it
                           // to be unique and made of letters, digits and underscores.
                           return std::string(param.param.name);
                         });

// Gives plain TEST_F tests the helpers of the parameterized fixture under a suite name of their
// own. These tests have no parameter, so they must not call GetParam().
class MediaDamageOutcomeTest : public MediaDamageTest {};

// An unlock can fail without a damaged media chunk. Each case here must fail, yet leave the map
// empty and write no authentic part.
TEST_F(MediaDamageOutcomeTest, NoMapWithoutDamageOfTheMedia) {
  PackageRecipe recipe;
  recipe.plainChunkBytes = kChunk;
  const Bytes media = testing::patternMedia(kMediaLength);
  struct Case {
    const char* name;
    std::function<void(PackageRecipe&)> editRecipe;
    std::string key;
  };
  const std::vector<Case> cases = {
      // Chunk 0 fails: a wrong key, never a map.
      {"WrongKey", {}, "not-the-key"},
      {"MetadataChunkDamaged", [](PackageRecipe& r) { r.flipCiphertextOfChunk = 0; }, recipe.key},
      // Every chunk authenticates; the fault lies elsewhere.
      {"TrailingByte", [](PackageRecipe& r) { r.trailingBytes = 1; }, recipe.key},
      {"FingerprintMismatch", [](PackageRecipe& r) { r.claimedSha256 = std::string(64, 'b'); },
       recipe.key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edits go in through the recipe alone; nothing is changed after sealing.
    const DamageProbe probe =
        failedUnlock(testing::sealEdited(recipe, media, c.editRecipe, {}).bytes, c.key);
    EXPECT_FALSE(probe.damage);
    EXPECT_FALSE(probe.keptAuthentic);
    EXPECT_FALSE(fs::exists(*probe.keepAuthenticAt));
  }
}

TEST_F(MediaDamageOutcomeTest, VersionOneSealsItsMediaAsOneBlock) {
  PackageRecipe recipe;
  recipe.version = 1;
  // The claimed hash does not match the media, which makes the unlock fail. In a chunked package
  // the same mismatch gives no map; here a map is expected that says only that the media is one
  // block.
  recipe.claimedSha256 = std::string(64, 'c');
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(300));
  const DamageProbe probe = failedUnlock(sealed.bytes, recipe.key);
  ASSERT_TRUE(probe.damage);
  EXPECT_TRUE(probe.damage->sealedAsOneBlock);
  EXPECT_FALSE(probe.keptAuthentic);
  EXPECT_EQ(viewer::damageSentences(*probe.damage, "video/mp4"),
            std::vector<std::string>{std::string(viewer::damage_text::kOneBlock)});
}

TEST_F(MediaDamageOutcomeTest, NothingAuthenticBeforeTheFirstDamageKeepsNothing) {
  PackageRecipe recipe;
  recipe.plainChunkBytes = kChunk;
  recipe.flipCiphertextOfChunk = 1;
  const DamageProbe probe = failedUnlock(
      testing::sealPackage(recipe, testing::patternMedia(kMediaLength)).bytes, recipe.key);
  ASSERT_TRUE(probe.damage);
  // The prefix counts the chunks before the first damage, so it is 0 here although chunks 2 to 8
  // are untouched. Nothing kept means no file at all, not an empty one.
  EXPECT_EQ(probe.damage->authenticPrefixChunks(), 0u);
  EXPECT_FALSE(probe.keptAuthentic);
  EXPECT_FALSE(fs::exists(*probe.keepAuthenticAt));
}

// A hostile package of one-byte chunks, every other one damaged and the end
// cut off: the map keeps the first kKeptDamageRanges ranges and counts the
// rest, so that what it says of the whole media stays exact.
TEST_F(MediaDamageOutcomeTest, KeepsTheFirstRangesAndCountsTheRest) {
  // With kKeptDamageRanges at 10,000 this is 20,010 chunks, enough for three ranges more than the
  // map keeps.
  constexpr auto kChunks = static_cast<std::uint32_t>(2 * kKeptDamageRanges + 10);
  PackageRecipe recipe;
  // With one byte to a chunk, chunk n is the media from n - 1 to n, so chunk numbers, byte offsets
  // and byte counts can be compared directly below.
  recipe.plainChunkBytes = 1;
  SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(kChunks));
  // Damages the even chunks from 2 to 20,006. The intact odd chunks between them keep the ranges
  // from joining.
  for (std::uint32_t chunk = 2; chunk <= kChunks - 4; chunk += 2) {
    flipByte(sealed, chunk, 20);  // its tag
  }
  // Chunk 20,006 is damaged; 20,007 to 20,010 are missing and join its range.
  cutAt(sealed, sealed.frameOffsets.at(kChunks - 3) + 10);

  const DamageProbe probe = failedUnlock(sealed.bytes, recipe.key);
  ASSERT_TRUE(probe.damage);
  const MediaDamage& damage = *probe.damage;
  EXPECT_EQ(damage.chunks, kChunks);
  // 20,010 / 2 - 2 = 10,003.
  EXPECT_EQ(damage.authenticChunks, kChunks / 2 - 2);  // the odd ones up to 20,005
  // The cut leaves 10 bytes of frame 20,007, so the media is missing from the end of chunk 20,006
  // on, at byte 20,006.
  EXPECT_EQ(damage.truncatedAt, std::optional<std::uint64_t>(kChunks - 4));
  ASSERT_EQ(damage.ranges.size(), kKeptDamageRanges);
  const DamageRange& lastKept = damage.ranges.back();
  EXPECT_EQ(lastKept.firstChunk, 2 * kKeptDamageRanges);
  EXPECT_EQ(lastKept.lastChunk, 2 * kKeptDamageRanges);
  EXPECT_EQ(lastKept.mediaEnd, 2 * kKeptDamageRanges);
  // 20,002, 20,004 and 20,006 to 20,010.
  EXPECT_EQ(damage.omittedRanges, 3u);
  // 1 + 1 + 5 bytes. Together with 10,000 kept and 10,003 authentic bytes this adds up to the
  // 20,010 of the media.
  EXPECT_EQ(damage.omittedBytes, 7u);
  EXPECT_EQ(damage.rangeCount(), kKeptDamageRanges + 3);
  EXPECT_EQ(damage.authenticBytes(), kChunks / 2 - 2);
  const std::vector<std::string> sentences = viewer::damageSentences(damage, "image/jpeg");
  ASSERT_EQ(sentences.size(), viewer::damage_text::kShownRanges + 1);
  // The closing count covers the omitted ranges as well: 10,003 ranges less the three shown leave
  // 10,000.
  EXPECT_EQ(sentences.back(), "and " + std::to_string(kKeptDamageRanges) + " more.");
  // 10,003 of 20,010 bytes is 49.99 %, and the sentence rounds down: damaged media is not credited
  // with a share it does not reach.
  EXPECT_NE(sentences.front().find("; 49 % of the media is authentic."), std::string::npos)
      << sentences.front();
}

TEST_F(MediaDamageOutcomeTest, CancelledWalkLeavesNoMapAndNoFile) {
  PackageRecipe recipe;
  recipe.plainChunkBytes = kChunk;
  // Chunks 1 to 3 are intact, so without the cancellation 192 bytes would be kept. The missing
  // file at the end therefore shows the effect of cancelling.
  recipe.flipCiphertextOfChunk = 4;
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(kMediaLength));
  const fs::path package = _dir / "p.dvnproof";
  testing::writeFile(package, sealed.bytes);
  const ProofPackageRestorer restorer;
  const ProofPackagePreview preview = restorer.inspectFile(package.string());
  Progress progress;
  // Cancelled as soon as the walk reports.
  progress.report = [cancel = progress.cancel](ProgressStage stage, std::uint64_t, std::uint64_t) {
    if (stage == ProgressStage::verify) {
      cancel.cancel();
    }
  };
  DamageProbe probe;
  probe.keepAuthenticAt = (_dir / "authentic.bin").string();
  EXPECT_THROW(restorer.unlockToFile((_dir / "media.bin").string(), recipe.key, preview, progress,
                                     MediaDurability::temporary, &probe),
               CancelledError);
  EXPECT_FALSE(probe.damage);
  EXPECT_FALSE(fs::exists(*probe.keepAuthenticAt));
}

// ---------------------------------------------------------------------------
// Playback times

constexpr int kFramesPerSecond = 10;
// At 10 frames a second this makes a movie of 4 seconds.
constexpr int kFrames = 40;
// 32 × 24 pixels of rgb24: every frame is a key frame of exactly this size.
constexpr std::uint64_t kFrameBytes = 32 * 24 * 3;
// Longer than one frame of 2,304 bytes, so a damaged chunk touches two or three frames and the
// rounding to whole frames is put to the test.
constexpr std::uint32_t kTimedChunk = 4096;

// Returns the first executable match in PATH order. Empty entries are skipped, and an unset PATH
// finds nothing.
std::optional<fs::path> findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / program;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// The offset of the first byte inside the file's top-level "mdat" box.
std::uint64_t mdatDataOffset(const Bytes& file) {
  std::uint64_t at = 0;
  while (at + 8 <= file.size()) {
    // A box starts with a big-endian 32-bit size, which includes the header, followed by a
    // four-letter type.
    std::uint64_t size = (std::uint64_t{file[at]} << 24) | (std::uint64_t{file[at + 1]} << 16) |
                         (std::uint64_t{file[at + 2]} << 8) | file[at + 3];
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    std::uint64_t header = 8;
    // A size of 1 means that the real size follows the type as a 64-bit number, which makes the
    // header 16 bytes long.
    if (size == 1) {
      size = 0;
      for (int i = 0; i < 8; ++i) {
        size = (size << 8) | file[at + 8 + static_cast<std::uint64_t>(i)];
      }
      header = 16;
    }
    if (type == "mdat") {
      return at + header;
    }
    // A size below 8 cannot cover its own header, and a size of 0 would keep the loop on the same
    // box for ever. The type is tested first, so an "mdat" box with such a size is still found.
    if (size < 8) {
      break;
    }
    at += size;
  }
  ADD_FAILURE() << "no mdat box";
  return 0;
}

class MediaTimesTest : public ::testing::Test {
 protected:
  void SetUp() override { crypto::init(); }

  // A QuickTime file of kFrames raw frames at kFramesPerSecond, its index
  // before the media (`indexFirst`) or after it.
  Bytes makeMovie(bool indexFirst) {
    const std::optional<fs::path> ffmpeg = findOnPath("ffmpeg");
    if (!ffmpeg) {
      // The function returns a value, so a fatal ASSERT cannot be used here. The callers stop on
      // the empty result instead.
      ADD_FAILURE() << "ffmpeg is not installed (scripts/setup-deps.sh installs it)";
      return {};
    }
    const fs::path movie = _dir / (indexFirst ? "first.mov" : "last.mov");
    std::vector<std::string> args = {"-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=32x24:rate=" + std::to_string(kFramesPerSecond),
                                     "-frames:v",
                                     std::to_string(kFrames),
                                     "-c:v",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgb24"};
    if (indexFirst) {
      // Makes ffmpeg move the index in front of the media; by default it is written at the end.
      args.insert(args.end(), {"-movflags", "+faststart"});
    }
    args.push_back(movie.string());
    const testing::ProgramResult result = testing::runProgram(*ffmpeg, args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return testing::readFile(movie);
  }

  MediaDamage damageOf(const Bytes& movie, const std::function<void(SealedPackage&)>& edit) {
    PackageRecipe recipe;
    recipe.plainChunkBytes = kTimedChunk;
    recipe.mime = "video/quicktime";
    const SealedPackage sealed = testing::sealEdited(recipe, movie, {}, edit);
    const fs::path package = _dir / "movie.dvnproof";
    testing::writeFile(package, sealed.bytes);
    const ProofPackageRestorer restorer;
    DamageProbe probe;
    EXPECT_THROW(restorer.unlockToFile((_dir / "out.mov").string(), recipe.key,
                                       restorer.inspectFile(package.string()), {},
                                       MediaDurability::temporary, &probe),
                 SigilmarkError);
    EXPECT_TRUE(probe.damage);
    // EXPECT_TRUE does not stop the function, so an empty map must not be dereferenced. The
    // default one lets the caller's own checks fail instead.
    return probe.damage.value_or(MediaDamage{});
  }

  TempDir _dir{"sigilmark_damage_times_"};
};

// With the index behind the media, the times have to come from chunks that lie after the damage,
// so both layouts are tried.
TEST_F(MediaTimesTest, DamagedRangesPlayWhereTheirFramesPlay) {
  for (const bool indexFirst : {true, false}) {
    SCOPED_TRACE(indexFirst ? "index before the media" : "index after the media");
    const Bytes movie = makeMovie(indexFirst);
    ASSERT_FALSE(movie.empty());
    const std::uint64_t frames = mdatDataOffset(movie);
    // Two damaged chunks apart, in the middle of the frames.
    const std::uint32_t first =
        static_cast<std::uint32_t>((frames + 5 * kFrameBytes) / kTimedChunk) + 1;
    // Three intact chunks lie between the two, which keeps the ranges apart. Both end at most
    // 32,000 bytes into the 92,160 bytes of frames.
    const std::uint32_t second = first + 4;
    const MediaDamage damage = damageOf(movie, [&](SealedPackage& s) {
      flipByte(s, first, 100);
      flipByte(s, second, 100);
    });
    ASSERT_TRUE(damage.timed);
    ASSERT_TRUE(damage.durationSeconds);
    EXPECT_NEAR(*damage.durationSeconds, double{kFrames} / kFramesPerSecond, 1e-6);
    ASSERT_EQ(damage.ranges.size(), 2u);
    for (const DamageRange& range : damage.ranges) {
      SCOPED_TRACE(range.firstChunk);
      // The frames whose bytes the range overlaps, from the known layout.
      const std::uint64_t firstFrame = (range.mediaStart - frames) / kFrameBytes;
      // mediaEnd is exclusive; without the - 1 a range that ends on a frame boundary would claim
      // the next frame too.
      const std::uint64_t lastFrame = (range.mediaEnd - 1 - frames) / kFrameBytes;
      ASSERT_TRUE(range.secondsStart && range.secondsEnd);
      EXPECT_NEAR(*range.secondsStart, double(firstFrame) / kFramesPerSecond, 1e-6);
      EXPECT_NEAR(*range.secondsEnd, double(lastFrame + 1) / kFramesPerSecond, 1e-6);
    }
  }
}

TEST_F(MediaTimesTest, DamagedIndexLeavesTheTimesUnknownAndSaysSo) {
  const Bytes movie = makeMovie(/*indexFirst=*/true);
  ASSERT_FALSE(movie.empty());
  // If the frames start inside chunk 1, everything before them does too, so damaging that chunk is
  // sure to hit the index.
  ASSERT_LT(mdatDataOffset(movie), kTimedChunk) << "the index lies in chunk 1";
  const MediaDamage damage = damageOf(movie, [](SealedPackage& s) { flipByte(s, 1, 200); });
  ASSERT_EQ(damage.ranges.size(), 1u);
  // `timed` is true although no time is known, so a reader of the map has to test the optional
  // seconds and not rely on this flag.
  EXPECT_TRUE(damage.timed);
  EXPECT_FALSE(damage.durationSeconds);
  EXPECT_FALSE(damage.ranges[0].secondsStart);
  EXPECT_FALSE(damage.ranges[0].secondsEnd);
  const std::vector<std::string> sentences = viewer::damageSentences(damage, "video/quicktime");
  ASSERT_EQ(sentences.size(), 1u);
  EXPECT_NE(sentences[0].find("cannot be known"), std::string::npos) << sentences[0];
}

// A thousands separator and a comma for the decimal point, as a German
// locale has them.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character's numeric value is the group size, so this is groups of three digits and not the
  // digit 3.
  std::string do_grouping() const override { return "\3"; }
};

// The window runs under the user's locale (its application object sets it
// from the environment); the sentences are English wherever they are shown,
// and a report saved from the window says what the verifier prints.
TEST(DamageSentenceLocaleTest, KeepsTheDecimalPointUnderACommaLocale) {
  const TempDir locales("sigilmark_locale_");
  // Compiles the locale into the test's own folder, so that the test does not depend on which
  // locales are installed. LOCPATH then points the C library there.
  const testing::ProgramResult made = testing::runProgram(
      "/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()});
  // Locales and environment belong to the whole process, so they are put back on every way out,
  // including the skip and a failed assertion. Declared after `locales`, it is destroyed before
  // that folder goes.
  struct Restore {
    ~Restore() {
      std::locale::global(std::locale::classic());
      std::setlocale(LC_ALL, "C");
      ::unsetenv("LOCPATH");
    }
  } restore;
  // Streams follow the C++ global locale and printf follows the C locale. This combined locale has
  // no name, so installing it leaves the C locale alone, and setlocale() has to follow. The locale
  // owns the facet and deletes it.
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  if (made.exitCode != 0 || std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no comma-decimal C locale could be made: " << made.err;
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // Without this check the test could pass with the comma locale not in force at all.
  ASSERT_STREQ(probe, "1,5") << "the locale took hold";

  MediaDamage damage;
  // Chunks of 4.2 MB, the tenth damaged.
  damage.chunks = 51;
  // 50 intact chunks hold 212.4 - 4.2 = 208.2 MB, which is 98.02 % of the media. Chunk 10 starts
  // after nine chunks, at 9 * 4.2 = 37.8 MB.
  damage.authenticChunks = 50;
  damage.mediaLength = 212'400'000;
  damage.plainChunkBytes = 4'200'000;
  DamageRange range;
  range.firstChunk = 10;
  range.lastChunk = 10;
  range.mediaStart = 37'800'000;
  range.mediaEnd = 42'000'000;
  damage.ranges = {range};
  EXPECT_EQ(viewer::damageSentences(damage, "image/png"),
            std::vector<std::string>{
                "Damaged: 37.8\u201342.0 MB of 212.4 MB; 98 % of the media is authentic."});
}

}  // namespace
}  // namespace sigilmark::package
