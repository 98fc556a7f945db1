// The version 2 stream reader and the inner metadata decoders, against
// packages sealed by the independent test writer.
#include "domain/export/proof_v2_codec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/crypto_init.h"
#include "core/crypto/pbkdf2_runner_io.h"
#include "core/errors.h"
#include "domain/export/media_stream.h"
#include "support/container_bytes.h"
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

// Small enough that 37 bytes of media already make three media chunks of 16, 16 and 5 bytes. The
// failure table edits frames by index and counts on that split, and the frame count in the
// boundary test spells out the same 16.
constexpr std::uint32_t kSmallChunk = 16;

// The result is a view, so the text must outlive it; the string literal passed below does.
std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Derives the key with the recipe's own salt and iteration count, so it fits only packages sealed
// from a recipe with the same two values. The password is separate from the recipe's key so that
// the two can differ.
crypto::Key32 keyFor(const PackageRecipe& recipe, std::string_view password) {
  return crypto::derivePbkdf2Key(recipe.iterations, password, recipe.salt);
}
crypto::Key32 keyFor(const PackageRecipe& recipe) {
  return keyFor(recipe, recipe.key);
}

// The latitude carries a blank on each side on purpose: the codec must hand it back trimmed in its
// own field but untouched in the inner meta object.
PackageRecipe smallRecipe() {
  PackageRecipe recipe;
  recipe.plainChunkBytes = kSmallChunk;
  recipe.innerMeta = {{"title", "Harbour Wall"},        {"description", "North pier"},
                      {"download_name", "harbour.jpg"}, {"sender_name", "Ines"},
                      {"gps_latitude", " 52.520008 "},  {"gps_longitude", "13.404954"}};
  return recipe;
}

class ProofV2CodecTest : public ::testing::Test {
 protected:
  // Runs before each test of this fixture. The inner envelope tests at the end decode plain bytes,
  // need no key and so do without the fixture.
  void SetUp() override { crypto::init(); }

  // Unlocks `sealed` from a file into `out/media.bin`.
  ProofV2Unlock unlockFile(const SealedPackage& sealed, const crypto::Key32& key,
                           const Progress& progress = {}) {
    // Each call overwrites the same package file, so a loop can unlock one sealed package after
    // another through this helper.
    testing::writeFile(_packages.path() / "p.dvnproof", sealed.bytes);
    ProofV2Source source;
    source.containerPath = (_packages.path() / "p.dvnproof").string();
    return ProofV2Codec::unlock(key, outputPath(), source, progress);
  }
  std::string outputPath() const { return (_out.path() / "media.bin").string(); }
  const fs::path& outDir() const { return _out.path(); }

 private:
  // The package and the output live in separate directories. A listing of the output directory
  // therefore shows only what a test or the unlock itself put there, which is what the checks for
  // leftovers rely on.
  TempDir _packages;
  TempDir _out;
};

// ---------------------------------------------------------------------------
// Associated data and hashing

TEST_F(ProofV2CodecTest, AadLaysOutEveryFieldBigEndian) {
  // 32 different bytes, 0xa0 to 0xbf, so a shifted or reordered hash in the associated data would
  // show.
  Bytes metaHash(32);
  for (std::size_t i = 0; i < metaHash.size(); ++i) {
    metaHash[i] = static_cast<std::uint8_t>(0xa0 + i);
  }
  // Each argument has its own byte pattern, so the expected bytes tell which field landed where.
  // The second argument comes out ahead of the first: 0a 0b 0c 0d at offset 10, then 01 02 03 04
  // at offset 14.
  const ChunkAad aad =
      ProofV2Codec::aadFor(0x01020304, 0x0a0b0c0d, true, metaHash, 0x11223344, 0x0102030405060708);
  // Offsets: 8 letters, a two-byte version at 8, two 32-bit fields at 10 and 14, the flag at 18, a
  // 64-bit field at 19 and a 32-bit field at 27. That makes 31 bytes, and the 32-byte hash brings
  // the total to 63.
  const Bytes expectedHead = {'D',  'V',  'N',  'P',  'R',  'O',  'O',  'F',  0x00, 0x02, 0x0a,
                              0x0b, 0x0c, 0x0d, 0x01, 0x02, 0x03, 0x04, 0x01, 0x01, 0x02, 0x03,
                              0x04, 0x05, 0x06, 0x07, 0x08, 0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(aad.size(), 63u);
  EXPECT_EQ(Bytes(aad.begin(), aad.begin() + 31), expectedHead);
  EXPECT_EQ(Bytes(aad.begin() + 31, aad.end()), metaHash);

  // The same layout with the flag off: byte 18 must be written as 0, not left out, or all later
  // fields would shift.
  const ChunkAad metadata = ProofV2Codec::aadFor(3, 0, false, metaHash, 5, 0);
  EXPECT_EQ(metadata[18], 0);
}

// The hash has a fixed place of 32 bytes in the associated data. One byte too few is an error by
// the caller, so it is reported as an invalid argument and not as a damaged package.
TEST_F(ProofV2CodecTest, AadRejectsAMetaHashThatIsNot32Bytes) {
  const Bytes shortHash(31);
  try {
    ProofV2Codec::aadFor(1, 0, false, shortHash, 0, 0);
    FAIL() << "no error";
  } catch (const InvalidArgumentError& error) {
    EXPECT_STREQ(error.message(), "meta SHA-256 must be 32 bytes.");
  }
}

TEST_F(ProofV2CodecTest, Sha256BytesMatchesTheFipsExample) {
  const crypto::Digest32 digest = ProofV2Codec::sha256Bytes(asBytes("abc"));
  // The published digest of the three letters, written out here so that the check does not depend
  // on the codec or on the test writer.
  const Bytes expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                          0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                          0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), expected);
}

