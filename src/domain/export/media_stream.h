// Building blocks of the streamed unlocks, shared by both package versions.
//
// - PackageReader reads a package front to back, from its file or from bytes
//   in memory, and tells a short read (a truncated package) apart from a
//   failing one (FileSystemError). A file is opened once, without blocking,
//   and only a regular file is read; everything is read through that one
//   descriptor, in large sequential reads. next() hands out the bytes where
//   they already lie, so ciphertext is decrypted straight from the buffer it
//   was read into; ensure() reads a whole frame into that buffer before any
//   of it is handed out, so that a frame is judged only once it is all there.
// - MediaSink is where an unlock writes its media, in order; an unlock hands
//   it nothing before that piece authenticated, but a sink may still hold
//   part of the media when the unlock fails, and its owner then discards it.
//   DescriptorWriter appends to an open file for a sink, handing durable
//   output to write-back as it piles up so that the final sync is short.
// - StagedMediaFile is the output of an unlock to a path: it is written to an unnamed
//   file in the output's directory (a private named one, mode 0600, where the
//   file system has no unnamed files) and appears at the output path only
//   through commit(). Until then, destroying it discards the staged bytes, so
//   no failure path leaves partial or unverified media behind, and a process
//   killed mid-unlock leaves none either (unless the named fallback was used).
//   Durable output is synced before it appears; temporary output (media that
//   is shown and deleted) is not.
// - MediaPipeline takes media that the caller has decrypted and hashes and
//   writes it on two helper threads, so that reading and opening the next
//   piece overlap hashing and writing the previous ones; SHA-256 is then the
//   only stage that runs in series over the whole media. It holds a few fixed
//   buffers and never more, whatever the size of the media.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/crypto/bytes.h"
#include "core/crypto/sha256.h"
#include "core/page_buffer.h"

namespace sigilmark::package {

// Whether staged media must reach the disk before it appears at its path.
enum class MediaDurability : std::uint8_t {
  // Media that is shown and deleted again: never synced.
  temporary,
  // A copy the user keeps: synced before it appears, and its directory after.
  durable,
};

// Where a streamed unlock writes verified media, piece after piece.
class MediaSink {
 public:
  virtual ~MediaSink() = default;
  // Appends `bytes`. Throws FileSystemError (ENOSPC, EFBIG, EIO...).
  virtual void write(crypto::ByteView bytes) = 0;
};

// Opens the sink an unlock writes to, once the unlock reaches its media: a
// package found malformed before then never touches the output. Throws
// FileSystemError when the output cannot be made.
using MediaSinkOpener = std::function<MediaSink&()>;

// Appends to a file open for writing (not owned), named `path` in errors.
//
// Durable output is pushed towards the disk while it is written, so that the
// sync that makes it durable at the end has only the last few MiB left: each
// write hands what has piled up to write-back, and once kSyncBytes more have
// been written a helper thread syncs the file (fdatasync) in the background.
// The disk's flush costs time in proportion to what it has not flushed yet,
// so the final sync then waits for the tail alone instead of for the whole
// file. The descriptor must stay open until finish() or the destructor.
class DescriptorWriter {
 public:
  DescriptorWriter(int fd, std::string path, MediaDurability durability);
  DescriptorWriter(const DescriptorWriter&) = delete;
  DescriptorWriter& operator=(const DescriptorWriter&) = delete;
  // Stops the background sync (waiting for one that is under way).
  ~DescriptorWriter();

  // Writes all of `bytes`. Throws FileSystemError ("Could not write <path>:
  // ..."), also for an error that a background sync met.
  void write(crypto::ByteView bytes);
  // Counts `bytes` that reached the file other than through write() (a
  // copy_file_range into the same descriptor, at its end) and pushes them
  // towards the disk as write() does. Throws as write() does for an error
  // that a background sync met.
  void countWritten(std::uint64_t bytes);

  // Stops the background sync and returns the errno of the first one that
  // failed, or 0. Call it before the final sync: an error that a sync has
  // reported once is not reported again to a later sync of the same open
  // file, so this is the only place it shows.
  [[nodiscard]] int finish() noexcept;

  // How much written data is handed to write-back at a time (durable only).
  static constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;
  // How much more must be written before the next background sync.
  static constexpr std::uint64_t kSyncBytes = 64 * 1024 * 1024;

