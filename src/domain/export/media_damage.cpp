/*
 * Opens the chunks of a version 2 package one by one to find where its media fails to
 * authenticate. The header, the meta and chunk 0 must pass first; from them comes a fixed layout
 * that gives each media frame's offset and length without trusting the frames' own fields. A walk
 * in index order then judges each chunk and merges neighbouring failures into ranges, stopping at
 * the first frame that cannot be read whole. Only after the walk are the finished ranges handed to
 * a second reader, which serves authentic plaintext to the timeline parser so that ranges can get
 * playback times. The layout, key and package reader are shared by reference, so they must outlive
 * these helpers.
 */
#include "domain/export/media_damage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "core/crypto/cipher_engine_io.h"
#include "core/errors.h"
#include "domain/export/media_stream.h"
#include "domain/export/media_timeline.h"
#include "domain/export/proof_container.h"

namespace sigilmark::package {

namespace {

// Progress is reported about once per this many media bytes, as the unlock does.
constexpr std::uint64_t kProgressStepBytes = 4 * 1024 * 1024;

std::uint32_t readUint32Be(const std::uint8_t* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) |
         (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

std::uint64_t readUint64Be(const std::uint8_t* bytes) {
  return (static_cast<std::uint64_t>(readUint32Be(bytes)) << 32) | readUint32Be(bytes + 4);
}

// The index goes big-endian into the last eight bytes and the first four stay zero: index 258
// (0x0102) gives byte 10 = 1 and byte 11 = 2. The index is widened to 64 bits first, because
// shifting a 32-bit value by 32 or more is undefined.
std::array<std::uint8_t, 12> counterNonce(std::uint32_t index) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) {
    nonce[static_cast<std::size_t>(11 - i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(index) >> (8 * i));
  }
  return nonce;
}

// The fixed layout of one package's frames, from its meta.
struct StreamLayout {
  std::uint32_t chunkCount = 0;
  std::uint64_t mediaLength = 0;
  std::uint64_t plainChunkBytes = 0;
  crypto::Digest32 metaHash{};
  // Where the frame of media chunk 1 starts.
  std::uint64_t firstMediaFrame = 0;