// ---------------------------------------------------------------------------
// Successful unlocks at the chunk boundaries

TEST_F(ProofV2CodecTest, UnlocksEveryLengthAroundTheChunkSizeToFileAndMemory) {
  const PackageRecipe recipe = smallRecipe();
  const crypto::Key32 key = keyFor(recipe);
  // The lengths are 0, 1, 15, 16, 17 and 37: no media chunk at all, a lone short chunk, a chunk
  // one byte short, exactly one full chunk, a second chunk of one byte, and two full chunks with a
  // remainder.
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{kSmallChunk - 1}, std::size_t{kSmallChunk},
        std::size_t{kSmallChunk + 1}, std::size_t{2 * kSmallChunk + 5}}) {
    SCOPED_TRACE(length);
    const Bytes media = testing::patternMedia(length, length + 7);
    const SealedPackage sealed = testing::sealPackage(recipe, media);
    // One frame for the metadata plus the media chunks rounded up: 17 bytes give 1 + 32 / 16 = 3
    // frames, 37 bytes give 1 + 52 / 16 = 4. Empty media still has its metadata frame.
    ASSERT_EQ(sealed.frameOffsets.size(), length == 0 ? 1u : 1 + (length + 15) / 16);

    // With an output path the media goes to the file only, and the result carries the fingerprint
    // but no bytes. The directory listing further down shows that no working file stays beside the
    // output.
    const ProofV2Unlock toFile = unlockFile(sealed, key);
    EXPECT_EQ(readFile(outputPath()), media);
    EXPECT_FALSE(toFile.media.has_value());
    EXPECT_EQ(toFile.mediaSha256, sealed.mediaSha256);
    EXPECT_EQ(namesIn(outDir()), std::vector<std::string>{"media.bin"});

    ProofV2Source source;
    source.containerBytes = crypto::ByteView(sealed.bytes);
    // Without an output path the media comes back in the result instead. Empty media must still be
    // present as an empty value, not as a missing one.
    const ProofV2Unlock inMemory = ProofV2Codec::unlock(key, std::nullopt, source);
    ASSERT_TRUE(inMemory.media.has_value());
    EXPECT_EQ(*inMemory.media, media);
  }
}

TEST_F(ProofV2CodecTest, LargeChunksAcrossThePipelineBuffers) {
  // 1 MiB chunks and a media length that is not a multiple of them.
  PackageRecipe recipe = smallRecipe();
  // 1 MiB is the largest length a frame may declare; the failure table has the case one byte above
  // it.
  recipe.plainChunkBytes = 1024 * 1024;
  // Five full chunks and a last one of 123 bytes, so both the largest chunk and a short tail go
  // through the file output.
  const Bytes media = testing::patternMedia(5 * 1024 * 1024 + 123, 3);
  const SealedPackage sealed = testing::sealPackage(recipe, media);
  unlockFile(sealed, keyFor(recipe));
  EXPECT_EQ(readFile(outputPath()), media);
}

// Checks two views of the same metadata: the separate fields, where the coordinates are trimmed,
// and the inner meta object, which must equal what was sealed.
TEST_F(ProofV2CodecTest, ReturnsTheInnerMetaFields) {
  const PackageRecipe recipe = smallRecipe();
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(20));
  const ProofV2Unlock result = unlockFile(sealed, keyFor(recipe));
  EXPECT_EQ(result.title, "Harbour Wall");
  EXPECT_EQ(result.description, "North pier");
  EXPECT_EQ(result.downloadName, "harbour.jpg");
  EXPECT_EQ(result.senderName, "Ines");
  EXPECT_EQ(result.gpsLatitude, "52.520008");
  EXPECT_EQ(result.gpsLongitude, "13.404954");
  // The inner meta object keeps the raw values, blanks included.
  EXPECT_EQ(result.innerMeta, recipe.innerMeta);
}

TEST_F(ProofV2CodecTest, InnerMetaDefaultsForMissingOrMistypedFields) {
  PackageRecipe recipe = smallRecipe();
  // A number and a null stand where text is expected, and the latitude comes without its
  // longitude. None of this makes the unlock fail; the fields fall back to defaults.
  recipe.innerMeta = {{"title", 5}, {"description", nullptr}, {"gps_latitude", "52.520008"}};
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(3));
  const ProofV2Unlock result = unlockFile(sealed, keyFor(recipe));
  EXPECT_EQ(result.title, "");
  EXPECT_EQ(result.description, "");
  // A missing download name gets a fixed file name, while a missing sender stays absent, so a
  // caller can tell no sender from an empty one.
  EXPECT_EQ(result.downloadName, "derravon_media.bin");
  EXPECT_EQ(result.senderName, std::nullopt);
  // The latitude is valid by itself but is dropped all the same: coordinates are returned as a
  // pair or not at all.
  EXPECT_EQ(result.gpsLatitude, std::nullopt);
  EXPECT_EQ(result.gpsLongitude, std::nullopt);
  // The fallback touches only the separate field; the inner meta object keeps the number that was
  // sealed.
  EXPECT_EQ(result.innerMeta["title"], 5);
}

