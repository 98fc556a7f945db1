// The version 2 stream reader and the unlock behind it.
//
// The first input byte picks a mode:
//  - even: the rest is a package, streamed with a fixed key straight through
//    ProofV2Codec::unlock and, when its iteration count is small, unlocked
//    through the restorer as well, both in memory and from a package file
//    to a media file as the session does;
//  - odd: the rest chooses chunk size, inner meta text, media and damage, and
//    the test package writer seals a version 1 or 2 package from them, so the
//    decoders behind authentication are reached.
//
// Invariants: a failure is one of the documented kinds; a success returns
// media of the declared length whose SHA-256 is the meta's fingerprint; a
// package sealed undamaged from a JSON object unlocks to exactly the media and
// inner meta it was sealed from, and from anything else fails with a format
// sentence; a damaged package never unlocks; unlocking in memory and from a
// file agree on the outcome and the media; an unlock to a file leaves nothing
// behind but the media it returned. The damage walk (mapV2Damage) gives a
// well-formed map (ranges in order, apart, inside the media chunks, adding
// up with the authentic ones) or none, and none for a package that unlocks;
// a sealed package with one byte changed is mapped exactly when that byte
// lies in a media frame, as one range holding just that frame's chunk.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/crypto/sha256.h"
#include "core/errors.h"
#include "core/text.h"
#include "domain/export/media_damage.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/proof/json_reader.h"
#include "fuzz_check.h"
#include "support/package_writer.h"

namespace {

using sigilmark::fuzz::fail;
using sigilmark::fuzz::require;
using sigilmark::package::ProofPackagePreview;
using sigilmark::package::ProofPackageRestorer;
using sigilmark::package::ProofV2Codec;
using sigilmark::package::ProofV2Source;
using sigilmark::package::ProofV2Unlock;
using sigilmark::testing::PackageRecipe;

// Packages whose key derivation is cheap enough to run on every input.
constexpr std::int64_t kMaxFuzzIterations = 16;

const sigilmark::crypto::Key32& fixedKey() {
  static const sigilmark::crypto::Key32 key = [] {
    const PackageRecipe spec;
    sigilmark::crypto::Key32 out{};
    if (PKCS5_PBKDF2_HMAC(spec.key.data(), static_cast<int>(spec.key.size()), spec.salt.data(),
                          static_cast<int>(spec.salt.size()), static_cast<int>(spec.iterations),
                          EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
      fail("PBKDF2 for the fixed key");
    }
    return out;
  }();
  return key;
}

std::string digestHex(std::span<const std::uint8_t> bytes) {
  return sigilmark::text::toHex(sigilmark::crypto::Sha256::digest(bytes));
}

// A private folder under TMPDIR for the whole run, removed with everything in
// it when the process ends normally (libFuzzer and the replay both exit).
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sigilmark-v2-stream-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      fail("a scratch folder can be made under TMPDIR");
    }
    _path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const noexcept { return _path; }

 private:
  std::filesystem::path _path;
};

const std::filesystem::path& scratchDir() {
  static const ScratchDirectory dir;
  return dir.path();
}

std::vector<std::uint8_t> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void requireNoOtherFiles() {
  require(std::filesystem::is_empty(scratchDir()), "a failed unlock leaves no file behind");
}

// What the restorer made of a package: media and inner meta, or a failure.
struct Unlocked {
  bool ok = false;
  bool inspected = false;
  std::vector<std::uint8_t> media;
  sigilmark::proof::Json innerMeta;
  std::string failure;  // "format: <sentence>", "password", "integrity", "type", "argument"
};

void checkAttestShape(const sigilmark::package::AttestState& state) {
  using sigilmark::package::AttestStatus;
  switch (state.status) {
    case AttestStatus::absent:
      require(!state.signer && !state.reason, "absent attestation has no signer or reason");
      break;
    case AttestStatus::valid:
      require(state.signer && !state.reason, "valid attestation has a signer only");
      break;
    case AttestStatus::invalid:
      require(!state.signer && state.reason && !state.reason->empty(),
              "invalid attestation has a reason only");
      break;
  }
}

