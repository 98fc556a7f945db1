#include "domain/export/proof_v2_codec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "core/crypto/cipher_engine_io.h"
#include "core/crypto/sha256.h"
#include "core/errors.h"
#include "core/text.h"
#include "domain/capture/device_gps_reading.h"
#include "domain/export/media_stream.h"
#include "domain/export/proof_container.h"

namespace sigilmark::package {

namespace {

constexpr std::size_t kEnvelopeLengthBytes = 4;
constexpr std::uint16_t kStreamVersion = 2;
// Progress is reported about once per this many media bytes; cancellation is
// polled at every chunk.
constexpr std::uint64_t kProgressStepBytes = 1024 * 1024;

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

std::optional<std::string> stringMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// The fields both envelope kinds read the same way: values as stored, the
// GPS pair only through DeviceGpsReading.
struct CommonInnerFields {
  std::string title;
  std::string description;
  std::optional<std::string> gpsLatitude;
  std::optional<std::string> gpsLongitude;
  std::optional<std::string> senderName;
};

CommonInnerFields readCommonInnerFields(const Json& object) {
  CommonInnerFields fields;
  const auto reading = capture::DeviceGpsReading::tryParse(stringMember(object, "gps_latitude"),
                                                           stringMember(object, "gps_longitude"));
  if (reading) {
    fields.gpsLatitude = reading->latitude;
    fields.gpsLongitude = reading->longitude;
  }
  fields.title = stringMember(object, "title").value_or("");
  fields.description = stringMember(object, "description").value_or("");
  fields.senderName = stringMember(object, "sender_name");
  return fields;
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

void removeExisting(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    throw FileSystemError("Could not remove " + path + ": " + std::strerror(error) + ".", path,
                          error);
  }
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
  CommonInnerFields fields = readCommonInnerFields(object);
  ProofSealedInner inner;
  inner.title = std::move(fields.title);
  inner.description = std::move(fields.description);
  inner.gpsLatitude = std::move(fields.gpsLatitude);
  inner.gpsLongitude = std::move(fields.gpsLongitude);
  inner.senderName = std::move(fields.senderName);
  inner.innerMeta = std::move(object);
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
  CommonInnerFields fields = readCommonInnerFields(object);
  InnerMeta inner;
  inner.title = std::move(fields.title);
  inner.description = std::move(fields.description);
  inner.downloadName =
      stringMember(object, "download_name").value_or(std::string(kDefaultDownloadName));
  inner.gpsLatitude = std::move(fields.gpsLatitude);
  inner.gpsLongitude = std::move(fields.gpsLongitude);
  inner.senderName = std::move(fields.senderName);
  inner.innerMeta = std::move(object);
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

ProofV2Unlock ProofV2Codec::unlock(const crypto::Key32& key,
                                   const std::optional<std::string>& outputPath,
                                   const ProofV2Source& source, const Progress& progress) {
  if (source.containerBytes.has_value() == source.containerPath.has_value()) {
    throw InvalidArgumentError("Pass container bytes or a container path.");
  }
  PackageReader reader = source.containerPath ? PackageReader::openFile(*source.containerPath)
                                              : PackageReader::fromBytes(*source.containerBytes);
  const StreamHeader header = readStreamHeader(reader);
  const ProofContainerMeta& meta = header.meta;
  const ProofContainerChunking& chunking = *meta.chunking;

  const std::string canonical = meta.toCanonicalJson();
  if (!std::equal(canonical.begin(), canonical.end(), header.metaBytes.begin(),
                  header.metaBytes.end(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    failFormat("Proof package meta is not canonical.");
  }
  const crypto::Digest32 metaHash = sha256Bytes(header.metaBytes);

  // validate() has tied the count to the media length and chunk size. The
  // associated data carries indexes and the count as 32-bit values, so a
  // count beyond that cannot describe a package that was ever sealed.
  if (chunking.chunks > std::numeric_limits<std::uint32_t>::max()) {
    failFormat("Chunk count does not match the media length.");
  }
  const auto chunkCount = static_cast<std::uint32_t>(chunking.chunks);
  const std::int64_t mediaLength = meta.media.len;
  const std::int64_t plainChunkBytes = chunking.plainChunkBytes;

  std::optional<StagedMediaFile> staged;
  if (outputPath) {
    removeExisting(*outputPath);
    staged.emplace(*outputPath);
  }
  MediaPipeline pipeline(staged ? &*staged : nullptr, /*gatherInMemory=*/!staged);

  std::optional<InnerMeta> inner;
  const auto total = static_cast<std::uint64_t>(mediaLength);
  std::uint64_t done = 0;
  std::uint64_t reported = 0;
  try {
    progress.step(ProgressStage::decrypt, 0, total);
    std::array<std::uint8_t, kFrameHeadBytes> frameHead{};
    std::vector<std::uint8_t> ciphertext;
    std::vector<std::uint8_t> metadataPlain;
    for (std::uint32_t k = 0; k < chunkCount; ++k) {
      if (!reader.readExact(frameHead)) {
        failFormat("Proof package is truncated.");
      }
      const std::uint32_t cipherLength = readUint32Be(frameHead.data());
      if (cipherLength > kMaxChunkCiphertextBytes) {
        failFormat("Chunk ciphertext is larger than the v2 maximum.");
      }
      ciphertext.resize(cipherLength);
      if (!reader.readExact(ciphertext)) {
        failFormat("Proof package is truncated.");
      }
      const crypto::ByteView nonce(frameHead.data() + 4, 12);
      const crypto::ByteView tag(frameHead.data() + 16, 16);
      if (readUint32Be(nonce.data()) != 0 || readUint64Be(nonce.data() + 4) != k) {
        failFormat("Chunk nonce does not match the v2 counter.");
      }

      const bool mediaChunk = k > 0;
      std::uint32_t plainLength = cipherLength;
      std::uint64_t plainOffset = 0;
      if (mediaChunk) {
        const std::int64_t offset = static_cast<std::int64_t>(k - 1) * plainChunkBytes;
        const std::int64_t remaining = mediaLength - offset;
        if (remaining < 1) {
          failFormat("Chunk index is past the end of the media.");
        }
        plainLength = static_cast<std::uint32_t>(std::min(plainChunkBytes, remaining));
        plainOffset = static_cast<std::uint64_t>(offset);
        if (cipherLength != plainLength) {
          failFormat("Chunk length does not match the declared media span.");
        }
      } else if (cipherLength > kMaxMetadataChunkBytes) {
        failFormat("Sigilmarked metadata chunk exceeds the v2 limit.");
      }

      std::span<std::uint8_t> plaintext;
      if (mediaChunk) {
        plaintext = pipeline.reserve(cipherLength);
      } else {
        metadataPlain.resize(cipherLength);
        plaintext = metadataPlain;
      }
      try {
        const ChunkAad aad = aadFor(chunkCount, k, mediaChunk, metaHash, plainLength, plainOffset);
        crypto::CipherEngine::openChunkInto(aad, ciphertext, key, tag, nonce, plaintext);
      } catch (const SigilmarkError&) {
        // Only chunk 0 tells a wrong key: it is the first thing the key opens.
        if (mediaChunk) {
          fail(ProofV2Failure::integrity, "A media chunk failed authentication.");
        }
        fail(ProofV2Failure::password, "The password did not unlock this package.");
      }

      if (!mediaChunk) {
        inner = _decodeInnerMeta(metadataPlain);
        continue;
      }
      pipeline.commit(cipherLength);
      if (const std::exception_ptr writeError = pipeline.writeFailure()) {
        std::rethrow_exception(writeError);
      }
      done += cipherLength;
      if (done - reported >= kProgressStepBytes || done == total) {
        reported = done;
        progress.step(ProgressStage::decrypt, done, total);
      } else {
        progress.throwIfCancelled();
      }
    }
    if (!inner) {
      failFormat("Chunk count does not match the media length.");
    }
    if (reader.hasMore()) {
      failFormat("Proof package has trailing bytes after the last chunk.");
    }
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
  if (mediaSha256 != text::toLower(text::trim(meta.media.sha256)) ||
      (source.expectedMediaSha256 && mediaSha256 != *source.expectedMediaSha256)) {
    fail(ProofV2Failure::integrity,
         "The unlocked media does not match the fingerprint in this package.");
  }
  if (staged) {
    staged->commit();
  }

  ProofV2Unlock result;
  result.title = std::move(inner->title);
  result.description = std::move(inner->description);
  result.downloadName = std::move(inner->downloadName);
  if (!staged) {
    result.media = pipeline.takeMedia();
  }
  result.gpsLatitude = std::move(inner->gpsLatitude);
  result.gpsLongitude = std::move(inner->gpsLongitude);
  result.senderName = std::move(inner->senderName);
  result.innerMeta = std::move(inner->innerMeta);
  result.mediaSha256 = std::move(mediaSha256);
  return result;
}

}  // namespace sigilmark::package
