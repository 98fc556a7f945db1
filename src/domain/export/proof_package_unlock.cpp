// The unlocking half of ProofPackageRestorer.
//
// Both versions are streamed when unlocking to a file. Version 1 seals the
// whole inner envelope (length, inner meta JSON, media) under one GCM tag
// that stands before the ciphertext, so the media is decrypted piece by piece
// straight from the read buffer, and hashed and staged on the pipeline's
// threads; the tag is checked at the end, and only then are the envelope and
// the fingerprint judged, so that a wrong key is always reported as such even
// when its garbage plaintext would have looked malformed earlier. Only a tag
// that does not authenticate (or a payload too short to hold one) is a wrong
// key: any other fault passes on as what it is. Version 2 goes through
// ProofV2Codec.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/cipher_engine_io.h"
#include "core/crypto/pbkdf2_runner_io.h"
#include "core/errors.h"
#include "core/text.h"
#include "domain/export/media_stream.h"
#include "domain/export/proof_attest.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/proof_v2_codec.h"
#include "domain/export/verified_proof_media.h"

namespace sigilmark::package {

namespace {

constexpr std::size_t kV1NonceBytes = 12;
constexpr std::size_t kV1TagBytes = 16;
constexpr std::size_t kEnvelopeLengthBytes = 4;
// Ciphertext decrypted at a time by the streamed version 1 unlock.
constexpr std::size_t kV1PieceBytes = PackageReader::kReadBytes;

// Wipes a derived key however the scope is left.
class KeyWipe {
 public:
  explicit KeyWipe(crypto::Key32& key) : _key(key) {}
  KeyWipe(const KeyWipe&) = delete;
  KeyWipe& operator=(const KeyWipe&) = delete;
  ~KeyWipe() { crypto::wipe(_key); }

 private:
  crypto::Key32& _key;
};

std::uint32_t readUint32Be(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// Reads the header and meta of a package again, applying inspection's limits
// (the file may have changed since it was inspected). The result is the
// container without its payload; `storage` keeps the bytes it was read from.
ProofContainer readContainerHead(PackageReader& reader, std::vector<std::uint8_t>& storage) {
  storage.resize(kHeaderBytes);
  if (!reader.readExact(storage)) {
    throw ProofPackageFormatException("Proof package header is truncated.");
  }
  const std::uint32_t metaLength = readUint32Be(storage.data() + 10);
  if (metaLength > kMaxMetaBytes) {
    throw ProofPackageFormatException("Proof package header is too large.");
  }
  storage.resize(kHeaderBytes + metaLength);
  if (!reader.readExact(std::span<std::uint8_t>(storage).subspan(kHeaderBytes))) {
    throw ProofPackageFormatException("Proof package header is truncated.");
  }
  try {
    return ProofContainer::decode(storage);
  } catch (const FormatError& error) {
    throw ProofPackageFormatException(error.message());
  }
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
  // Reads as large as the file, straight into its buffer.
  PackageReader reader = PackageReader::openFile(path, /*readAhead=*/0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader.remainingHint()));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // Full as sized: grow only when the file did, so that the usual case
      // never holds the package twice while it is copied.
      std::uint8_t probe = 0;
      if (reader.readSome(std::span<std::uint8_t>(&probe, 1)) == 0) {
        break;
      }
      bytes.push_back(probe);
      ++filled;
      bytes.resize(bytes.size() + kV1PieceBytes);
    }
    const std::size_t got = reader.readSome(std::span<std::uint8_t>(bytes).subspan(filled));
    if (got == 0) {
      break;
    }
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

// Where the decrypted inner envelope of a streamed version 1 unlock goes: the
// length prefix and the inner meta stay in memory, the media goes on to the
// pipeline. Nothing is judged here: the plaintext is not authenticated yet.
class EnvelopeSplitter {
 public:
  explicit EnvelopeSplitter(MediaPipeline& media) : _media(media) {}

