// Building blocks of the streamed unlocks, shared by both package versions.
//
// - PackageReader reads a package front to back, from its file or from bytes
//   in memory, and tells a short read (a truncated package) apart from a
//   failing one (FileSystemError).
// - StagedMediaFile is the output of an unlock: it is written under a name of
//   its own (created exclusively, mode 0600, in the output's directory) and
//   appears at the output path only through commit(), after fsync. Until
//   then, destroying it removes the staged file, so no failure path leaves
//   partial or unverified media behind.
// - MediaPipeline takes media that the caller has decrypted and hashes and
//   writes it on two helper threads, so that opening the next piece overlaps
//   hashing and writing the previous one. It holds a few fixed buffers and
//   never more, whatever the size of the media.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/bytes.h"
#include "core/crypto/sha256.h"

namespace sigilmark::package {

class PackageReader {
 public:
  // Opens the package file for reading. Throws FileSystemError.
  static PackageReader openFile(const std::string& path);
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
  // True when at least one more byte follows. Throws FileSystemError.
  bool hasMore();
  // Bytes from the current position to the end as the package was sized when
  // opened; for progress figures only (a file may change while it is read).
  std::uint64_t remainingHint() const;

 private:
  PackageReader() = default;
  std::size_t _readFile(std::span<std::uint8_t> out);

  // Small reads (frame heads, small chunks) are served from a buffer, so a
  // package of many small frames costs one system call per buffer, not two
  // per frame; large reads go straight to the caller's memory.
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  int _fd = -1;
  std::string _path;
  crypto::ByteView _bytes;
  std::uint64_t _position = 0;
  std::uint64_t _size = 0;
  std::unique_ptr<std::uint8_t[]> _buffer;
  std::size_t _bufferBegin = 0;
  std::size_t _bufferEnd = 0;
};

class StagedMediaFile {
 public:
  // Creates the staging file beside `finalPath`. Throws FileSystemError (for
  // instance when the directory is not writable).
  explicit StagedMediaFile(std::string finalPath);
  StagedMediaFile(const StagedMediaFile&) = delete;
  StagedMediaFile& operator=(const StagedMediaFile&) = delete;
  // Removes the staging file unless it was committed.
  ~StagedMediaFile();

  // Appends `bytes`. Throws FileSystemError (ENOSPC, EFBIG, EIO...).
  void write(crypto::ByteView bytes);
  // Flushes the file to the disk and renames it onto the final path,
  // replacing any file there. Throws FileSystemError; the staging file is
  // then removed.
  void commit();

  const std::string& stagingPath() const noexcept { return _stagingPath; }

 private:
  void _discard() noexcept;

  // How much written data is handed to write-back at a time.
  static constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;

  std::string _finalPath;
  std::string _stagingPath;
  int _fd = -1;
  bool _committed = false;
  std::uint64_t _written = 0;
  std::uint64_t _flushedUpTo = 0;
};

class MediaPipeline {
 public:
  // Bytes one buffer holds, and how many buffers circulate.
  static constexpr std::size_t kSlotBytes = 1024 * 1024;
  static constexpr std::size_t kSlots = 3;

  // Writes to `output` when it is given; otherwise gathers the media in
  // memory when `gatherInMemory` is set, or only hashes it.
  MediaPipeline(StagedMediaFile* output, bool gatherInMemory);
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;
  // Stops the helper threads, abandoning whatever is still queued.
  ~MediaPipeline();

  // Room for `bytes` (at most kSlotBytes) contiguous bytes, to be filled and
  // then handed on with commit(). Blocks while every buffer is in use.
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
  void _hashLoop();
  void _writeLoop();

  StagedMediaFile* _output;
  bool _gather;
  std::vector<std::unique_ptr<std::uint8_t[]>> _slots;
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