  // Needs index >= 1, since chunk 0 carries no media and index - 1 would wrap. With 1000-byte
  // chunks, chunk 3 starts at media byte 2000.
  std::uint64_t mediaOffset(std::uint32_t index) const { return (index - 1) * plainChunkBytes; }
  // Every chunk is full but possibly the last: 2500 media bytes in chunks of 1000 give chunk 3
  // min(1000, 2500 - 2000) = 500. The index must be one whose offset lies within the media, or the
  // subtraction wraps.
  std::uint32_t plainLength(std::uint32_t index) const {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(plainChunkBytes, mediaLength - mediaOffset(index)));
  }
  // Works because each frame before this one is full length. With 32-byte frame heads and
  // 1000-byte chunks, chunk 3 starts 2 * 1032 = 2064 bytes after the first media frame.
  std::uint64_t frameOffset(std::uint32_t index) const {
    return firstMediaFrame + (index - 1) * (kFrameHeadBytes + plainChunkBytes);
  }
  // The media chunk that holds media byte `offset`.
  std::uint32_t chunkAt(std::uint64_t offset) const {
    // Chunk 0 is not media, hence the + 1: with 1000-byte chunks, byte 1999 is in chunk 2 and byte
    // 2000 in chunk 3.
    return static_cast<std::uint32_t>(offset / plainChunkBytes) + 1;
  }
};

// Opens one chunk (ciphertext, nonce, associated data) into `plaintext`;
// false, with `plaintext` wiped, when it does not authenticate.
bool openAt(const crypto::Key32& key, const std::array<std::uint8_t, 12>& nonce,
            const ChunkAad& aad, crypto::ByteView ciphertext, crypto::ByteView tag,
            std::span<std::uint8_t> plaintext) {
  crypto::GcmStreamOpener opener(key, nonce, aad);
  // GCM decrypts before the tag is checked, so what lands in `plaintext` here must not be used
  // until finish() has accepted the tag.
  opener.update(ciphertext, plaintext);
  if (opener.finish(tag)) {
    return true;
  }
  crypto::wipe(plaintext);
  return false;
}

// Binds the chunk to its index, length and media offset as well as to the meta and the chunk
// count, so a chunk sealed for one position does not open with another's data. The index must be a
// media chunk's, 1 or more.
ChunkAad mediaAad(const StreamLayout& layout, std::uint32_t index) {
  return ProofV2Codec::aadFor(layout.chunkCount, index, true, layout.metaHash,
                              layout.plainLength(index), layout.mediaOffset(index));
}

// Reads the header and meta and opens chunk 0: none unless the key is known
// to be right for this very file.
std::optional<StreamLayout> readLayout(PackageReader& reader, const crypto::Key32& key) {
  std::vector<std::uint8_t> head(kHeaderBytes);
  if (reader.readAt(0, head) != head.size()) {
    return std::nullopt;
  }
  // The meta length is a big-endian field at bytes 10 to 13 of the header. It is unauthenticated
  // at this point, so it is bounded before it sizes a buffer.
  const std::uint32_t metaLength = readUint32Be(head.data() + 10);
  if (metaLength > kMaxMetaBytes) {
    return std::nullopt;
  }
  head.resize(kHeaderBytes + metaLength);
  if (reader.readAt(kHeaderBytes, std::span<std::uint8_t>(head).subspan(kHeaderBytes)) !=
      metaLength) {
    return std::nullopt;
  }
  ProofContainer container;
  try {
    container = ProofContainer::decode(head);
    if (container.version != 2 || container.meta.v != 2 || !container.meta.chunking) {
      return std::nullopt;
    }
    container.meta.chunking->validate(container.meta.media.len);
    const std::string canonical = container.meta.toCanonicalJson();
    // The meta is re-encoded and compared with the bytes as stored. The four-iterator form also
    // compares lengths, so one extra or missing byte fails too.
    if (!std::equal(canonical.begin(), canonical.end(), head.begin() + kHeaderBytes, head.end(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
      return std::nullopt;
    }
  } catch (const SigilmarkError&) {
    return std::nullopt;
  }
  const ProofContainerChunking& chunking = *container.meta.chunking;
  // Checked before the cast below, which would otherwise cut a larger count down to a wrong 32-bit
  // one.
  if (chunking.chunks < 1 || chunking.chunks > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  StreamLayout layout;
  layout.chunkCount = static_cast<std::uint32_t>(chunking.chunks);
  layout.mediaLength = static_cast<std::uint64_t>(container.meta.media.len);
  layout.plainChunkBytes = static_cast<std::uint64_t>(chunking.plainChunkBytes);
  // Hashes the meta bytes as read from the package. The digest goes into the associated data of
  // each chunk, so changed meta makes even chunk 0 fail to open.
  layout.metaHash = ProofV2Codec::sha256Bytes(crypto::ByteView(head).subspan(kHeaderBytes));

  // Chunk 0, whose failure means a wrong key: no map is made without it.
  const std::uint64_t metaFrame = kHeaderBytes + metaLength;
  std::array<std::uint8_t, kFrameHeadBytes> frame{};
  if (reader.readAt(metaFrame, frame) != frame.size()) {
    return std::nullopt;
  }
  const std::uint32_t metaChunkLength = readUint32Be(frame.data());
  // A frame head is a 4-byte length, a 12-byte nonce and a 16-byte tag. Chunk 0 must carry the
  // all-zero nonce of index 0, and its length is bounded before the buffers are allocated from it.
  if (metaChunkLength > kMaxMetadataChunkBytes ||
      !std::equal(frame.begin() + 4, frame.begin() + 16, counterNonce(0).begin())) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> ciphertext(metaChunkLength);
  if (reader.readAt(metaFrame + kFrameHeadBytes, ciphertext) != ciphertext.size()) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plaintext(metaChunkLength);
  const ChunkAad aad =
      ProofV2Codec::aadFor(layout.chunkCount, 0, false, layout.metaHash, metaChunkLength, 0);
  if (!openAt(key, counterNonce(0), aad, ciphertext, crypto::ByteView(frame).subspan(16, 16),
              plaintext)) {
    return std::nullopt;
  }
  // Chunk 0 has a length of its own, so the regular spacing of the media frames can only be
  // counted from its end.
  layout.firstMediaFrame = metaFrame + kFrameHeadBytes + metaChunkLength;
  return layout;
}

// How one media chunk fared.
enum class ChunkState : std::uint8_t { authentic, damaged, moved, missing };

// Gathers chunk states into ranges as the walk goes: the first
// kKeptDamageRanges in full, the rest counted with their bytes.
class RangeBuilder {
 public:
  explicit RangeBuilder(const StreamLayout& layout) : _layout(layout) {}

  // Must be called in ascending index order, for authentic chunks too, since they close the open
  // range. Damaged 4 and 5, moved 6 and damaged 7 give three ranges: 4 to 5, 6 alone, and 7.
  // Damaged and missing neighbours share one range.
  void add(std::uint32_t index, ChunkState state, std::optional<std::uint32_t> movedFrom = {}) {
    if (state == ChunkState::authentic) {
      _open = false;
      return;
    }
    if (state != ChunkState::moved && _open && _last + 1 == index) {
      _extend(index);
      return;
    }
    // A moved chunk is a range of its own.
    _last = index;
    _open = state != ChunkState::moved;
    if (_ranges.size() < kKeptDamageRanges) {
      _ranges.push_back(range(index, index, movedFrom));
      _openKept = true;
    } else {
      // Once the kept list is full it stays full, so the omitted ranges are exactly those after
      // the kept ones.
      ++_omittedRanges;
      _omittedBytes += _layout.plainLength(index);
      _openKept = false;
    }
  }

  // Chunks `first` to `last`, all missing.
  void addMissing(std::uint32_t first, std::uint32_t last) {
    // This may extend a damaged range that ends just before `first`, or start a new one. Either
    // way the range is left open, so one step can stretch it to `last` without visiting the chunks
    // between.
    add(first, ChunkState::missing);
    if (last > first) {
      _extend(last);
    }
  }

  // Moves the ranges out, so it is called once, after the last add().
  void takeInto(MediaDamage& damage) {
    damage.ranges = std::move(_ranges);
    damage.omittedRanges = _omittedRanges;
    damage.omittedBytes = _omittedBytes;
  }

 private:
  // Grows the open range up to chunk `last`.
  void _extend(std::uint32_t last) {
    if (_openKept) {
      _ranges.back().lastChunk = last;
      _ranges.back().mediaEnd = end(last);
    } else {
      // Counts only the bytes gained, from the old end to the new. With 1000-byte chunks and 8500
      // media bytes, growing from chunk 7 to chunk 9 adds 8500 - 7000 = 1500.
      _omittedBytes += end(last) - end(_last);
    }
    _last = last;
  }
  std::uint64_t end(std::uint32_t index) const {
    return _layout.mediaOffset(index) + _layout.plainLength(index);
  }
  DamageRange range(std::uint32_t first, std::uint32_t last,
                    std::optional<std::uint32_t> movedFrom) const {
    DamageRange range;
    range.firstChunk = first;
    range.lastChunk = last;
    range.mediaStart = _layout.mediaOffset(first);
    range.mediaEnd = end(last);
    range.movedFrom = movedFrom;
    return range;
  }

  const StreamLayout& _layout;
  std::vector<DamageRange> _ranges;
  std::uint64_t _omittedRanges = 0;
  std::uint64_t _omittedBytes = 0;
  // The last chunk of the newest range, whether it may grow, and whether it
  // is kept.
  std::uint32_t _last = 0;
  bool _open = false;
  bool _openKept = false;
};

// One media frame read where the layout puts it, and opened.
class ChunkOpener {
 public:
  ChunkOpener(PackageReader& reader, const crypto::Key32& key, const StreamLayout& layout)
      : _reader(reader),
        _key(key),
        _layout(layout),
        _frame(kFrameHeadBytes +
               std::min<std::uint64_t>(layout.plainChunkBytes, kMaxChunkCiphertextBytes)),
        _plain(_frame.size() - kFrameHeadBytes) {}
  ChunkOpener(const ChunkOpener&) = delete;
  ChunkOpener& operator=(const ChunkOpener&) = delete;
  ~ChunkOpener() { crypto::wipe(_plain); }

  // How chunk `index` fares at its own position (and, when it does not
  // authenticate there, at the position its nonce names).
  ChunkState judge(std::uint32_t index, std::optional<std::uint32_t>& movedFrom) {
    const std::uint32_t length = _layout.plainLength(index);
    const std::size_t frameBytes = kFrameHeadBytes + length;
    const std::uint64_t offset = _layout.frameOffset(index);
    const std::span<std::uint8_t> frame = std::span<std::uint8_t>(_frame).first(frameBytes);
    // A short read means the package ends within or before this frame, as the offset comes from
    // the layout alone.
    if (_reader.readAt(offset, frame) != frameBytes) {
      return ChunkState::missing;
    }
    const crypto::ByteView ciphertext = crypto::ByteView(frame).subspan(kFrameHeadBytes);
    const crypto::ByteView tag = crypto::ByteView(frame).subspan(16, 16);
    const std::span<std::uint8_t> plaintext = std::span<std::uint8_t>(_plain).first(length);
    // A length or nonce field that does not match this position is damage of
    // its own; the frame after it is still where the layout puts it.
    const std::uint32_t lengthField = readUint32Be(frame.data());
    const bool nonceZeroPrefix = readUint32Be(frame.data() + 4) == 0;
    const std::uint64_t nonceIndex = readUint64Be(frame.data() + 8);
    if (lengthField == length && nonceZeroPrefix && nonceIndex == index &&
        openAt(_key, counterNonce(index), mediaAad(_layout, index), ciphertext, tag, plaintext)) {
      return ChunkState::authentic;
    }
    // A chunk carries the nonce of the position it was sealed for; a moved
    // one opens there, and nowhere else.
    if (nonceZeroPrefix && nonceIndex != index && nonceIndex >= 1 &&
        nonceIndex < _layout.chunkCount) {
      const auto home = static_cast<std::uint32_t>(nonceIndex);
      // The bytes were read with this position's length, so only a home of equal length can match.
      // A full chunk put in the place of a shorter last one is therefore reported as damaged, not
      // moved.
      if (_layout.plainLength(home) == length &&
          openAt(_key, counterNonce(home), mediaAad(_layout, home), ciphertext, tag, plaintext)) {
        movedFrom = home;
        return ChunkState::moved;
      }
    }
    return ChunkState::damaged;
  }

 private:
  PackageReader& _reader;
  const crypto::Key32& _key;
  const StreamLayout& _layout;
  // Declared before `_plain`, whose size is computed from this buffer's in the constructor.
  std::vector<std::uint8_t> _frame;
  std::vector<std::uint8_t> _plain;
};

// The media as the authentic chunks give it; the damaged ranges are missing.
class AuthenticMedia : public PartialMedia {
 public:
  AuthenticMedia(PackageReader& reader, const crypto::Key32& key, const StreamLayout& layout,
                 const std::vector<DamageRange>& ranges)
      : _reader(reader),
        _key(key),
        _layout(layout),
        _ranges(ranges),
        _frame(kFrameHeadBytes + layout.plainChunkBytes),
        _plain(layout.plainChunkBytes) {}
  AuthenticMedia(const AuthenticMedia&) = delete;
  AuthenticMedia& operator=(const AuthenticMedia&) = delete;
  ~AuthenticMedia() override { crypto::wipe(_plain); }

  std::uint64_t size() const override { return _layout.mediaLength; }

  // Returns 0 at the end of the media and none where the chunk is not authentic. A read stops at
  // its chunk's end, so callers must expect fewer bytes: with 1000-byte chunks, asking for 100 at
  // offset 1990 gives 10.
  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= _layout.mediaLength || out.empty()) {
      return 0;
    }
    const std::uint32_t index = _layout.chunkAt(offset);
    if (!_load(index)) {
      return std::nullopt;
    }
    const std::uint64_t within = offset - _layout.mediaOffset(index);
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(out.size(), _layout.plainLength(index) - within));
    std::copy_n(_plain.begin() + static_cast<std::ptrdiff_t>(within), count, out.begin());
    return count;
  }

 private:
  // Relies on the ranges being sorted and disjoint: the only candidate is the last one starting at
  // or before `index`. With ranges 3 to 5 and 9, index 4 is found in the first, while 7 lies past
  // its end. Omitted ranges are not in this list; their chunks are refused when _load() tries to
  // open them.
  bool _damaged(std::uint32_t index) const {
    const auto after = std::upper_bound(
        _ranges.begin(), _ranges.end(), index,
        [](std::uint32_t k, const DamageRange& range) { return k < range.firstChunk; });
    return after != _ranges.begin() && std::prev(after)->lastChunk >= index;
  }

  // Opens chunk `index` into the buffer, unless it is damaged or no longer
  // authenticates (the file changed since the walk).
  bool _load(std::uint32_t index) {
    if (_loaded == index) {
      return true;
    }
    // Cleared before the buffer can be overwritten, so a failed load never leaves an index naming
    // wiped plaintext. Zero can mean "nothing loaded" because media chunks start at 1.
    _loaded = 0;
    if (_damaged(index)) {
      return false;
    }
    const std::uint32_t length = _layout.plainLength(index);
    const std::span<std::uint8_t> frame =
        std::span<std::uint8_t>(_frame).first(kFrameHeadBytes + length);
    if (_reader.readAt(_layout.frameOffset(index), frame) != frame.size()) {
      return false;
    }
    if (!openAt(_key, counterNonce(index), mediaAad(_layout, index),
                crypto::ByteView(frame).subspan(kFrameHeadBytes),
                crypto::ByteView(frame).subspan(16, 16),
                std::span<std::uint8_t>(_plain).first(length))) {
      return false;
    }
    _loaded = index;
    return true;
  }

  PackageReader& _reader;
  const crypto::Key32& _key;
  const StreamLayout& _layout;
  const std::vector<DamageRange>& _ranges;
  std::vector<std::uint8_t> _frame;
  std::vector<std::uint8_t> _plain;
  std::uint32_t _loaded = 0;
};

// The ranges must be final and in order here, because the reader looks chunks up in them. Without
// a timeline the damage stays as it was, and a range without a span merely keeps its times unset.
void addTimes(MediaDamage& damage, PackageReader& reader, const crypto::Key32& key,
              const StreamLayout& layout) {
  AuthenticMedia media(reader, key, layout, damage.ranges);
  const std::optional<MediaTimeline> timeline = readMediaTimeline(media);
  if (!timeline) {
    return;
  }
  damage.durationSeconds = timeline->durationSeconds;
  for (DamageRange& range : damage.ranges) {
    if (const std::optional<PlaybackSpan> span =
            timeline->spanOf(range.mediaStart, range.mediaEnd)) {
      range.secondsStart = span->startSeconds;
      range.secondsEnd = span->endSeconds;
    }
  }
}

}  // namespace

