// Playback times of byte ranges of an MP4/MOV/M4A file whose bytes are only
// partly available.
//
// The file's sample tables are read through libavformat's MP4/MOV demuxer,
// over a reader that hands out only the bytes the caller vouches for: a read
// that reaches a missing range fails, so the demuxer never sees a byte that
// was not handed out, and an index that lies (even partly) in a missing
// range gives no timeline at all. Nothing but the container's header and
// index is read: no sample is decoded, no other file or URL is opened (the
// demuxer's references to outside files are refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sigilmark::package {

// Random access to media of which some ranges are missing.
class PartialMedia {
 public:
  virtual ~PartialMedia() = default;
  // The whole media's length.
  virtual std::uint64_t size() const = 0;
  // Copies bytes from `offset` into `out`: at least one byte (at most
  // out.size()), 0 at the end of the media, none when `offset` lies in a
  // missing range. A read never runs on into a missing range.
  virtual std::optional<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// When one sample plays and where its bytes lie.
struct TimedSample {
  std::uint64_t position = 0;
  std::uint32_t size = 0;
  double startSeconds = 0;
  double endSeconds = 0;
};

struct PlaybackSpan {
  double startSeconds = 0;
  double endSeconds = 0;
};

// The samples of every stream of one file, and its length in seconds.
struct MediaTimeline {
  double durationSeconds = 0;
  std::vector<TimedSample> samples;

  // The playback time of the samples whose bytes overlap [start, end), or
  // none when no sample does.
  std::optional<PlaybackSpan> spanOf(std::uint64_t start, std::uint64_t end) const;
};

// True for the MIME types whose files are MP4/MOV/M4A containers.
bool hasSampleTables(std::string_view mime);

// Reads the sample tables of `media`. None when the container cannot be read
// from the bytes available (its index damaged or missing, not an MP4/MOV, no
// sample with a time).
std::optional<MediaTimeline> readMediaTimeline(PartialMedia& media);

}  // namespace sigilmark::package