TEST_F(ProofV2CodecTest, MetadataChunkOfExactlyTheLimitIsAccepted) {
  PackageRecipe recipe = smallRecipe();
  // 65536 bytes is the last accepted length. The failure table seals 65537 bytes and expects a
  // refusal, so the two cases pin the limit from both sides.
  recipe.innerMetaText = testing::innerMetaOfLength(65536);
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(40));
  EXPECT_EQ(unlockFile(sealed, keyFor(recipe)).title, "Padded");
}

TEST_F(ProofV2CodecTest, ReplacesAFileAtTheOutputPath) {
  const PackageRecipe recipe = smallRecipe();
  const Bytes media = testing::patternMedia(33);
  // The earlier file is longer than the new media, 100 bytes against 33. Writing over it without
  // cutting it would leave 67 old bytes at the end, and the comparison would fail.
  testing::writeFile(outputPath(), Bytes(100, 0xee));
  unlockFile(testing::sealPackage(recipe, media), keyFor(recipe));
  EXPECT_EQ(readFile(outputPath()), media);
}

TEST_F(ProofV2CodecTest, OutputIsPrivateToItsOwner) {
  const PackageRecipe recipe = smallRecipe();
  unlockFile(testing::sealPackage(recipe, testing::patternMedia(33)), keyFor(recipe));
  struct stat info {};
  // Asserted, because the mode below means nothing if the call failed.
  ASSERT_EQ(::stat(outputPath().c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type. The owner may read and write,
  // and group and others get nothing, because this is unlocked media.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// ---------------------------------------------------------------------------
// Failures: kind, sentence, and nothing left behind

struct FailureCase {
  const char* name;
  // Applied before sealing, so the package is consistently sealed around the change and the codec
  // must object to the content itself. Null when the recipe stays as it is.
  std::function<void(PackageRecipe&)> editRecipe;
  // Applied to the finished package, so hashes and tags no longer account for the change. Null
  // when the bytes stay as sealed.
  std::function<void(SealedPackage&)> editBytes;
  // Password means that the metadata chunk did not authenticate, integrity that the media failed
  // after the metadata had opened, and format that the structure was refused.
  ProofV2Failure failure;
  const char* message;
};

// Writes the most significant byte first: 1024 * 1024 + 1 becomes 00 10 00 01. The checked access
// throws if the offset lies outside the package instead of writing past its end.
void setUint32Be(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

// The edits assume 37 bytes of media: frame 0 holds the metadata, frames 1 to 3 the media. A frame
// is a 4-byte length, a 12-byte nonce, ciphertext and tag, so the nonce starts at offset 4 and its
// counter at offset 8. The declared chunk count includes the metadata, so the right value is 4 and
// a claim of 3 is one short.
const FailureCase kFailures[] = {
    {"wrong magic", nullptr, [](SealedPackage& p) { p.bytes[0] = 'X'; }, ProofV2Failure::format,
     expected::kNotAPackage},
    {"ends inside the header", nullptr, [](SealedPackage& p) { p.bytes.resize(13); },
     ProofV2Failure::format, expected::kPackageTruncated},
    {"ends inside the meta", nullptr, [](SealedPackage& p) { p.bytes.resize(p.payloadOffset - 1); },
     ProofV2Failure::format, expected::kPackageTruncated},
    {"meta not JSON", [](PackageRecipe& s) { s.metaText = "{\"v\":2"; }, nullptr,
     ProofV2Failure::format, expected::kMetaNotJson},
    {"meta not UTF-8", [](PackageRecipe& s) { s.metaText = "{\"a\":\"\xff\"}"; }, nullptr,
     ProofV2Failure::format, expected::kMetaNotJson},
    {"meta not an object", [](PackageRecipe& s) { s.metaText = "[1,2]"; }, nullptr,
     ProofV2Failure::format, expected::kMetaNotObject},
    {"header version 1", nullptr, [](SealedPackage& p) { p.bytes[9] = 1; }, ProofV2Failure::format,
     expected::kVersionMismatch},
    {"meta v 3", [](PackageRecipe& s) { s.editMeta = [](nlohmann::json& m) { m["v"] = 3; }; },
     nullptr, ProofV2Failure::format, expected::kVersionMismatch},
    {"nonce scheme in capitals",
     [](PackageRecipe& s) {
       // Differs from the supported name only in case, so the comparison has to be exact.
       s.editMeta = [](nlohmann::json& m) { m["chunking"]["nonce"] = "Counter-v1"; };
     },
     nullptr, ProofV2Failure::format, expected::kUnsupportedChunkedMode},
    {"chunk size 0",
     [](PackageRecipe& s) {
       // No media can be divided into chunks of zero bytes. The refusal must name the chunk size,
       // not a chunk count that fails to match.
       s.editMeta = [](nlohmann::json& m) { m["chunking"]["plain_chunk_bytes"] = 0; };
     },
     nullptr, ProofV2Failure::format, expected::kUnsupportedChunkSize},
    {"chunk count off by one",
     [](PackageRecipe& s) { s.editMeta = [](nlohmann::json& m) { m["chunking"]["chunks"] = 3; }; },
     nullptr, ProofV2Failure::format, expected::kChunkCountMismatch},
    {"meta with a blank",
     [](PackageRecipe& s) { s.writeMeta = [](const nlohmann::json& m) { return m.dump(1); }; },
     nullptr, ProofV2Failure::format, expected::kMetaNotCanonical},
    {"fingerprint in capitals",
     [](PackageRecipe& s) {
       // Capital digits spell the same digest, so the value is right and only its form is wrong.
       // The edit comes before sealing, which leaves the check for the canonical form as the one
       // that must refuse it.
       s.editMeta = [](nlohmann::json& m) {
         std::string sha = m["media"]["sha256"];
         std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
         m["media"]["sha256"] = sha;
       };
     },
     nullptr, ProofV2Failure::format, expected::kMetaNotCanonical},
    {"fingerprint with 0x",
     [](PackageRecipe& s) {
       // Again the right digest in the wrong form, this time two characters longer than the
       // canonical text.
       s.editMeta = [](nlohmann::json& m) {
         m["media"]["sha256"] = "0x" + m["media"]["sha256"].get<std::string>();
       };
     },
     nullptr, ProofV2Failure::format, expected::kMetaNotCanonical},
    {"default left out",
     [](PackageRecipe& s) { s.editMeta = [](nlohmann::json& m) { m.erase("cipher"); }; }, nullptr,
     ProofV2Failure::format, expected::kMetaNotCanonical},
    {"frame declares more than 1 MiB", nullptr,
     [](SealedPackage& p) { setUint32Be(p.bytes, p.frameOffsets[1], 1024 * 1024 + 1); },
     ProofV2Failure::format, expected::kChunkTooLarge},
    {"frames swapped",
     [](PackageRecipe& s) {
       // Frames 1 and 2 both hold 16 bytes, so after the swap all lengths and offsets still fit.
       // Only the counters in the nonces show that the order is wrong.
       s.swapFrames = {{1, 2}};
     },
     nullptr, ProofV2Failure::format, expected::kNonceNotCounter},
    // The four bytes before the counter must be zero too: not a wrong key.
    {"metadata nonce prefix not zero", nullptr,
     [](SealedPackage& p) { p.bytes[p.frameOffsets[0] + 4] = 1; }, ProofV2Failure::format,
     expected::kNonceNotCounter},
    {"media nonce prefix not zero", nullptr,
     [](SealedPackage& p) { p.bytes[p.frameOffsets[2] + 4] = 0x80; }, ProofV2Failure::format,
     expected::kNonceNotCounter},
    // The counter is 64 bits: its high half (nonce bytes 4-7) counts too.
    {"metadata counter high half not zero", nullptr,
     [](SealedPackage& p) { p.bytes[p.frameOffsets[0] + 4 + 7] = 1; }, ProofV2Failure::format,
     expected::kNonceNotCounter},
    {"media counter high half not zero", nullptr,
     [](SealedPackage& p) { p.bytes[p.frameOffsets[2] + 4 + 4] = 1; }, ProofV2Failure::format,
     expected::kNonceNotCounter},
    {"last chunk one byte short", nullptr,
     [](SealedPackage& p) {
       // Dropping the final byte alone would be a truncated package. Lowering the declared length
       // as well makes the frame complete again, so the reader gets as far as comparing 4 with the
       // 37 - 32 = 5 bytes that the media still needs.
       const std::size_t last = p.frameOffsets.back();
       setUint32Be(p.bytes, last, 4);  // the last media chunk holds 5 bytes
       p.bytes.pop_back();
     },
     ProofV2Failure::format, "Chunk length does not match the declared media span."},
    {"metadata chunk over the limit",
     [](PackageRecipe& s) { s.innerMetaText = testing::innerMetaOfLength(65537); }, nullptr,
     ProofV2Failure::format, expected::kMetadataChunkTooLarge},
    {"metadata not JSON", [](PackageRecipe& s) { s.innerMetaText = "title: x"; }, nullptr,
     ProofV2Failure::format, expected::kMetadataNotJson},
    {"metadata empty", [](PackageRecipe& s) { s.innerMetaText = ""; }, nullptr,
     ProofV2Failure::format, expected::kMetadataNotJson},
    {"metadata not an object", [](PackageRecipe& s) { s.innerMetaText = "[\"title\"]"; }, nullptr,
     ProofV2Failure::format, "Sigilmarked metadata is not an object."},
    {"wrong key", [](PackageRecipe& s) { s.key = "harbour-wall-4418"; }, nullptr,
     ProofV2Failure::password, expected::kPasswordDidNotUnlock},
    {"metadata tag damaged", [](PackageRecipe& s) { s.flipTagOfChunk = 0; }, nullptr,
     ProofV2Failure::password, expected::kPasswordDidNotUnlock},
    {"third media chunk damaged", [](PackageRecipe& s) { s.flipCiphertextOfChunk = 3; }, nullptr,
     ProofV2Failure::integrity, expected::kMediaChunkFailedAuthentication},
    {"last media tag damaged", [](PackageRecipe& s) { s.flipTagOfChunk = 3; }, nullptr,
     ProofV2Failure::integrity, expected::kMediaChunkFailedAuthentication},
    {"meta changed after sealing", nullptr,
     [](SealedPackage& p) {
       // Same length and still canonical: "image/jpeg" becomes "image/jpef".
       const std::string needle = "jpeg";
       // The clear meta precedes the frames, so the first match lies in the media type. The
       // changed meta has another hash, which enters the associated data of the metadata chunk,
       // and its tag fails. That looks the same as a wrong password, hence the expected kind.
       auto at = std::search(p.bytes.begin(), p.bytes.end(), needle.begin(), needle.end());
       at[3] = 'f';
     },
     ProofV2Failure::password, expected::kPasswordDidNotUnlock},
    {"trailing byte", [](PackageRecipe& s) { s.trailingBytes = 1; }, nullptr,
     ProofV2Failure::format, expected::kTrailingBytes},
    {"last frame cut short", nullptr, [](SealedPackage& p) { p.bytes.pop_back(); },
     ProofV2Failure::format, expected::kPackageTruncated},
    {"last frame missing", nullptr, [](SealedPackage& p) { p.bytes.resize(p.frameOffsets.back()); },
     ProofV2Failure::format, expected::kPackageTruncated},
    // A frame is read whole before its lengths and nonce are judged: one that
    // declares the largest length and is cut short is a cut package, not a
    // chunk of the wrong size.
    {"metadata frame of 1 MiB cut short", nullptr,
     [](SealedPackage& p) { setUint32Be(p.bytes, p.frameOffsets[0], 1024 * 1024); },
     ProofV2Failure::format, expected::kPackageTruncated},
    {"media frame of 1 MiB cut short", nullptr,
     [](SealedPackage& p) { setUint32Be(p.bytes, p.frameOffsets[1], 1024 * 1024); },
     ProofV2Failure::format, expected::kPackageTruncated},
    {"frame cut short with a nonce out of place", nullptr,
     [](SealedPackage& p) {
       // Offset 4 skips the length and 11 more reach the last nonce byte, the lowest byte of the
       // counter. Both faults sit in the same frame, and the truncation must be the one reported.
       p.bytes[p.frameOffsets.back() + 4 + 11] ^= 1;
       p.bytes.pop_back();
     },
     ProofV2Failure::format, expected::kPackageTruncated},
    {"fingerprint of other media",
     [](PackageRecipe& s) { s.claimedSha256 = testing::fakeSha256Hex('c'); }, nullptr,
     ProofV2Failure::integrity,
     "The unlocked media does not match the fingerprint in this package."},
};

TEST_F(ProofV2CodecTest, EveryFailureHasItsKindAndSentenceAndLeavesNothing) {
  // Three media chunks of 16 bytes, the last holding 5: 37 bytes.
  const Bytes media = testing::patternMedia(2 * kSmallChunk + 5);
  // Stays unchanged throughout the loop, so no case inherits the edit of the one before.
  const PackageRecipe base = smallRecipe();
  // Derived once from the unedited recipe. The wrong key case changes the key in its own copy, so
  // that package is sealed under another password than the one tried here.
  const crypto::Key32 key = keyFor(base);
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    // One package serves both attempts below, so the file and the memory source are judged on
    // identical bytes.
    const SealedPackage sealed = testing::sealEdited(base, media, c.editRecipe, c.editBytes);
    // An earlier file at the output path stays exactly as it was, and
    // nothing is left beside it.
    const Bytes earlier(3, 0x01);
    // Written anew for each case, so a case that wrongly replaced the file cannot affect the next
    // one.
    testing::writeFile(outputPath(), earlier);
    try {
      unlockFile(sealed, key);
      // Records the failure and goes on, so one bad entry does not hide the rest of the table.
      ADD_FAILURE() << "unlocked";
    } catch (const ProofV2Exception& error) {
      EXPECT_EQ(error.failure(), c.failure);
      EXPECT_STREQ(error.message(), c.message);
    }
    EXPECT_EQ(namesIn(outDir()), std::vector<std::string>{"media.bin"});
    EXPECT_EQ(readFile(outputPath()), earlier);

    // The same package in memory fails the same way.
    ProofV2Source source;
    // Reading from memory must not change which fault is found first, so kind and sentence have to
    // match the file attempt.
    source.containerBytes = crypto::ByteView(sealed.bytes);
    try {
      ProofV2Codec::unlock(key, std::nullopt, source);
      ADD_FAILURE() << "unlocked in memory";
    } catch (const ProofV2Exception& error) {
      EXPECT_EQ(error.failure(), c.failure);
      EXPECT_STREQ(error.message(), c.message);
    }
  }
}

TEST_F(ProofV2CodecTest, TrailingDataIsFoundWhenTheLastFrameEndsOnAReadBoundary) {
  // The reader fetches PackageReader::kReadBytes at a time: a package of
  // exactly that length ends its last frame on a boundary, and the byte after
  // it arrives in a fresh read. The frames before it straddle no boundary
  // with their heads, but the last chunk's ciphertext does end on it.
  constexpr std::size_t kRead = PackageReader::kReadBytes;
  PackageRecipe recipe = smallRecipe();
  recipe.plainChunkBytes = 1024 * 1024;
  // Leaves 40000 bytes of the target length for everything that is not media: header, meta, frame
  // heads, tags and the inner metadata.
  const Bytes media = testing::patternMedia(kRead - 40000, 12);
  recipe.innerMetaText = testing::innerMetaOfLength(1000);
  // A first sealing measures the package with 1000 bytes of inner metadata. The second makes the
  // metadata longer by the shortfall, one byte of package for one byte of text. If the first came
  // out 38000 bytes short, the metadata would be 39000 bytes, and even with the whole reserve it
  // stays below the limit of 65536.
  const std::size_t first = testing::sealPackage(recipe, media).bytes.size();
  recipe.innerMetaText = testing::innerMetaOfLength(1000 + kRead - first);
  const SealedPackage exact = testing::sealPackage(recipe, media);
  // The rest of the test means something only if the length is exact, so a miss stops it here.
  ASSERT_EQ(exact.bytes.size(), kRead);
  // The package without the extra byte must open; otherwise the refusal below could have some
  // other cause.
  EXPECT_EQ(unlockFile(exact, keyFor(recipe)).title, "Padded");
  EXPECT_EQ(readFile(outputPath()), media);

  // Changes nothing but the end: the added byte sits at offset kRead, the first one outside the
  // first read.
  recipe.trailingBytes = 1;
  try {
    unlockFile(testing::sealPackage(recipe, media), keyFor(recipe));
    FAIL() << "unlocked";
  } catch (const ProofV2Exception& error) {
    EXPECT_STREQ(error.message(), expected::kTrailingBytes);
  }
}

TEST_F(ProofV2CodecTest, AnOversizedFrameIsRejectedBeforeItsCiphertextIsRead) {
  // The frame claims 4 GiB - 1 and the file ends right after its head: the
  // length check comes first, not the truncation.
  const PackageRecipe recipe = smallRecipe();
  SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(5));
  // Frame 0 stays whole, because the metadata must be read and opened before the reader reaches
  // the media frame. Of that frame only the head is left.
  sealed.bytes.resize(sealed.frameOffsets[1] + kFrameHeadBytes);
  // The table shows the other side of this order: a frame that declares exactly 1 MiB and is cut
  // short counts as truncated, since its length is allowed.
  setUint32Be(sealed.bytes, sealed.frameOffsets[1], 0xffffffff);
  try {
    unlockFile(sealed, keyFor(recipe));
    FAIL() << "unlocked";
  } catch (const ProofV2Exception& error) {
    EXPECT_STREQ(error.message(), expected::kChunkTooLarge);
  }
}

TEST_F(ProofV2CodecTest, AFrameFromAnotherPackageWithTheSameKeyDoesNotOpen) {
  // Same key, same position, same nonce: only the meta hash in the
  // associated data tells the two packages apart.
  const PackageRecipe recipe = smallRecipe();
  PackageRecipe other = recipe;
  // The new media type is one character shorter, so the meta hash differs and the frames of the
  // donor start at other offsets. That is why each package is indexed with its own offsets below.
  other.mime = "image/png";
  const Bytes media = testing::patternMedia(2 * kSmallChunk);
  SealedPackage target = testing::sealPackage(recipe, media);
  const SealedPackage donor = testing::sealPackage(other, media);
  // The donor was copied from this recipe with its salt, iterations and password, so this one key
  // fits both packages.
  const crypto::Key32 key = keyFor(recipe);
  // Chunk 0 is the metadata and chunk 2 the last of two media chunks, which covers both kinds of
  // failure.
  for (const std::uint32_t chunk : {0u, 2u}) {
    SCOPED_TRACE(chunk);
    SealedPackage spliced = target;
    // The last frame has no successor, so it ends where the package ends. The donor's frame has
    // the same length because media and inner metadata are equal in both recipes.
    const std::size_t frameLength =
        (chunk + 1 < target.frameOffsets.size() ? target.frameOffsets[chunk + 1]
                                                : target.bytes.size()) -
        target.frameOffsets[chunk];
    // Overwrites the frame in place with head, ciphertext and tag together, so the nonce still
    // fits its position and the frame is intact in itself.
    std::copy_n(donor.bytes.begin() + static_cast<std::ptrdiff_t>(donor.frameOffsets[chunk]),
                frameLength,
                spliced.bytes.begin() + static_cast<std::ptrdiff_t>(target.frameOffsets[chunk]));
    try {
      unlockFile(spliced, key);
      ADD_FAILURE() << "unlocked";
    } catch (const ProofV2Exception& error) {
      EXPECT_EQ(error.failure(), chunk == 0 ? ProofV2Failure::password : ProofV2Failure::integrity);
    }
  }
}

TEST_F(ProofV2CodecTest, HoldsTheMediaToTheFingerprintTheCallerShowed) {
  const PackageRecipe recipe = smallRecipe();
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(40));
  ProofV2Source source;
  source.containerBytes = crypto::ByteView(sealed.bytes);
  // The package's own claim is true here, and only the fingerprint expected by the caller differs.
  // The mismatch must count as an integrity failure even though all chunks authenticate.
  source.expectedMediaSha256 = testing::fakeSha256Hex('d');
  try {
    ProofV2Codec::unlock(keyFor(recipe), outputPath(), source);
    FAIL() << "unlocked";
  } catch (const ProofV2Exception& error) {
    EXPECT_EQ(error.failure(), ProofV2Failure::integrity);
  }
  // The output path was given, so media that fails this comparison must not stay on disk, under
  // its final name or any other.
  EXPECT_TRUE(namesIn(outDir()).empty());
}

TEST_F(ProofV2CodecTest, NeedsExactlyOneSource) {
  const crypto::Key32 key{};
  // Not a package. An invalid argument error instead of a format failure shows that the sources
  // are counted before the bytes are looked at.
  const Bytes bytes(20);
  // False passes neither source and true passes both; the two mistakes share one message.
  for (const bool both : {false, true}) {
    ProofV2Source source;
    if (both) {
      source.containerBytes = crypto::ByteView(bytes);
      source.containerPath = "x.dvnproof";
    }
    try {
      ProofV2Codec::unlock(key, std::nullopt, source);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgumentError& error) {
      EXPECT_STREQ(error.message(), "Pass container bytes or a container path.");
    }
  }
}

// The fault lies with the file system and not with a package, so it arrives as its own error type
// and carries the system's error code.
TEST_F(ProofV2CodecTest, AMissingPackageFileIsAFileSystemError) {
  ProofV2Source source;
  source.containerPath = (outDir() / "absent.dvnproof").string();
  try {
    ProofV2Codec::unlock(crypto::Key32{}, outputPath(), source);
    FAIL() << "opened";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorCode(), ENOENT);
  }
}