std::uint64_t MediaDamage::authenticBytes() const {
  std::uint64_t damaged = omittedBytes;
  for (const DamageRange& range : ranges) {
    damaged += range.mediaEnd - range.mediaStart;
  }
  // The min() keeps the unsigned subtraction from wrapping, so the result is never below 0.
  return mediaLength - std::min(mediaLength, damaged);
}

std::uint32_t MediaDamage::authenticPrefixChunks() const {
  // The front range is the earliest, because the first ones found are those kept. If it starts at
  // chunk 4, chunks 1 to 3 are the prefix.
  return ranges.empty() ? chunks : ranges.front().firstChunk - 1;
}

std::uint64_t MediaDamage::authenticPrefixBytes() const {
  return ranges.empty() ? mediaLength : ranges.front().mediaStart;
}

MediaDamage oneBlockDamage() {
  MediaDamage damage;
  damage.sealedAsOneBlock = true;
  return damage;
}

std::optional<MediaDamage> mapV2Damage(const crypto::Key32& key, const ProofV2Source& source,
                                       std::string_view mime, const Progress& progress) {
  // True when both are given or neither is: exactly one source is required.
  if (source.containerBytes.has_value() == source.containerPath.has_value()) {
    throw InvalidArgumentError("Pass container bytes or a container path.");
  }
  // The reads made here are positional (readAt), which bypass the reader's buffer, so reading
  // ahead would gain nothing.
  PackageReader reader = source.containerPath
                             ? PackageReader::openFile(*source.containerPath, /*readAhead=*/0)
                             : PackageReader::fromBytes(*source.containerBytes);
  const std::optional<StreamLayout> layout = readLayout(reader, key);
  // A count below 2 means there is only chunk 0 and so no media to map.
  if (!layout || layout->chunkCount < 2) {
    return std::nullopt;
  }

  MediaDamage damage;
  damage.chunks = layout->chunkCount - 1;
  damage.mediaLength = layout->mediaLength;
  damage.plainChunkBytes = layout->plainChunkBytes;
  RangeBuilder ranges(*layout);
  ChunkOpener opener(reader, key, *layout);
  const std::uint64_t total = layout->mediaLength;
  std::uint64_t reported = 0;
  progress.step(ProgressStage::verify, 0, total);
  for (std::uint32_t index = 1; index < layout->chunkCount; ++index) {
    std::optional<std::uint32_t> movedFrom;
    const ChunkState state = opener.judge(index, movedFrom);
    if (state == ChunkState::missing) {
      // The package ends inside this frame or before it: everything from
      // here on is missing, without reading further.
      damage.truncatedAt = layout->mediaOffset(index);
      ranges.addMissing(index, layout->chunkCount - 1);
      break;
    }
    if (state == ChunkState::authentic) {
      ++damage.authenticChunks;
    }
    ranges.add(index, state, movedFrom);
    const std::uint64_t done = layout->mediaOffset(index) + layout->plainLength(index);
    // With 1 MiB chunks this reports after every fourth one, and once more at the end of the
    // media. Chunks in between still check for cancellation.
    if (done - reported >= kProgressStepBytes || done == total) {
      reported = done;
      progress.step(ProgressStage::verify, done, total);
    } else {
      progress.throwIfCancelled();
    }
  }
  // Must come before the test below, since `damage.ranges` stays empty until the builder hands its
  // ranges over.
  ranges.takeInto(damage);
  if (damage.ranges.empty()) {
    return std::nullopt;
  }
  damage.timed = hasSampleTables(mime);
  if (damage.timed) {
    addTimes(damage, reader, key, *layout);
  }
  return damage;
}

}  // namespace sigilmark::package