// Inspects and unlocks `bytes` with the writer's key: in memory, or as the
// session does it, from a package file to a media file.
Unlocked unlockThroughRestorer(std::span<const std::uint8_t> bytes, bool fromFile) {
  const ProofPackageRestorer restorer;
  const std::string key = PackageRecipe().key;
  Unlocked result;
  const std::filesystem::path package = scratchDir() / "package.dvnproof";
  const std::filesystem::path output = scratchDir() / "media.out";
  try {
    ProofPackagePreview preview;
    if (fromFile) {
      std::ofstream(package, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      preview = restorer.inspectFile(package.string());
    } else {
      preview = restorer.inspect(bytes);
    }
    result.inspected = true;
    if (preview.container.meta.kdf.iterations > kMaxFuzzIterations) {
      result.failure = "skipped";
    } else if (fromFile) {
      const auto verified = restorer.unlockToFile(output.string(), key, preview);
      require(verified.mediaPath == output.string(), "media at the path asked for");
      result.media = readWhole(output);
      result.innerMeta = verified.innerMeta;
      verified.deleteMedia();
      result.ok = true;
    } else {
      const auto unlocked = restorer.unlock(key, preview);
      result.media = unlocked.media;
      result.innerMeta = unlocked.innerMeta;
      checkAttestShape(unlocked.attest);
      result.ok = true;
    }
    if (result.ok) {
      require(static_cast<std::int64_t>(result.media.size()) == preview.length,
              "media has the declared length");
      require(digestHex(result.media) == preview.fingerprint, "media matches the fingerprint");
    }
  } catch (const sigilmark::ProofPackageFormatException& error) {
    result.failure = std::string("format: ") + error.what();
  } catch (const sigilmark::ProofPackagePasswordException&) {
    result.failure = "password";
  } catch (const sigilmark::ProofPackageIntegrityException&) {
    result.failure = "integrity";
  } catch (const sigilmark::TypeError&) {
    result.failure = "type";
  } catch (const sigilmark::InvalidArgumentError&) {
    result.failure = "argument";
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("the restorer throws only the documented kinds");
  }
  std::filesystem::remove(package);
  requireNoOtherFiles();
  return result;
}

// Both ways of unlocking judge a package alike and give the same media.
Unlocked unlockBothWays(std::span<const std::uint8_t> bytes) {
  const Unlocked inMemory = unlockThroughRestorer(bytes, false);
  const Unlocked fromFile = unlockThroughRestorer(bytes, true);
  // Inspecting a file stops at the header read with sentences of its own
  // (the container harness holds the two inspections against each other).
  if (!inMemory.inspected || !fromFile.inspected) {
    return inMemory;
  }
  if (inMemory.ok != fromFile.ok || inMemory.failure != fromFile.failure) {
    std::fprintf(stderr, "in memory: %s\nfrom file: %s\n",
                 inMemory.ok ? "unlocked" : inMemory.failure.c_str(),
                 fromFile.ok ? "unlocked" : fromFile.failure.c_str());
    fail("unlocking in memory and from a file agree");
  }
  if (inMemory.ok) {
    require(inMemory.media == fromFile.media, "both ways give the same media");
    require(inMemory.innerMeta == fromFile.innerMeta, "both ways give the same inner meta");
  }
  return inMemory;
}

// Walks `bytes` for damage with the fixed key and checks the map's shape.
std::optional<sigilmark::package::MediaDamage> walkDamage(std::span<const std::uint8_t> bytes) {
  ProofV2Source source;
  source.containerBytes = bytes;
  std::optional<sigilmark::package::MediaDamage> damage;
  try {
    damage = sigilmark::package::mapV2Damage(fixedKey(), source, "video/mp4");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("the damage walk of bytes in memory does not throw");
  }
  if (!damage) {
    return damage;
  }
  require(!damage->sealedAsOneBlock && !damage->ranges.empty(), "a map has ranges");
  std::uint64_t notAuthentic = 0;
  std::uint32_t after = 0;
  for (const auto& range : damage->ranges) {
    require(range.firstChunk > after && range.firstChunk <= range.lastChunk &&
                range.lastChunk <= damage->chunks,
            "ranges are in order, apart, and inside the media chunks");
    require(!range.movedFrom ||
                (range.firstChunk == range.lastChunk && *range.movedFrom != range.firstChunk &&
                 *range.movedFrom >= 1 && *range.movedFrom <= damage->chunks),
            "a moved range is one chunk that belongs elsewhere");
    require(range.mediaStart == (range.firstChunk - 1) * damage->plainChunkBytes &&
                range.mediaStart < range.mediaEnd && range.mediaEnd <= damage->mediaLength,
            "a range's media offsets follow from its chunks");
    notAuthentic += range.lastChunk - range.firstChunk + 1;
    after = range.lastChunk;
  }
  require(damage->authenticChunks + notAuthentic == damage->chunks,
          "every media chunk is authentic or in a range");
  require(!damage->truncatedAt || (*damage->truncatedAt >= damage->ranges.back().mediaStart &&
                                   damage->ranges.back().lastChunk == damage->chunks),
          "a cut package's last range runs to the end");
  return damage;
}

void rawMode(std::span<const std::uint8_t> bytes) {
  ProofV2Source source;
  source.containerBytes = bytes;
  const bool mapped = walkDamage(bytes).has_value();
  try {
    const ProofV2Unlock unlocked = ProofV2Codec::unlock(fixedKey(), std::nullopt, source);
    require(!mapped, "a package that unlocks has no damage");
    require(unlocked.media.has_value(), "an in-memory unlock returns the media");
    require(digestHex(*unlocked.media) == unlocked.mediaSha256, "media hash is reported");
    const auto preview = ProofPackageRestorer().inspect(bytes);
    require(preview.fingerprint == unlocked.mediaSha256, "media matches the meta's fingerprint");
    require(static_cast<std::int64_t>(unlocked.media->size()) == preview.length,
            "media has the declared length");
  } catch (const sigilmark::ProofV2Exception&) {
  } catch (const sigilmark::FormatError&) {
    // The meta reader's own format errors; the restorer turns them into the
    // user's sentence.
  } catch (const sigilmark::TypeError&) {
  } catch (const sigilmark::InvalidArgumentError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("the stream reader throws only the documented kinds");
  }
  (void)unlockBothWays(bytes);
}

void sealedMode(std::uint8_t mode, std::span<const std::uint8_t> rest) {
  if (rest.size() < 6) {
    return;
  }
  PackageRecipe spec;
  spec.version = (mode & 0x02) != 0 ? 1 : 2;
  spec.plainChunkBytes = 1 + rest[0] % 64;
  const std::uint8_t damage = rest[1];
  const std::size_t damageAt = (std::size_t{rest[2]} << 8) | rest[3];
  const std::size_t metaLength =
      std::min<std::size_t>((std::size_t{rest[4]} << 8) | rest[5], rest.size() - 6);
  const auto metaBytes = rest.subspan(6, metaLength);
  const auto media = rest.subspan(6 + metaLength);
  spec.innerMetaText = std::string(metaBytes.begin(), metaBytes.end());

  auto sealed = sigilmark::testing::sealPackage(spec, media);
  // Damage: one byte changed. Version 1 does not authenticate its meta, so
  // there only the payload is damaged.
  bool damaged = false;
  std::optional<std::size_t> damagedAt;
  if (damage != 0 && !sealed.bytes.empty()) {
    const std::size_t from = spec.version == 1 ? sealed.payloadOffset : 0;
    const std::size_t span = sealed.bytes.size() - from;
    if (span > 0) {
      damagedAt = from + damageAt % span;
      sealed.bytes[*damagedAt] ^= damage;
      damaged = true;
    }
  }
  if (spec.version == 2) {
    const auto map = walkDamage(sealed.bytes);
    // The frame the changed byte lies in: 0 for the header, meta and chunk 0.
    // A metadata chunk over its limit never opens, so nothing is mapped.
    std::uint32_t frame = 0;
    const bool metaOpens = metaLength <= sigilmark::package::kMaxMetadataChunkBytes;
    for (std::size_t k = 1; metaOpens && damagedAt && k < sealed.frameOffsets.size(); ++k) {
      if (*damagedAt >= sealed.frameOffsets[k]) {
        frame = static_cast<std::uint32_t>(k);
      }
    }
    require(map.has_value() == (frame != 0), "mapped exactly when a media frame was changed");
    if (map) {
      require(map->ranges.size() == 1 && map->ranges[0].firstChunk == frame &&
                  map->ranges[0].lastChunk == frame && !map->ranges[0].movedFrom &&
                  !map->truncatedAt,
              "one changed byte damages just its own chunk");
    }
  }

  const Unlocked result = unlockBothWays(sealed.bytes);
  if (damaged) {
    require(!result.ok, "a damaged package never unlocks");
    return;
  }
  std::optional<sigilmark::proof::Json> expected;
  try {
    expected = sigilmark::proof::readJson(*spec.innerMetaText);
  } catch (const sigilmark::FormatError&) {
  }
  const bool fitsChunk =
      spec.version == 1 || metaLength <= sigilmark::package::kMaxMetadataChunkBytes;
  if (expected && expected->is_object() && fitsChunk) {
    if (!result.ok) {
      std::fprintf(stderr, "sealed package failed: %s\n", result.failure.c_str());
      fail("a package sealed from an inner meta object unlocks");
    }
    require(std::equal(result.media.begin(), result.media.end(), media.begin(), media.end()),
            "the media is the media sealed");
    require(result.innerMeta == *expected, "the inner meta is the object sealed");
  } else {
    require(!result.ok && result.failure.rfind("format: ", 0) == 0,
            "an inner meta that is not a JSON object is a format failure");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 0x01) == 0) {
    rawMode(rest);
  } else {
    sealedMode(data[0], rest);
  }
  return 0;
}