// ---------------------------------------------------------------------------
// Progress, cancellation, file-system faults

TEST_F(ProofV2CodecTest, ReportsProgressUpToTheMediaLength) {
  PackageRecipe recipe = smallRecipe();
  recipe.plainChunkBytes = 256 * 1024;
  // With chunks of 256 KiB this makes 36 full chunks and one of 17 bytes, enough for reports
  // between the start and the end.
  const std::size_t length = 9 * 1024 * 1024 + 17;
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(length));
  std::vector<std::uint64_t> figures;
  Progress progress;
  // The total must be the length of the media, not of the package, which is larger by its header,
  // meta and frame overhead.
  progress.report = [&](ProgressStage stage, std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(stage, ProgressStage::decrypt);
    EXPECT_EQ(total, length);
    figures.push_back(done);
  };
  unlockFile(sealed, keyFor(recipe), progress);
  // At least one figure must lie between the first and the last. The assertion also keeps the two
  // lines below from reading an empty list.
  ASSERT_GE(figures.size(), 3u);
  EXPECT_EQ(figures.front(), 0u);
  EXPECT_EQ(figures.back(), length);
  // Equal neighbours are allowed; only a figure that goes backwards fails.
  EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end()));
}

TEST_F(ProofV2CodecTest, CancellationLeavesNothingBehind) {
  PackageRecipe recipe = smallRecipe();
  recipe.plainChunkBytes = 64 * 1024;
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(4 * 1024 * 1024));
  Progress progress;
  // The callback refers to the object that holds it in order to cancel from within a report, so
  // that object has to live through the whole unlock.
  progress.report = [&](ProgressStage, std::uint64_t done, std::uint64_t) {
    // Cancels after a quarter of the 4 MiB, when the unlock is well under way and there may be
    // partial output to remove.
    if (done >= 1024 * 1024) {
      progress.cancel.cancel();
    }
  };
  EXPECT_THROW(unlockFile(sealed, keyFor(recipe), progress), CancelledError);
  EXPECT_TRUE(namesIn(outDir()).empty());
}

