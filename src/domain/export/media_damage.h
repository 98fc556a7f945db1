// Where a damaged package breaks: the damage map of a version 2 package whose
// media does not all authenticate.
//
// `mapV2Damage` walks the whole chunk stream once, after an unlock failed on
// it, with the key that unlock derived. Frames are found where the meta puts
// them (every media frame is 32 + P bytes, the last one shorter), not where
// the length fields say, so a damaged length or nonce field marks its own
// chunk damaged and the walk goes on. Each media chunk is opened with the
// nonce and associated data of its position; one that does not open there
// gets one more trial, at the position its own nonce names: a chunk that
// opens there was moved, which tells an edit from noise. Nothing of a chunk
// that does not authenticate is kept or parsed; the plaintext of the chunks
// that do is dropped too (the walk holds one chunk at a time).
//
// For MP4/MOV/M4A media the playback time of each damaged range is read from
// the container's sample tables (media_timeline.h), through a reader that
// hands out authentic chunks only: the damaged and missing ranges are missing
// to it. Where the index itself is damaged the times are none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/progress.h"
#include "core/crypto/bytes.h"
#include "domain/export/proof_v2_codec.h"

namespace sigilmark::package {

// One run of media chunks that does not authenticate at its own position.
struct DamageRange {
  // Chunk indexes as the stream counts them (1 to C - 1), inclusive.
  std::uint32_t firstChunk = 0;
  std::uint32_t lastChunk = 0;
  // Media byte offsets, end exclusive.
  std::uint64_t mediaStart = 0;
  std::uint64_t mediaEnd = 0;
  // Playback time of the range, when the media's index tells it.
  std::optional<double> secondsStart;
  std::optional<double> secondsEnd;
  // For a single chunk that authenticates at another position: that index.
  std::optional<std::uint32_t> movedFrom;

  bool operator==(const DamageRange&) const = default;
};

// What is known of where a package's media is damaged.
struct MediaDamage {
  // Version 1 seals the media as one block: nothing below is known.
  bool sealedAsOneBlock = false;
  // Media chunks (C - 1), and those that authenticate at their own position.
  std::uint32_t chunks = 0;
  std::uint32_t authenticChunks = 0;
  std::uint64_t mediaLength = 0;
  std::uint64_t plainChunkBytes = 0;
  // Media offset of the first chunk that is missing or cut short.
  std::optional<std::uint64_t> truncatedAt;
  // The runs of media chunks that do not authenticate, in order: the first
  // kKeptDamageRanges of them. A hostile package can alternate damaged and
  // authentic chunks of a few bytes each, so the rest are only counted.
  std::vector<DamageRange> ranges;
  // The runs after those kept, and the media bytes they cover.
  std::uint64_t omittedRanges = 0;
  std::uint64_t omittedBytes = 0;
  // Whether the media has sample tables to take times from (MP4/MOV/M4A),
  // and its length in seconds when they could be read.
  bool timed = false;
  std::optional<double> durationSeconds;

  // Every run of media chunks that does not authenticate, kept or not.
  std::uint64_t rangeCount() const { return ranges.size() + omittedRanges; }
  // The media bytes that authenticate at their own position.
  std::uint64_t authenticBytes() const;
  // The media chunks before the first damaged one, and their bytes.
  std::uint32_t authenticPrefixChunks() const;
  std::uint64_t authenticPrefixBytes() const;

  bool operator==(const MediaDamage&) const = default;
};

// How many damaged ranges a map keeps (see MediaDamage::ranges).
inline constexpr std::size_t kKeptDamageRanges = 10'000;

// The damage of version 1 media.
MediaDamage oneBlockDamage();

// Walks the version 2 package of `source` with `key` (see above). None when
// the package's header or meta cannot be read, its meta is not canonical,
// chunk 0 does not open with `key`, or every media chunk authenticates.
// Reports (ProgressStage::verify, media bytes walked, media length) and stops
// with CancelledError; FileSystemError passes on.
std::optional<MediaDamage> mapV2Damage(const crypto::Key32& key, const ProofV2Source& source,
                                       std::string_view mime, const Progress& progress = {});

}  // namespace sigilmark::package
