#include "domain/export/proof_v2_codec.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/crypto/cipher_engine_io.h"
#include "core/crypto/sha256.h"
#include "core/errors.h"
#include "core/text.h"
#include "domain/export/media_stream.h"
#include "domain/export/proof_container.h"

namespace sigilmark::package {

namespace {

constexpr std::size_t kEnvelopeLengthBytes = 4;
constexpr std::uint16_t kStreamVersion = 2;
// Progress is reported about once per this many media bytes, as often as a
// version 1 unlock reports it (once per read); cancellation is polled at
// every chunk. Each report wakes the thread that shows it: once per 1 MiB
// chunk, that was a thousand wake-ups per GiB.
constexpr std::uint64_t kProgressStepBytes = 4 * 1024 * 1024;

std::uint32_t readUint32Be(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

std::uint64_t readUint64Be(const std::uint8_t* bytes) {
  return (static_cast<std::uint64_t>(readUint32Be(bytes)) << 32) | readUint32Be(bytes + 4);
}

void putUint32Be(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

void putUint64Be(std::uint8_t* out, std::uint64_t value) {
  putUint32Be(out, static_cast<std::uint32_t>(value >> 32));
  putUint32Be(out + 4, static_cast<std::uint32_t>(value));
}

std::string_view asText(crypto::ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[noreturn]] void fail(ProofV2Failure failure, const char* message) {
  throw ProofV2Exception(failure, message);
}

[[noreturn]] void failFormat(const char* message) {
  fail(ProofV2Failure::format, message);
}

// The header and meta of a version 2 package as read from the stream.
struct StreamHeader {
  ProofContainerMeta meta;
  std::vector<std::uint8_t> metaBytes;
};

StreamHeader readStreamHeader(PackageReader& reader) {
  std::array<std::uint8_t, kHeaderBytes> head{};
  if (!reader.readExact(head)) {
    failFormat("Proof package is truncated.");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), head.begin())) {
    failFormat("Not a Derravon proof package (missing DVNPROOF header).");
  }
  const auto version = static_cast<std::uint16_t>((head[8] << 8) | head[9]);
  const std::uint32_t metaLength = readUint32Be(head.data() + 10);
  // The same cap as inspection, applied again because the file is read anew
  // and may have changed: never allocate more than 8 MiB for a meta.
  if (metaLength > kMaxMetaBytes) {
    failFormat("Proof package header is too large.");
  }
  StreamHeader header;
  header.metaBytes.resize(metaLength);
  if (!reader.readExact(header.metaBytes)) {
    failFormat("Proof package is truncated.");
  }
  Json object;
  try {
    object = proof::readJson(asText(header.metaBytes));
  } catch (const FormatError&) {
    failFormat("Proof package meta is not JSON.");
  }
  if (!object.is_object()) {
    failFormat("Proof package meta is not an object.");
  }
  header.meta = ProofContainerMeta::fromJson(object);
  if (version != kStreamVersion || header.meta.v != kStreamVersion || !header.meta.chunking) {
    failFormat("Proof package version does not match its meta.");
  }
  try {
    header.meta.chunking->validate(header.meta.media.len);
  } catch (const FormatError& error) {
    throw ProofV2Exception(ProofV2Failure::format, error.message());
  }
  return header;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inner metadata

ProofSealedInner ProofSealedInner::decode(crypto::ByteView plaintext) {
  if (plaintext.size() < kEnvelopeLengthBytes) {
    throw FormatError("Sigilmarked inner envelope is truncated.");
  }
  const std::uint64_t metaLength = readUint32Be(plaintext.data());
  if (metaLength + kEnvelopeLengthBytes > plaintext.size()) {
    throw FormatError("Sigilmarked inner envelope header is truncated.");
  }
  const auto metaEnd = static_cast<std::size_t>(kEnvelopeLengthBytes + metaLength);
  ProofSealedInner inner =
      decodeMeta(plaintext.subspan(kEnvelopeLengthBytes, metaEnd - kEnvelopeLengthBytes));
  inner.media = plaintext.subspan(metaEnd);
  return inner;
}

ProofSealedInner ProofSealedInner::decodeMeta(crypto::ByteView innerMetaJson) {
  Json object = proof::readJson(asText(innerMetaJson));
  if (!object.is_object()) {
    throw FormatError("Sigilmarked inner meta is not an object.");
  }
  ProofSealedInner inner;
  static_cast<InnerFields&>(inner) = InnerFields::read(std::move(object));
  return inner;
}

ProofV2Codec::InnerMeta ProofV2Codec::_decodeInnerMeta(crypto::ByteView plaintext) {
  Json object;
  try {
    object = proof::readJson(asText(plaintext));
  } catch (const FormatError&) {
    failFormat("Sigilmarked metadata is not JSON.");
  }
  if (!object.is_object()) {
    failFormat("Sigilmarked metadata is not an object.");
  }
  InnerMeta inner;
  inner.downloadName =
      innerText(object, "download_name").value_or(std::string(kDefaultDownloadName));
  static_cast<InnerFields&>(inner) = InnerFields::read(std::move(object));
  return inner;
}

// ---------------------------------------------------------------------------
// Chunk associated data

ChunkAad ProofV2Codec::aadFor(std::uint32_t chunkCount, std::uint32_t chunkIndex, bool mediaChunk,
                              crypto::ByteView metaSha256, std::uint32_t plainLength,
                              std::uint64_t plainOffset) {
  if (metaSha256.size() != 32) {
    throw InvalidArgumentError("meta SHA-256 must be 32 bytes.", "metaSha256",
                               std::to_string(metaSha256.size()));
  }
  ChunkAad aad{};
  std::copy(kMagic.begin(), kMagic.end(), aad.begin());
  aad[8] = 0;
  aad[9] = kStreamVersion;
  putUint32Be(aad.data() + 10, chunkIndex);
  putUint32Be(aad.data() + 14, chunkCount);
  aad[18] = mediaChunk ? 1 : 0;
  putUint64Be(aad.data() + 19, plainOffset);
  putUint32Be(aad.data() + 27, plainLength);
  std::copy(metaSha256.begin(), metaSha256.end(), aad.begin() + 31);
  return aad;
}

crypto::Digest32 ProofV2Codec::sha256Bytes(crypto::ByteView bytes) {
  return crypto::Sha256::digest(bytes);
}

// ---------------------------------------------------------------------------
// The stream

namespace {

// A frame's head: L, nonce and tag.
struct FrameHead {
  std::uint32_t cipherLength = 0;
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 16> tag{};
};

// Where a chunk's plaintext lies in the media.
struct ChunkSpan {
  std::uint32_t length = 0;
  std::uint64_t offset = 0;
};

// Everything fixed for the frames of one package.
struct StreamPlan {
  std::uint32_t chunkCount = 0;
  std::int64_t mediaLength = 0;
  std::int64_t plainChunkBytes = 0;
  crypto::Digest32 metaHash{};
};

void checkCanonical(const StreamHeader& header) {
  const std::string canonical = header.meta.toCanonicalJson();
  if (!std::equal(canonical.begin(), canonical.end(), header.metaBytes.begin(),
                  header.metaBytes.end(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    failFormat("Proof package meta is not canonical.");
  }
}

StreamPlan planStream(const StreamHeader& header) {
  const ProofContainerChunking& chunking = *header.meta.chunking;
  // validate() has tied the count to the media length and chunk size. The
  // associated data carries indexes and the count as 32-bit values, so a
  // count beyond that cannot describe a package that was ever sealed.
  if (chunking.chunks < 1 || chunking.chunks > std::numeric_limits<std::uint32_t>::max()) {
    failFormat("Chunk count does not match the media length.");
  }
  StreamPlan plan;
  plan.chunkCount = static_cast<std::uint32_t>(chunking.chunks);
  plan.mediaLength = header.meta.media.len;
  plan.plainChunkBytes = chunking.plainChunkBytes;
  plan.metaHash = ProofV2Codec::sha256Bytes(header.metaBytes);
  return plan;
}

// Reads a frame: its head, then, once its length is within the bound, its
// whole ciphertext into the reader's buffer, where it stays to be opened.
// Only a frame that is all there is judged: a package cut inside a frame
// reads as truncated whatever that frame's head says.
FrameHead readFrame(PackageReader& reader) {
  std::array<std::uint8_t, kFrameHeadBytes> bytes{};
  if (!reader.readExact(bytes)) {
    failFormat("Proof package is truncated.");
  }
  FrameHead head;
  head.cipherLength = readUint32Be(bytes.data());
  // Before anything is read for the ciphertext: a damaged length never makes
  // the reader fetch or hold more than one frame.
  if (head.cipherLength > kMaxChunkCiphertextBytes) {
    failFormat("Chunk ciphertext is larger than the v2 maximum.");
  }
  if (!reader.ensure(head.cipherLength)) {
    failFormat("Proof package is truncated.");
  }
  std::copy_n(bytes.begin() + 4, head.nonce.size(), head.nonce.begin());
  std::copy_n(bytes.begin() + 16, head.tag.size(), head.tag.begin());
  return head;
}

// The nonce is four zero bytes and then the chunk index: a frame out of
// place is a format fault, found before its ciphertext is opened.
void checkNonce(const FrameHead& head, std::uint32_t index) {
  if (readUint32Be(head.nonce.data()) != 0 || readUint64Be(head.nonce.data() + 4) != index) {
    failFormat("Chunk nonce does not match the v2 counter.");
  }
}

ChunkSpan checkMediaSpan(const FrameHead& head, std::uint32_t index, const StreamPlan& plan) {
  const std::int64_t offset = static_cast<std::int64_t>(index - 1) * plan.plainChunkBytes;
  const std::int64_t remaining = plan.mediaLength - offset;
  if (remaining < 1) {
    failFormat("Chunk index is past the end of the media.");
  }
  ChunkSpan span;
  span.length = static_cast<std::uint32_t>(std::min(plan.plainChunkBytes, remaining));
  span.offset = static_cast<std::uint64_t>(offset);
  if (head.cipherLength != span.length) {
    failFormat("Chunk length does not match the declared media span.");
  }
  return span;
}

// Opens the frame's ciphertext, which readFrame() left in the reader, into
// `plaintext` (as long as the ciphertext), decrypting each piece straight
// from where the reader holds it. Returns false, with `plaintext` wiped,
// when the chunk does not authenticate; a fault of the cipher itself passes
// on as what it is, no verdict on the key.
bool openChunk(PackageReader& reader, const FrameHead& head, const ChunkAad& aad,
               const crypto::Key32& key, std::span<std::uint8_t> plaintext) {
  bool opened = false;
  try {
    crypto::GcmStreamOpener opener(key, head.nonce, aad);
    std::size_t done = 0;
    while (done < plaintext.size()) {
      const crypto::ByteView piece = reader.next(plaintext.size() - done);
      if (piece.empty()) {
        // Not after readFrame(), which holds the whole ciphertext; a guard
        // against looping for ever should that ever change.
        failFormat("Proof package is truncated.");
      }
      opener.update(piece, plaintext.subspan(done, piece.size()));
      done += piece.size();
    }
    opened = opener.finish(head.tag);
  } catch (...) {
    crypto::wipe(plaintext);
    throw;
  }
  if (!opened) {
    crypto::wipe(plaintext);
  }
  return opened;
}

void checkTrailingData(PackageReader& reader) {
  if (reader.hasMore()) {
    failFormat("Proof package has trailing bytes after the last chunk.");
  }
}

// Opens chunk 0 and returns the inner meta JSON it holds.
std::vector<std::uint8_t> openMetadataChunk(PackageReader& reader, const crypto::Key32& key,
                                            const StreamPlan& plan) {
  const FrameHead head = readFrame(reader);
  checkNonce(head, 0);
  if (head.cipherLength > kMaxMetadataChunkBytes) {
    failFormat("Sigilmarked metadata chunk exceeds the v2 limit.");
  }
  const ChunkAad aad =
      ProofV2Codec::aadFor(plan.chunkCount, 0, false, plan.metaHash, head.cipherLength, 0);
  std::vector<std::uint8_t> plaintext(head.cipherLength);
  // Chunk 0 is the first thing the key opens: only here is a failure a wrong key.
  if (!openChunk(reader, head, aad, key, plaintext)) {
    fail(ProofV2Failure::password, "The password did not unlock this package.");
  }
  return plaintext;
}

void openMediaChunk(PackageReader& reader, const crypto::Key32& key, const StreamPlan& plan,
                    std::uint32_t index, MediaPipeline& pipeline) {
  const FrameHead head = readFrame(reader);
  checkNonce(head, index);
  const ChunkSpan span = checkMediaSpan(head, index, plan);
  const ChunkAad aad =
      ProofV2Codec::aadFor(plan.chunkCount, index, true, plan.metaHash, span.length, span.offset);
  // Opened straight into the pipeline's buffer, and handed on only once it
  // authenticated.
  const std::span<std::uint8_t> plaintext = pipeline.reserve(span.length);
  if (!openChunk(reader, head, aad, key, plaintext)) {
    fail(ProofV2Failure::integrity, "A media chunk failed authentication.");
  }
  pipeline.commit(span.length);
  if (const std::exception_ptr writeError = pipeline.writeFailure()) {
    std::rethrow_exception(writeError);
  }
}

}  // namespace

ProofV2Unlock ProofV2Codec::unlock(const crypto::Key32& key,
                                   const std::optional<std::string>& outputPath,
                                   const ProofV2Source& source, const Progress& progress,
                                   MediaDurability durability) {
  if (!outputPath) {
    return unlockInto(key, {}, source, progress);
  }
  std::optional<StagedMediaFile> staged;
  ProofV2Unlock result = unlockInto(
      key,
      [&]() -> MediaSink& {
        staged.emplace(*outputPath, durability);
        return *staged;
      },
      source, progress);
  staged->commit();
  return result;
}

ProofV2Unlock ProofV2Codec::unlockInto(const crypto::Key32& key, const MediaSinkOpener& openOutput,
                                       const ProofV2Source& source, const Progress& progress) {
  if (source.containerBytes.has_value() == source.containerPath.has_value()) {
    throw InvalidArgumentError("Pass container bytes or a container path.");
  }
  PackageReader reader = source.containerPath ? PackageReader::openFile(*source.containerPath)
                                              : PackageReader::fromBytes(*source.containerBytes);
  const StreamHeader header = readStreamHeader(reader);
  checkCanonical(header);
  const StreamPlan plan = planStream(header);

  MediaSink* output = openOutput ? &openOutput() : nullptr;
  MediaPipeline pipeline(output, /*gatherInMemory=*/output == nullptr);

  std::optional<InnerMeta> inner;
  const auto total = static_cast<std::uint64_t>(plan.mediaLength);
  try {
    progress.step(ProgressStage::decrypt, 0, total);
    inner = _decodeInnerMeta(openMetadataChunk(reader, key, plan));
    std::uint64_t done = 0;
    std::uint64_t reported = 0;
    for (std::uint32_t index = 1; index < plan.chunkCount; ++index) {
      openMediaChunk(reader, key, plan, index, pipeline);
      done =
          std::min<std::uint64_t>(total, done + static_cast<std::uint64_t>(plan.plainChunkBytes));
      if (done - reported >= kProgressStepBytes || done == total) {
        reported = done;
        progress.step(ProgressStage::decrypt, done, total);
      } else {
        progress.throwIfCancelled();
      }
    }
    checkTrailingData(reader);
  } catch (...) {
    // Report failures in stream order: a write of an earlier chunk that
    // failed comes before whatever went wrong with a later one.
    if (const std::exception_ptr writeError = pipeline.settle()) {
      std::rethrow_exception(writeError);
    }
    throw;
  }

  const crypto::Digest32 digest = pipeline.finish();
  if (const std::exception_ptr writeError = pipeline.writeFailure()) {
    std::rethrow_exception(writeError);
  }
  std::string mediaSha256 = text::toHex(digest);
  if (mediaSha256 != text::toLower(text::trim(header.meta.media.sha256)) ||
      (source.expectedMediaSha256 && mediaSha256 != *source.expectedMediaSha256)) {
    fail(ProofV2Failure::integrity,
         "The unlocked media does not match the fingerprint in this package.");
  }
  ProofV2Unlock result;
  static_cast<InnerFields&>(result) = std::move(*inner);
  result.downloadName = std::move(inner->downloadName);
  if (output == nullptr) {
    result.media = pipeline.takeMedia();
  }
  result.mediaSha256 = std::move(mediaSha256);
  return result;
}

}  // namespace sigilmark::package