TEST_F(ProofV2CodecTest, AnOutputDirectoryThatDoesNotExistIsAFileSystemError) {
  const PackageRecipe recipe = smallRecipe();
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(10));
  ProofV2Source source;
  source.containerBytes = crypto::ByteView(sealed.bytes);
  // The parent directory must not be created on the way, which the empty listing afterwards
  // confirms.
  EXPECT_THROW(
      ProofV2Codec::unlock(keyFor(recipe), (outDir() / "no" / "media.bin").string(), source),
      FileSystemError);
  EXPECT_TRUE(namesIn(outDir()).empty());
}

TEST_F(ProofV2CodecTest, AWriteFailureIsAFileSystemErrorAndLeavesNoPartialFile) {
  // Each obstacle is put in the way in a child, so this process keeps its
  // identity and its limits.
  struct Case {
    const char* name;
    bool readOnlyOutputDirectory;
    // Runs in the child before the unlock and returns false if the obstacle could not be set up.
    // That ends the child with status 20, apart from a failure of the unlock.
    std::function<bool()> inChildFirst;
    // The system error that the exception has to carry, so that an unrelated file error does not
    // pass for the intended one.
    int errorCode;
  };
  const Case cases[] = {
      // Root ignores permissions: the child drops to an unprivileged user first.
      {"unwritable output directory", true, [] { return testing::asUnprivileged(); }, EACCES},
      // A file-size limit stands in for a full disk.
      {"full disk", false, [] { return testing::limitFileSize(1024 * 1024); }, EFBIG},
  };
  PackageRecipe recipe = smallRecipe();
  recipe.plainChunkBytes = 64 * 1024;
  // Three times the file-size limit of the second case, so the write has to fail partway and not
  // at the first byte.
  const SealedPackage sealed = testing::sealPackage(recipe, testing::patternMedia(3 * 1024 * 1024));
  const crypto::Key32 key = keyFor(recipe);
  const std::string output = outputPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnlyOutputDirectory) {
      // Without write permission no new file can be created in the directory.
      fs::permissions(outDir(), fs::perms::owner_read | fs::perms::owner_exec);
    }
    // A failed expectation in the child would not reach this process, so the outcome travels as
    // the exit status: 0 as expected, 10 unlocked, 11 wrong error code, 12 another exception, 20
    // obstacle not set up.
    const int status = inChild([&] {
      if (!c.inChildFirst()) {
        return 20;
      }
      ProofV2Source source;
      // The package comes from memory, so the unprivileged child needs no access to a package file
      // and only the output can fail.
      source.containerBytes = crypto::ByteView(sealed.bytes);
      try {
        ProofV2Codec::unlock(key, output, source);
        return 10;
      } catch (const FileSystemError& error) {
        return error.errorCode() == c.errorCode ? 0 : 11;
      } catch (...) {
        return 12;
      }
    });
    // Restored before anything is checked, because the listing and the removal of the directory
    // need the access back whatever the child reported.
    fs::permissions(outDir(), fs::perms::owner_all);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(namesIn(outDir()).empty());
  }
}