  void decrypt(crypto::GcmStreamOpener& opener, crypto::ByteView ciphertext) {
    while (!ciphertext.empty()) {
      std::size_t take = 0;
      if (_lengthHave < kEnvelopeLengthBytes) {
        take = std::min(kEnvelopeLengthBytes - _lengthHave, ciphertext.size());
        opener.update(ciphertext.first(take),
                      std::span<std::uint8_t>(_lengthBytes).subspan(_lengthHave, take));
        _lengthHave += take;
        if (_lengthHave == kEnvelopeLengthBytes) {
          _metaLength = readUint32Be(_lengthBytes.data());
        }
      } else if (_metaHave < _metaLength) {
        take = static_cast<std::size_t>(
            std::min<std::uint64_t>(_metaLength - _metaHave, ciphertext.size()));
        // The buffer grows with what arrives, never with what N claims.
        std::span<std::uint8_t> out;
        if (metaTooLarge()) {
          _scratch.resize(take);
          out = _scratch;
        } else {
          _metaBytes.resize(static_cast<std::size_t>(_metaHave) + take);
          out = std::span<std::uint8_t>(_metaBytes).subspan(static_cast<std::size_t>(_metaHave));
        }
        opener.update(ciphertext.first(take), out);
        _metaHave += take;
      } else {
        take = std::min(ciphertext.size(), MediaPipeline::kMaxPieceBytes);
        opener.update(ciphertext.first(take), _media.reserve(take));
        _media.commit(take);
      }
      ciphertext = ciphertext.subspan(take);
    }
  }

  bool lengthComplete() const { return _lengthHave == kEnvelopeLengthBytes; }
  bool metaComplete() const { return _metaHave == _metaLength; }
  bool metaTooLarge() const { return _metaLength > kMaxStreamedInnerMetaBytes; }
  crypto::ByteView metaBytes() const { return _metaBytes; }