 private:
  class Flusher;

  // Hands what write() or countWritten() added on to write-back and the
  // background sync (durable output only).
  void _pushOn();

  int _fd;
  std::string _path;
  MediaDurability _durability;
  std::uint64_t _written = 0;
  std::uint64_t _flushedUpTo = 0;
  std::unique_ptr<Flusher> _flusher;
};

class PackageReader {
 public:
  // Bytes asked of the file in one read while streaming.
  static constexpr std::size_t kReadBytes = 4 * 1024 * 1024;

  // Opens the package file for reading: without blocking (a FIFO with no
  // writer cannot hold the caller), and only when it is a regular file.
  // `readAhead` is how much one read of the file may fetch beyond what was
  // asked: kReadBytes for streaming, 0 to read exactly what is asked. Throws
  // FileSystemError ("Could not open X: it is not a regular file." for
  // anything else, with EISDIR for a directory and EINVAL otherwise).
  static PackageReader openFile(const std::string& path, std::size_t readAhead = kReadBytes);
  // Reads from `bytes`, which the caller keeps alive while the reader is used.
  static PackageReader fromBytes(crypto::ByteView bytes);

  PackageReader(PackageReader&& other) noexcept;
  PackageReader& operator=(PackageReader&&) = delete;
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;
  ~PackageReader();

  // Fills `out` completely. Returns false when the package ends first (the
  // contents of `out` are then unspecified). Throws FileSystemError.
  [[nodiscard]] bool readExact(std::span<std::uint8_t> out);
  // Reads up to out.size() bytes; 0 only at the end. Throws FileSystemError.
  std::size_t readSome(std::span<std::uint8_t> out);
  // The next bytes of the package, at most `limit` of them, without copying:
  // a view valid until the reader is used again. Empty only at the end (or
  // when `limit` is 0). Throws FileSystemError.
  crypto::ByteView next(std::size_t limit);
  // Reads until the next `count` bytes are held, handing none of them out:
  // false when the package ends first. next() then hands them out from
  // where they were read (from a file in up to two views: the buffer is a
  // ring, so nothing is moved to make room). `count` may be at most the
  // buffer's size (kReadBytes when streaming, 64 KiB when reading exactly
  // what is asked); larger is InvalidArgumentError. Throws FileSystemError.
  [[nodiscard]] bool ensure(std::size_t count);
  // True when at least one more byte follows. Throws FileSystemError.
  bool hasMore();
  // Fills as much of `out` as the package holds from `offset` on, without
  // moving the position next() reads from; fewer bytes only at the end.
  // Throws FileSystemError.
  std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out);
  // Bytes from the current position to the end as the package was sized when
  // opened; for progress figures only (a file may change while it is read).
  std::uint64_t remainingHint() const;

 private:
  PackageReader() = default;
  std::size_t _bufferBytes() const noexcept;
  std::size_t _readFile(std::span<std::uint8_t> out);
  // Reads once into the free part of the buffer (all of it when reading
  // ahead, else at most `wanted` bytes); returns what arrived, 0 at the end.
  std::size_t _fill(std::size_t wanted);

  int _fd = -1;
  std::string _path;
  crypto::ByteView _bytes;
  std::uint64_t _position = 0;
  std::uint64_t _size = 0;
  std::size_t _readAhead = 0;
  // A ring: `_buffered` bytes from `_bufferBegin` on, wrapping at its end.
  PageBuffer _buffer;
  std::size_t _bufferBegin = 0;
  std::size_t _buffered = 0;
};

class StagedMediaFile : public MediaSink {
 public:
  // How the staged bytes are held until commit().
  enum class Staging : std::uint8_t {
    // An unnamed file (O_TMPFILE), or a named one where the file system
    // refuses unnamed files.
    unnamedFirst,
    // Always a named file of our own, removed on every failure path.
    named,
  };

  // Creates the staging file beside `finalPath`. Throws FileSystemError (for
  // instance when the directory is not writable or does not exist).
  StagedMediaFile(std::string finalPath, MediaDurability durability,
                  Staging staging = Staging::unnamedFirst);
  StagedMediaFile(const StagedMediaFile&) = delete;
  StagedMediaFile& operator=(const StagedMediaFile&) = delete;
  // Discards the staged bytes unless they were committed.
  ~StagedMediaFile() override;