// ---------------------------------------------------------------------------
// Version 1 inner envelope

TEST(ProofSealedInnerTest, SplitsMetaAndMedia) {
  const std::string meta =
      R"({"title":"T","description":"D","sender_name":"S","download_name":"x.png",)"
      R"("gps_latitude":"-90.000000","gps_longitude":"180.000000"})";
  // The declared length is passed separately from the text, which lets the malformed cases further
  // down state a length that does not fit.
  const Bytes plain = innerEnvelope(static_cast<std::uint32_t>(meta.size()), meta, "MEDIA");
  // The plaintext is kept in a variable because the decoded media points into it and is read
  // below.
  const ProofSealedInner inner = ProofSealedInner::decode(plain);
  EXPECT_EQ(inner.title, "T");
  EXPECT_EQ(inner.description, "D");
  EXPECT_EQ(inner.senderName, "S");
  EXPECT_EQ(inner.gpsLatitude, "-90.000000");
  EXPECT_EQ(inner.gpsLongitude, "180.000000");
  EXPECT_EQ(Bytes(inner.media.begin(), inner.media.end()), Bytes({'M', 'E', 'D', 'I', 'A'}));
  // The media is a view into the plaintext, not a copy.
  EXPECT_EQ(inner.media.data(), plain.data() + 4 + meta.size());
  EXPECT_EQ(inner.innerMeta["download_name"], "x.png");
}