 private:
  MediaPipeline& _media;
  std::array<std::uint8_t, kEnvelopeLengthBytes> _lengthBytes{};
  std::size_t _lengthHave = 0;
  std::uint64_t _metaLength = 0;
  std::uint64_t _metaHave = 0;
  std::vector<std::uint8_t> _metaBytes;
  std::vector<std::uint8_t> _scratch;
};

}  // namespace

// ---------------------------------------------------------------------------
// Key derivation

crypto::Bytes ProofPackageRestorer::_decodeBase64(std::string_view text) {
  try {
    return crypto::decodeBase64(text);
  } catch (const FormatError&) {
    throw ProofPackageFormatException("Sigilmarked backup KDF salt is malformed.");
  }
}

crypto::Key32 ProofPackageRestorer::_deriveKey(const ProofContainer& container,
                                               std::string_view key, const Progress& progress) {
  const crypto::Bytes salt = _decodeBase64(container.meta.kdf.saltB64);
  if (container.meta.kdf.iterations < 1) {
    throw ProofPackageFormatException("Sigilmarked backup KDF iteration count must be at least 1.");
  }
  return crypto::derivePbkdf2Key(container.meta.kdf.iterations, key, salt, progress);
}

// ---------------------------------------------------------------------------
// Version 2

ProofV2Unlock ProofPackageRestorer::_unlockV2(std::string_view key,
                                              const ProofPackagePreview& preview,
                                              const MediaSinkOpener& openOutput,
                                              const Progress& progress, DamageProbe* probe) {
  crypto::Key32 derived = _deriveKey(preview.container, key, progress);
  const KeyWipe wipe(derived);

  ProofV2Source source;
  if (preview.path) {
    source.containerPath = *preview.path;
  } else {
    // The bytes as inspected, not a re-encoding: re-encoding would write the
    // meta canonically and so pass a stored meta that is not canonical (and
    // bind its canonical form instead of the stored bytes into the chunks).
    source.containerBytes = preview.containerBytes;
  }
  source.expectedMediaSha256 = preview.fingerprint;
  try {
    return ProofV2Codec::unlockInto(derived, openOutput, source, progress);
  } catch (const ProofV2Exception& error) {
    if (probe != nullptr && error.failure() != ProofV2Failure::password) {
      // Still within the derived key's scope, so the walk needs no second
      // derivation; it maps nothing unless chunk 0 opens.
      try {
        probe->damage = mapV2Damage(derived, source, preview.mime, progress);
      } catch (const CancelledError&) {
        throw;
      } catch (const SigilmarkError&) {
        // The unlock's own failure is the answer; the map is extra.
      }
    }
    switch (error.failure()) {
      case ProofV2Failure::password:
        throw ProofPackagePasswordException();
      case ProofV2Failure::integrity:
        throw ProofPackageIntegrityException();
      case ProofV2Failure::format:
        break;
    }
    throw ProofPackageFormatException(error.message());
  } catch (const FormatError& error) {
    // The meta reader's own sentences ("Proof package meta is missing kdf or
    // media.") reach the user like every other malformed package.
    throw ProofPackageFormatException(error.message());
  }
}

// ---------------------------------------------------------------------------
// Version 1

UnlockedProofPackage ProofPackageRestorer::_unlockV1(std::string_view key,
                                                     const ProofPackagePreview& preview,
                                                     const Progress& progress) const {
  ProofContainer container = preview.container;
  std::vector<std::uint8_t> whole;
  if (container.payload.empty() && preview.path) {
    whole = readWholeFile(*preview.path);
    try {
      container = ProofContainer::decode(whole);
    } catch (const FormatError& error) {
      throw ProofPackageFormatException(error.message());
    }
  }
  crypto::Key32 derived = _deriveKey(container, key, progress);
  const KeyWipe wipe(derived);

  const std::uint64_t total = container.payload.size();
  progress.step(ProgressStage::decrypt, 0, total);
  crypto::Bytes plaintext;
  try {
    plaintext = encryptionHandler.decrypt(container.payload, derived);
  } catch (const crypto::CipherAuthenticationError&) {
    // A wrong key, a damaged payload and one too short to split all look the
    // same. Anything else (out of memory, a failing cipher) is no verdict on
    // the key, as in the streamed unlock.
    throw ProofPackagePasswordException();
  }
  progress.step(ProgressStage::decrypt, total, total);

  ProofSealedInner inner;
  try {
    inner = ProofSealedInner::decode(plaintext);
  } catch (const FormatError& error) {
    throw ProofPackageFormatException(error.message());
  }
  if (text::toLower(crypto::CipherEngine::generateHash(inner.media)) != preview.fingerprint) {
    throw ProofPackageIntegrityException();
  }
  AttestState attest = verifyAttest(inner.innerMeta, preview.record);
  UnlockedProofPackage result;
  result.preview = preview;
  result.media.assign(inner.media.begin(), inner.media.end());
  static_cast<InnerFields&>(result) = std::move(inner);
  result.attest = std::move(attest);
  return result;
}

namespace {

// The payload of a version 1 package, positioned at its nonce, and the
// container read again in front of it.
struct V1Stream {
  std::optional<PackageReader> reader;
  ProofContainer container;
  // Holds the header and meta bytes that `container` views.
  std::vector<std::uint8_t> head;
};

V1Stream openV1Stream(const ProofPackagePreview& preview) {
  V1Stream stream;
  if (preview.path) {
    stream.reader.emplace(PackageReader::openFile(*preview.path));
    stream.container = readContainerHead(*stream.reader, stream.head);
  } else {
    stream.container = preview.container;
    stream.reader.emplace(PackageReader::fromBytes(stream.container.payload));
  }
  return stream;
}

struct V1Seal {
  std::array<std::uint8_t, kV1NonceBytes> nonce{};
  std::array<std::uint8_t, kV1TagBytes> tag{};
};

// A payload too short to hold its nonce and tag cannot be told apart from a
// wrong key.
V1Seal readV1Seal(PackageReader& reader) {
  V1Seal seal;
  if (!reader.readExact(seal.nonce) || !reader.readExact(seal.tag)) {
    throw ProofPackagePasswordException();
  }
  return seal;
}

// Decrypts the rest of the payload into `envelope`, each piece straight from
// the reader's buffer, and returns whether the tag authenticates it all.
bool decryptV1Payload(PackageReader& reader, const crypto::Key32& key, const V1Seal& seal,
                      EnvelopeSplitter& envelope, const Progress& progress) {
  crypto::GcmStreamOpener opener(key, seal.nonce);
  const std::uint64_t total = reader.remainingHint();
  std::uint64_t done = 0;
  progress.step(ProgressStage::decrypt, 0, total);
  for (;;) {
    const crypto::ByteView piece = reader.next(kV1PieceBytes);
    if (piece.empty()) {
      break;
    }
    envelope.decrypt(opener, piece);
    done += piece.size();
    progress.step(ProgressStage::decrypt, done, std::max(done, total));
  }
  return opener.finish(seal.tag);
}

// Judges the authenticated envelope and reads its inner meta.
ProofSealedInner judgeV1Envelope(const EnvelopeSplitter& envelope) {
  if (!envelope.lengthComplete()) {
    throw ProofPackageFormatException("Sigilmarked inner envelope is truncated.");
  }
  if (!envelope.metaComplete()) {
    throw ProofPackageFormatException("Sigilmarked inner envelope header is truncated.");
  }
  if (envelope.metaTooLarge()) {
    throw ProofPackageFormatException("Sigilmarked inner meta is too large.");
  }
  try {
    return ProofSealedInner::decodeMeta(envelope.metaBytes());
  } catch (const FormatError& error) {
    throw ProofPackageFormatException(error.message());
  }
}

}  // namespace

VerifiedProofMedia ProofPackageRestorer::_unlockV1ToSink(const MediaSinkOpener& openOutput,
                                                         std::string_view key,
                                                         const ProofPackagePreview& preview,
                                                         const Progress& progress) {
  V1Stream stream = openV1Stream(preview);
  crypto::Key32 derived = _deriveKey(stream.container, key, progress);
  const KeyWipe wipe(derived);
  const V1Seal seal = readV1Seal(*stream.reader);

  // Faults of the output are reported after the package has been judged, as
  // if the media were written only once verified: a wrong key stays a wrong
  // key on a full disk. Until then the media is still hashed.
  std::exception_ptr outputFailure;
  MediaSink* output = nullptr;
  try {
    output = &openOutput();
  } catch (const FileSystemError&) {
    outputFailure = std::current_exception();
  }
  MediaPipeline pipeline(output, /*gatherInMemory=*/false);
  EnvelopeSplitter envelope(pipeline);
  if (!decryptV1Payload(*stream.reader, derived, seal, envelope, progress)) {
    throw ProofPackagePasswordException();
  }
  ProofSealedInner inner = judgeV1Envelope(envelope);
  const crypto::Digest32 digest = pipeline.finish();
  if (text::toHex(digest) != preview.fingerprint) {
    throw ProofPackageIntegrityException();
  }
  if (outputFailure) {
    std::rethrow_exception(outputFailure);
  }
  if (const std::exception_ptr writeError = pipeline.writeFailure()) {
    std::rethrow_exception(writeError);
  }

  VerifiedProofMedia result;
  result.preview = preview;
  result.downloadName = downloadNameFor(preview.mime, inner.title);
  static_cast<InnerFields&>(result) = std::move(inner);
  return result;
}

// ---------------------------------------------------------------------------
// Public operations

VerifiedProofMedia ProofPackageRestorer::_unlockToSink(const MediaSinkOpener& openOutput,
                                                       std::string_view key,
                                                       const ProofPackagePreview& preview,
                                                       const Progress& progress,
                                                       DamageProbe* probe) {
  if (preview.container.version != 2) {
    try {
      return _unlockV1ToSink(openOutput, key, preview, progress);
    } catch (const ProofPackageIntegrityException&) {
      if (probe != nullptr) {
        probe->damage = oneBlockDamage();
      }
      throw;
    }
  }
  ProofV2Unlock unlocked = _unlockV2(key, preview, openOutput, progress, probe);
  VerifiedProofMedia result;
  result.preview = preview;
  result.downloadName = std::move(unlocked.downloadName);
  static_cast<InnerFields&>(result) = std::move(unlocked);
  return result;
}

VerifiedProofMedia ProofPackageRestorer::unlockToFile(
    const std::string& outputPath, std::string_view key, const ProofPackagePreview& preview,
    const Progress& progress, MediaDurability durability, DamageProbe* probe) const {
  std::optional<StagedMediaFile> staged;
  VerifiedProofMedia result;
  try {
    result = _unlockToSink(
        [&]() -> MediaSink& {
          staged.emplace(outputPath, durability);
          return *staged;
        },
        key, preview, progress, probe);
  } catch (const SigilmarkError&) {
    // A version 2 unlock stops at the first chunk that fails, with every
    // chunk before it written: the staged file then holds exactly the
    // authentic part before the first damage.
    if (probe != nullptr && probe->keepAuthenticAt && staged && probe->damage &&
        !probe->damage->sealedAsOneBlock && probe->damage->authenticPrefixBytes() > 0) {
      try {
        staged->commitAs(*probe->keepAuthenticAt);
        probe->keptAuthentic = true;
      } catch (const SigilmarkError&) {
        // Not kept; the unlock's own failure is still the answer.
      }
    }
    throw;
  }
  staged->commit();
  result.mediaPath = outputPath;
  return result;
}

VerifiedProofMedia ProofPackageRestorer::unlockInto(MediaSink& sink, std::string_view key,
                                                    const ProofPackagePreview& preview,
                                                    const Progress& progress,
                                                    DamageProbe* probe) const {
  return _unlockToSink([&]() -> MediaSink& { return sink; }, key, preview, progress, probe);
}

UnlockedProofPackage ProofPackageRestorer::unlock(std::string_view key,
                                                  const ProofPackagePreview& preview,
                                                  const Progress& progress) const {
  if (preview.container.version != 2) {
    return _unlockV1(key, preview, progress);
  }
  ProofV2Unlock unlocked = _unlockV2(key, preview, {}, progress);
  if (!unlocked.media) {
    throw ProofPackageFormatException("In-memory unlock did not return media bytes.");
  }
  UnlockedProofPackage result;
  result.attest = verifyAttest(unlocked.innerMeta, preview.record);
  result.preview = preview;
  result.media = std::move(*unlocked.media);
  static_cast<InnerFields&>(result) = std::move(unlocked);
  return result;
}

}  // namespace sigilmark::package