  // Appends `bytes`. Throws FileSystemError (ENOSPC, EFBIG, EIO...).
  void write(crypto::ByteView bytes) override;
  // Makes the staged file appear at the final path, replacing any file
  // there; durable output is synced first. Throws FileSystemError; the
  // staged bytes are then discarded and the final path is left as it was.
  void commit();
  // The same, at `otherPath` in the same folder instead of the final path
  // (the authentic part that a failed unlock kept). Throws as commit() does,
  // and InvalidArgumentError for a path in another folder.
  void commitAs(const std::string& otherPath);

  // True when the bytes are staged in an unnamed file.
  bool unnamed() const noexcept { return _stagingPath.empty(); }

 private:
  void _openNamed();
  void _commit();
  void _linkUnnamed();
  void _discard() noexcept;

  std::string _finalPath;
  std::string _directory;
  MediaDurability _durability;
  // Empty while the bytes are in an unnamed file.
  std::string _stagingPath;
  int _fd = -1;
  bool _committed = false;
  std::optional<DescriptorWriter> _writer;
};

class MediaPipeline {
 public:
  // Largest piece reserve() hands out.
  static constexpr std::size_t kMaxPieceBytes = 1024 * 1024;
  // Bytes one buffer holds, and how many buffers circulate. Small buffers
  // stay in the CPU's cache from decryption through hashing and writing, and
  // an unlock touches few fresh pages before its first byte is out: with
  // 4 MiB buffers a 1 GiB unlock took about 5 % longer, and a 64 MiB one
  // about 50 % longer, than with these.
  static constexpr std::size_t kSlotBytes = kMaxPieceBytes;
  static constexpr std::size_t kSlots = 6;

  // Writes to `output` when it is given; otherwise gathers the media in
  // memory when `gatherInMemory` is set, or only hashes it.
  MediaPipeline(MediaSink* output, bool gatherInMemory);
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;
  // Stops the helper threads, abandoning whatever is still queued.
  ~MediaPipeline();

  // Room for `bytes` (at most kMaxPieceBytes) contiguous bytes, to be filled
  // and then handed on with commit(). Blocks while every buffer is in use.
  // Throws InvalidArgumentError for a larger piece.
  std::span<std::uint8_t> reserve(std::size_t bytes);
  // Hands on the first `bytes` of the span that reserve() returned. Only
  // media that may be hashed and written goes through here.
  void commit(std::size_t bytes);

  // The first write failure so far, or null. Writing stops at the first
  // failure; hashing goes on.
  std::exception_ptr writeFailure();
  // Hands on what was committed, waits until all of it is hashed and written
  // (or writing failed), then returns the first write failure, or null. Used
  // before reporting a failure of a later piece, so that failures are
  // reported in stream order.
  std::exception_ptr settle();
  // Hands on the rest, waits for the helpers and returns the SHA-256 of
  // everything committed. Does not throw for write failures: see writeFailure().
  crypto::Digest32 finish();
  // The gathered media (in-memory mode), after finish().
  crypto::Bytes takeMedia() { return std::move(_media); }

 private:
  void _publishLocked();
  // One helper's loop: runs `work` on each published buffer in turn,
  // counting them in `done`, and keeps its first failure in `failure`.
  void _serve(std::uint64_t& done, std::exception_ptr& failure,
              const std::function<void(crypto::ByteView)>& work);
  void _hashLoop();
  void _writeLoop();

  MediaSink* _output;
  bool _gather;
  std::uint8_t* _slot(std::size_t index) const { return _slots.data() + index * kSlotBytes; }

  PageBuffer _slots;
  std::vector<std::size_t> _slotLengths;
  std::size_t _fill = 0;
  bool _haveSlot = false;

  std::mutex _mutex;
  std::condition_variable _changed;
  std::uint64_t _published = 0;
  std::uint64_t _hashed = 0;
  std::uint64_t _written = 0;
  bool _closing = false;
  bool _stopping = false;
  std::exception_ptr _writeError;
  std::exception_ptr _hashError;
  // Used by the hashing thread only, and by finish() once it has ended.
  crypto::Sha256 _sha;
  crypto::Bytes _media;

  std::thread _hasher;
  std::thread _writer;
};

}  // namespace sigilmark::package