// The declared length uses up everything after the length field. That is a valid envelope with no
// media, not a truncated one, and a title of the wrong type falls back to empty as in version 2.
TEST(ProofSealedInnerTest, MetaRunningToTheEndLeavesEmptyMedia) {
  const std::string meta = R"({"title":5})";
  const ProofSealedInner inner =
      ProofSealedInner::decode(innerEnvelope(static_cast<std::uint32_t>(meta.size()), meta));
  EXPECT_TRUE(inner.media.empty());
  EXPECT_EQ(inner.title, "");
  EXPECT_EQ(inner.innerMeta["title"], 5);
  EXPECT_EQ(inner.senderName, std::nullopt);
}

TEST(ProofSealedInnerTest, MalformedEnvelopes) {
  struct Case {
    const char* name;
    Bytes plain;
    const char* message;  // null: the JSON reader's own description
  };
  // The first two cases are too short for the 4-byte length field. The length of 4 GiB - 1 guards
  // the bounds check against wrapping: adding 4 in 32 bits would give 3, which is within the 6
  // bytes present. In the last case 0xc3 announces a continuation byte, and 0x28 is not one.
  const Case cases[] = {
      {"empty", {}, expected::kEnvelopeTruncated},
      {"three bytes", {0, 0, 0}, expected::kEnvelopeTruncated},
      {"length past the end", innerEnvelope(10, "{}"), expected::kEnvelopeHeaderTruncated},
      {"length of 4 GiB - 1", innerEnvelope(0xffffffff, "{}"), expected::kEnvelopeHeaderTruncated},
      {"not an object", innerEnvelope(2, "[]"), expected::kInnerMetaNotObject},
      {"zero length: empty text is not JSON", innerEnvelope(0, ""), nullptr},
      {"invalid UTF-8", innerEnvelope(4, "\"\xc3\x28\""), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ProofSealedInner::decode(c.plain);
      ADD_FAILURE() << "decoded";
    } catch (const FormatError& error) {
      if (c.message != nullptr) {
        EXPECT_STREQ(error.message(), c.message);
      } else {
        // The wording belongs to the JSON library, so only its presence is checked, and that it is
        // not the message for a short envelope.
        EXPECT_FALSE(std::string(error.message()).empty());
        EXPECT_STRNE(error.message(), expected::kEnvelopeTruncated);
      }
    }
  }
}

}  // namespace
}  // namespace sigilmark::package
