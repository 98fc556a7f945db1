/*
 * Turns the header and index of partly available media into a list of samples, each tying a byte
 * range to a playing time, so that a byte range can be answered with the stretch of playback it
 * affects. readMediaTimeline() lets libavformat's mov demuxer read through callbacks over the
 * caller's PartialMedia, then addStream() converts each stream's index entries to seconds. No
 * packets are requested and nothing is decoded. spanOf() later works on the collected samples
 * alone, without the media or the library.
 */
#include "domain/export/media_timeline.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string>

#include "core/text.h"
#include "domain/export/libav_api.h"

namespace sigilmark::package {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// Compared with a trimmed, lower-cased type, so entries here must be lower case. A type with
// parameters after it does not match.
constexpr std::array<std::string_view, 6> kSampleTableMimes{
    "video/mp4", "video/quicktime", "video/x-m4v", "audio/mp4", "audio/x-m4a", "audio/aac",
};

// The reader libavformat reads through: the position it is at, over the
// caller's partial media.
struct IoState {
  PartialMedia* media = nullptr;
  // Advances by the bytes actually read, or is set by a seek. It may lie past the end of the
  // media.
  std::uint64_t position = 0;
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* state = static_cast<IoState*>(opaque);
  if (size <= 0) {
    return 0;
  }
  std::optional<std::size_t> got;
  try {
    got = state->media->read(state->position,
                             std::span<std::uint8_t>(buffer, static_cast<std::size_t>(size)));
  } catch (...) {
    // A read fault is a missing range to the demuxer; nothing may unwind
    // through C code.
    return AVERROR(EIO);
  }
  // No value means the bytes cannot be had and becomes an I/O error, while a count of zero means
  // the end. Mixing them up would make a gap look like a shorter file.
  if (!got) {
    return AVERROR(EIO);
  }
  if (*got == 0) {
    return AVERROR_EOF;
  }
  state->position += *got;
  return static_cast<int>(*got);
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  auto* state = static_cast<IoState*>(opaque);
  const auto size = static_cast<std::int64_t>(
      std::min<std::uint64_t>(state->media->size(), std::numeric_limits<std::int64_t>::max()));
  std::int64_t target = 0;
  switch (whence & ~AVSEEK_FORCE) {
    // A size query answers without moving the position.
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      target = offset;
      break;
    case SEEK_CUR:
      target = static_cast<std::int64_t>(state->position) + offset;
      break;
    case SEEK_END:
      target = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (target < 0) {
    return AVERROR(EINVAL);
  }
  state->position = static_cast<std::uint64_t>(target);
  return target;
}

// The demuxer may follow references to other files (data references, chapter
// tracks); a package's media stands alone, so none is opened.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// Owns what one reading of the header allocates, whichever way it ends.
class Demuxer {
 public:
  // The I/O context keeps a pointer to _state, so this object must stay where it is, and `media`
  // and `api` must outlive it.
  Demuxer(const AvApi& api, PartialMedia& media) : _api(api), _state{&media, 0} {}
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  // The context goes before the I/O it reads through. The buffer is released through _io->buffer
  // because libavformat may have replaced the one allocated in open(). Each step copes with an
  // open() that stopped early.
  ~Demuxer() {
    if (_opened) {
      _api.closeInput(&_context);
    } else if (_context != nullptr) {
      _api.freeContext(_context);
    }
    if (_io != nullptr) {
      _api.freep(&_io->buffer);
      _api.freeIo(&_io);
    }
    _api.dictFree(&_options);
  }

  // Reads the container's header and index. False when it cannot.
  bool open() {
    auto* buffer = static_cast<unsigned char*>(_api.malloc(kIoBufferBytes));
    if (buffer == nullptr) {
      return false;
    }
    // From here on the buffer belongs to _io; only when this call fails must it be freed directly.
    _io = _api.allocIo(buffer, kIoBufferBytes, 0, &_state, readPacket, nullptr, seekTo);
    if (_io == nullptr) {
      _api.free(buffer);
      return false;
    }
    _context = _api.allocContext();
    if (_context == nullptr) {
      return false;
    }
    _context->pb = _io;
    _context->flags |= AVFMT_FLAG_CUSTOM_IO;
    _context->io_open = refuseOpen;
    _api.dictSet(&_options, "enable_drefs", "0", 0);
    _api.dictSet(&_options, "use_absolute_path", "0", 0);
    const AVInputFormat* format = _api.findInputFormat("mov");
    if (format == nullptr) {
      return false;
    }
    // On failure avformat_open_input frees the context (not our I/O).
    if (_api.openInput(&_context, nullptr, format, &_options) < 0) {
      _context = nullptr;
      return false;
    }
    _opened = true;
    return true;
  }

  AVFormatContext* context() const { return _context; }

 private:
  const AvApi& _api;
  IoState _state;
  AVIOContext* _io = nullptr;
  AVFormatContext* _context = nullptr;
  AVDictionary* _options = nullptr;
  bool _opened = false;
};

// For example, timestamp 45000 in a base of 1/90000 is 0.5 seconds.
double seconds(std::int64_t timestamp, AVRational base) {
  return static_cast<double>(timestamp) * av_q2d(base);
}

// Appends the samples of one stream, each lasting until the next one starts
// (the last until the stream's end).
void addStream(const AvApi& api, AVStream* stream, double fileDuration,
               std::vector<TimedSample>& out) {
  const int count = api.indexCount(stream);
  if (count <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) {
    return;
  }
  std::vector<const AVIndexEntry*> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = api.indexEntry(stream, i);
    if (entry != nullptr && entry->pos >= 0 && entry->size > 0) {
      entries.push_back(entry);
    }
  }
  // Each end is taken from the next entry's start, so time order is required. Entries with equal
  // timestamps keep their index order, and all but the last of them get zero length.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const AVIndexEntry* a, const AVIndexEntry* b) { return a->timestamp < b->timestamp; });
  // The file's duration stands in when the stream states none of its own. Otherwise, start 500 and
  // duration 2000 in a base of 1/1000 end the stream at 2.5 seconds.
  double streamEnd = fileDuration;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    streamEnd = seconds(start + stream->duration, stream->time_base);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TimedSample sample;
    sample.position = static_cast<std::uint64_t>(entries[i]->pos);
    sample.size = static_cast<std::uint32_t>(entries[i]->size);
    sample.startSeconds = std::max(0.0, seconds(entries[i]->timestamp, stream->time_base));
    const double next =
        i + 1 < entries.size() ? seconds(entries[i + 1]->timestamp, stream->time_base) : streamEnd;
    // Keeps the end from falling before the start, as when the stream's stated end precedes its
    // last sample.
    sample.endSeconds = std::max(sample.startSeconds, next);
    out.push_back(sample);
  }
}

}  // namespace

bool hasSampleTables(std::string_view mime) {
  const std::string lowered = text::toLower(text::trim(mime));
  return std::find(kSampleTableMimes.begin(), kSampleTableMimes.end(), lowered) !=
         kSampleTableMimes.end();
}

// The range is half-open: a sample at position 100 of size 50 overlaps 149 to 150, but not 150 to
// 160. Samples are grouped by stream rather than sorted by position, so all are checked. The
// result is one span covering every hit, including any gaps between them; no hit gives no value.
std::optional<PlaybackSpan> MediaTimeline::spanOf(std::uint64_t start, std::uint64_t end) const {
  std::optional<PlaybackSpan> span;
  for (const TimedSample& sample : samples) {
    if (sample.position >= end || sample.position + sample.size <= start) {
      continue;
    }
    if (!span) {
      span = PlaybackSpan{sample.startSeconds, sample.endSeconds};
    } else {
      span->startSeconds = std::min(span->startSeconds, sample.startSeconds);
      span->endSeconds = std::max(span->endSeconds, sample.endSeconds);
    }
  }
  if (span) {
    // The inner maximum keeps the span from ending before it starts when the duration is the
    // smaller value.
    span->endSeconds = std::min(span->endSeconds, std::max(durationSeconds, span->startSeconds));
  }
  return span;
}

std::optional<MediaTimeline> readMediaTimeline(PartialMedia& media) {
  const AvApi* api = avFormatApi();
  if (api == nullptr) {
    return std::nullopt;
  }
  Demuxer demuxer(*api, media);
  if (!demuxer.open()) {
    return std::nullopt;
  }
  AVFormatContext* context = demuxer.context();
  MediaTimeline timeline;
  double duration = 0;
  // The container's duration counts in AV_TIME_BASE units, so 2500000 becomes 2.5 seconds. It
  // stays 0 when unknown.
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    duration = static_cast<double>(context->duration) / AV_TIME_BASE;
  }
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    addStream(*api, context->streams[i], duration, timeline.samples);
  }
  if (timeline.samples.empty()) {
    return std::nullopt;
  }
  // Raises the duration to the latest sample end, so a missing or short container duration does
  // not cut spans off in spanOf().
  for (const TimedSample& sample : timeline.samples) {
    duration = std::max(duration, sample.endSeconds);
  }
  timeline.durationSeconds = duration;
  return timeline;
}

}  // namespace sigilmark::package
