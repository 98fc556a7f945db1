#include "domain/export/media_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/posix_file.h"

namespace sigilmark::package {

namespace {

// Small reads (frame heads, short chunks) of a reader that reads exactly what
// is asked still go through a buffer of this size when next() is used.
constexpr std::size_t kExactBufferBytes = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// DescriptorWriter

// Syncs the file on its own thread whenever another kSyncBytes have been
// written, one sync at a time; the first error ends it.
class DescriptorWriter::Flusher {
 public:
  explicit Flusher(int fd) : _fd(fd), _thread([this] { _run(); }) {}
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() { static_cast<void>(stop()); }

  // Tells how much has been written so far; returns the errno of a failed
  // sync, or 0.
  int wrote(std::uint64_t total) {
    bool due = false;
    int error = 0;
    {
      std::lock_guard lock(_mutex);
      _written = total;
      due = _written - _synced >= kSyncBytes;
      error = _error;
    }
    if (due) {
      _wake.notify_one();
    }
    return error;
  }

  int stop() noexcept {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) {
      _thread.join();
    }
    return _error;
  }

 private:
  void _run() {
    std::unique_lock lock(_mutex);
    for (;;) {
      _wake.wait(lock, [this] { return _stopping || _written - _synced >= kSyncBytes; });
      if (_stopping) {
        return;
      }
      const std::uint64_t target = _written;
      lock.unlock();
      int error = 0;
      while (::fdatasync(_fd) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      lock.lock();
      if (error != 0) {
        _error = error;
        return;
      }
      _synced = target;
    }
  }

  int _fd;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::uint64_t _written = 0;
  std::uint64_t _synced = 0;
  int _error = 0;
  bool _stopping = false;
  // Last, so that it starts once everything above is set up.
  std::thread _thread;
};

DescriptorWriter::DescriptorWriter(int fd, std::string path, MediaDurability durability)
    : _fd(fd), _path(std::move(path)), _durability(durability) {}

DescriptorWriter::~DescriptorWriter() = default;

int DescriptorWriter::finish() noexcept {
  if (!_flusher) {
    return 0;
  }
  const int error = _flusher->stop();
  _flusher.reset();
  return error;
}

void DescriptorWriter::write(crypto::ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t done = ::write(_fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      posix::throwFileError("write", _path, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(done));
    _written += static_cast<std::uint64_t>(done);
  }
  _pushOn();
}

void DescriptorWriter::countWritten(std::uint64_t bytes) {
  _written += bytes;
  _pushOn();
}

void DescriptorWriter::_pushOn() {
  if (_durability != MediaDurability::durable) {
    // Temporary media is never pushed to the disk.
    return;
  }
  // Only a hint; a file system that does not support it is fine.
  if (_written - _flushedUpTo >= kWritebackBytes) {
    ::sync_file_range(_fd, static_cast<off_t>(_flushedUpTo),
                      static_cast<off_t>(_written - _flushedUpTo), SYNC_FILE_RANGE_WRITE);
    _flushedUpTo = _written;
  }
  if (!_flusher && _written >= kSyncBytes) {
    _flusher = std::make_unique<Flusher>(_fd);
  }
  if (_flusher) {
    if (const int error = _flusher->wrote(_written); error != 0) {
      posix::throwFileError("write", _path, error);
    }
  }
}

// ---------------------------------------------------------------------------
// PackageReader

PackageReader PackageReader::openFile(const std::string& path, std::size_t readAhead) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, and the caller
  // could not even be told that a FIFO is no package.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    posix::throwFileError("open", path, errno);
  }
  posix::FileDescriptor guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    posix::throwFileError("read", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw FileSystemError("Could not open " + path + ": it is not a regular file.", path,
                          S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    posix::throwFileError("read", path, errno);
  }
  // The package is read once, front to back.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  PackageReader reader;
  reader._fd = guard.release();
  reader._path = path;
  reader._size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  reader._readAhead = readAhead;
  return reader;
}

PackageReader PackageReader::fromBytes(crypto::ByteView bytes) {
  PackageReader reader;
  reader._bytes = bytes;
  reader._size = bytes.size();
  return reader;
}

PackageReader::PackageReader(PackageReader&& other) noexcept
    : _fd(std::exchange(other._fd, -1)),
      _path(std::move(other._path)),
      _bytes(other._bytes),
      _position(other._position),
      _size(other._size),
      _readAhead(other._readAhead),
      _buffer(std::move(other._buffer)),
      _bufferBegin(other._bufferBegin),
      _buffered(other._buffered) {}

PackageReader::~PackageReader() {
  if (_fd >= 0) {
    ::close(_fd);
  }
}

std::size_t PackageReader::_bufferBytes() const noexcept {
  return _readAhead > 0 ? _readAhead : kExactBufferBytes;
}

crypto::ByteView PackageReader::next(std::size_t limit) {
  if (limit == 0) {
    return {};
  }
  if (_fd < 0) {
    const auto available = static_cast<std::size_t>(_bytes.size() - _position);
    const crypto::ByteView view =
        _bytes.subspan(static_cast<std::size_t>(_position), std::min(available, limit));
    _position += view.size();
    return view;
  }
  if (_buffered == 0 && _fill(limit) == 0) {
    return {};
  }
  // Up to the end of the ring at most; the rest follows from its start.
  const std::size_t count = std::min({_buffered, limit, _buffer.size() - _bufferBegin});
  const crypto::ByteView view(_buffer.data() + _bufferBegin, count);
  _buffered -= count;
  _bufferBegin = _buffered == 0 ? 0 : (_bufferBegin + count) % _buffer.size();
  _position += count;
  return view;
}

std::size_t PackageReader::_fill(std::size_t wanted) {
  if (!_buffer) {
    _buffer = PageBuffer(_bufferBytes());
  }
  const std::size_t capacity = _buffer.size();
  // Reading ahead is what makes the reads large; without it, never fetch
  // more than was asked.
  std::size_t ask = capacity - _buffered;
  if (_readAhead == 0) {
    ask = std::min(ask, wanted);
  }
  if (ask == 0) {
    return 0;
  }
  // The free part of the ring: from the end of what is held to the end of
  // the buffer, then from its start up to what is held (or, once what is
  // held wraps, the one gap between the two).
  if (_buffered == 0) {
    _bufferBegin = 0;
  }
  const std::size_t end = (_bufferBegin + _buffered) % capacity;
  const bool wraps = end < _bufferBegin;
  const std::size_t first = std::min(ask, wraps ? _bufferBegin - end : capacity - end);
  const std::size_t second = wraps ? 0 : std::min(ask - first, _bufferBegin);
  std::array<iovec, 2> parts{};
  parts[0] = {_buffer.data() + end, first};
  parts[1] = {_buffer.data(), second};
  for (;;) {
    const ssize_t got = ::readv(_fd, parts.data(), second > 0 ? 2 : 1);
    if (got >= 0) {
      _buffered += static_cast<std::size_t>(got);
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      posix::throwFileError("read", _path, errno);
    }
  }
}

std::size_t PackageReader::readSome(std::span<std::uint8_t> out) {
  if (out.empty()) {
    return 0;
  }
  if (_fd >= 0 && _buffered == 0 && out.size() >= _readAhead) {
    // Nothing buffered and a read at least as large as the buffer: straight
    // into the caller's memory.
    const std::size_t got = _readFile(out);
    _position += got;
    return got;
  }
  const crypto::ByteView view = next(out.size());
  if (!view.empty()) {
    std::memcpy(out.data(), view.data(), view.size());
  }
  return view.size();
}

std::size_t PackageReader::_readFile(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t got = ::read(_fd, out.data(), out.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      posix::throwFileError("read", _path, errno);
    }
  }
}

std::size_t PackageReader::readAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (_fd < 0) {
    if (offset >= _bytes.size()) {
      return 0;
    }
    const std::size_t count =
        std::min<std::uint64_t>(out.size(), _bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(out.data(), _bytes.data() + offset, count);
    return count;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        ::pread(_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      posix::throwFileError("read", _path, errno);
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool PackageReader::readExact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t got = readSome(out.subspan(done));
    if (got == 0) {
      return false;
    }
    done += got;
  }
  return true;
}

bool PackageReader::ensure(std::size_t count) {
  if (_fd < 0) {
    return _bytes.size() - _position >= count;
  }
  if (count > _bufferBytes()) {
    throw InvalidArgumentError("A package reader cannot hold that many bytes at once.", "count",
                               std::to_string(count));
  }
  while (_buffered < count) {
    if (_fill(count - _buffered) == 0) {
      return false;
    }
  }
  return true;
}

bool PackageReader::hasMore() {
  return !next(1).empty();
}

std::uint64_t PackageReader::remainingHint() const {
  return _size > _position ? _size - _position : 0;
}

// ---------------------------------------------------------------------------
// StagedMediaFile

StagedMediaFile::StagedMediaFile(std::string finalPath, MediaDurability durability, Staging staging)
    : _finalPath(std::move(finalPath)),
      _directory(posix::parentFolder(_finalPath)),
      _durability(durability) {
  if (staging == Staging::unnamedFirst) {
    _fd = ::open(_directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (_fd >= 0) {
      // Say 0600 explicitly whatever the umask did.
      ::fchmod(_fd, S_IRUSR | S_IWUSR);
      return;
    }
    if (!posix::refusesUnnamedFiles(errno)) {
      posix::throwFileError("create a file beside", _finalPath, errno);
    }
  }
  _openNamed();
}

void StagedMediaFile::_openNamed() {
  // A hidden name of our own in the same directory, so that the final rename
  // stays on one file system and never exposes unverified media.
  std::string pattern = _directory + "/.sigilmark-unlock-XXXXXX";
  _fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (_fd < 0) {
    posix::throwFileError("create a file beside", _finalPath, errno);
  }
  _stagingPath = std::move(pattern);
  // mkostemp already creates the file 0600; say so explicitly in case its
  // umask handling ever differs.
  ::fchmod(_fd, S_IRUSR | S_IWUSR);
}

StagedMediaFile::~StagedMediaFile() {
  _discard();
}

void StagedMediaFile::write(crypto::ByteView bytes) {
  if (!_writer) {
    _writer.emplace(_fd, _finalPath, _durability);
  }
  _writer->write(bytes);
}

void StagedMediaFile::commit() {
  try {
    _commit();
  } catch (...) {
    // Whatever could not be made visible goes now, not with the object.
    _discard();
    throw;
  }
}

void StagedMediaFile::commitAs(const std::string& otherPath) {
  if (posix::parentFolder(otherPath) != _directory) {
    _discard();
    throw InvalidArgumentError("The staged media can only be kept in its own folder.", "otherPath",
                               otherPath);
  }
  _finalPath = otherPath;
  commit();
}

void StagedMediaFile::_commit() {
  if (_writer) {
    if (const int error = _writer->finish(); error != 0) {
      posix::throwFileError("flush", _finalPath, error);
    }
  }
  if (_durability == MediaDurability::durable && ::fsync(_fd) != 0) {
    posix::throwFileError("flush", _finalPath, errno);
  }
  if (unnamed()) {
    // The name is given while the descriptor is still open: an unnamed file
    // can only be linked through it.
    _linkUnnamed();
    if (::close(std::exchange(_fd, -1)) != 0) {
      const int error = errno;
      ::unlink(_finalPath.c_str());
      posix::throwFileError("close", _finalPath, error);
    }
  } else {
    if (::close(std::exchange(_fd, -1)) != 0) {
      posix::throwFileError("close", _finalPath, errno);
    }
    if (::rename(_stagingPath.c_str(), _finalPath.c_str()) != 0) {
      posix::throwFileError("move the verified media to", _finalPath, errno);
    }
  }
  _committed = true;
  if (_durability == MediaDurability::durable) {
    // The file is complete and synced by now: a folder that cannot be synced
    // does not undo that.
    (void)posix::syncFolder(_directory);
  }
}

void StagedMediaFile::_linkUnnamed() {
  int error = posix::linkUnnamedFile(_fd, _finalPath);
  if (error == 0) {
    return;
  }
  if (error != EEXIST) {
    posix::throwFileError("move the verified media to", _finalPath, error);
  }
  // A file is in the way: link under a name of our own, then rename that
  // over it, so the final path always holds either the old file or the
  // whole new one.
  std::string temporary;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = _directory + "/.sigilmark-unlock-" + posix::randomSuffix(_directory);
    error = posix::linkUnnamedFile(_fd, temporary);
    if (error != EEXIST) {
      break;
    }
  }
  if (error != 0) {
    posix::throwFileError("move the verified media to", _finalPath, error);
  }
  if (::rename(temporary.c_str(), _finalPath.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    posix::throwFileError("move the verified media to", _finalPath, error);
  }
}

void StagedMediaFile::_discard() noexcept {
  // The writer's background sync uses the descriptor: it stops first.
  _writer.reset();
  if (_fd >= 0) {
    // An unnamed file goes with its last descriptor.
    ::close(std::exchange(_fd, -1));
  }
  if (!_committed && !_stagingPath.empty()) {
    ::unlink(_stagingPath.c_str());
  }
}

// ---------------------------------------------------------------------------
// MediaPipeline

MediaPipeline::MediaPipeline(MediaSink* output, bool gatherInMemory)
    : _output(output), _gather(gatherInMemory), _slotLengths(kSlots, 0) {
  _hasher = std::thread([this] { _hashLoop(); });
  try {
    _writer = std::thread([this] { _writeLoop(); });
  } catch (...) {
    {
      std::lock_guard lock(_mutex);
      _stopping = true;
    }
    _changed.notify_all();
    _hasher.join();
    throw;
  }
}

MediaPipeline::~MediaPipeline() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _changed.notify_all();
  if (_hasher.joinable()) {
    _hasher.join();
  }
  if (_writer.joinable()) {
    _writer.join();
  }
}

std::span<std::uint8_t> MediaPipeline::reserve(std::size_t bytes) {
  if (bytes > kMaxPieceBytes) {
    throw InvalidArgumentError("A media piece is larger than the pipeline's buffers.", "bytes",
                               std::to_string(bytes));
  }
  std::unique_lock lock(_mutex);
  if (_haveSlot && _fill + bytes <= kSlotBytes) {
    const std::size_t index = _published % kSlots;
    return {_slot(index) + _fill, bytes};
  }
  if (_haveSlot && _fill > 0) {
    _publishLocked();
  }
  // A buffer is free again once both helpers are done with it.
  _changed.wait(lock, [this] { return _published - std::min(_hashed, _written) < kSlots; });
  const std::size_t index = _published % kSlots;
  if (!_slots) {
    // One mapping for all buffers; pages are touched only as buffers fill.
    _slots = PageBuffer(kSlots * kSlotBytes);
  }
  _haveSlot = true;
  _fill = 0;
  return {_slot(index), bytes};
}

void MediaPipeline::commit(std::size_t bytes) {
  std::lock_guard lock(_mutex);
  _fill += bytes;
}

void MediaPipeline::_publishLocked() {
  _slotLengths[_published % kSlots] = _fill;
  ++_published;
  _haveSlot = false;
  _fill = 0;
  _changed.notify_all();
}

std::exception_ptr MediaPipeline::writeFailure() {
  std::lock_guard lock(_mutex);
  return _writeError;
}

std::exception_ptr MediaPipeline::settle() {
  std::unique_lock lock(_mutex);
  if (_haveSlot && _fill > 0) {
    _publishLocked();
  }
  _changed.wait(lock, [this] { return _hashed == _published && _written == _published; });
  return _writeError;
}

crypto::Digest32 MediaPipeline::finish() {
  {
    std::lock_guard lock(_mutex);
    if (_haveSlot && _fill > 0) {
      _publishLocked();
    }
    _closing = true;
  }
  _changed.notify_all();
  _hasher.join();
  _writer.join();
  if (_hashError) {
    std::rethrow_exception(_hashError);
  }
  return _sha.finish();
}

void MediaPipeline::_serve(std::uint64_t& done, std::exception_ptr& failure,
                           const std::function<void(crypto::ByteView)>& work) {
  std::unique_lock lock(_mutex);
  for (;;) {
    _changed.wait(lock, [&] { return _stopping || _closing || done < _published; });
    if (_stopping || done == _published) {
      return;
    }
    const std::size_t index = done % kSlots;
    const crypto::ByteView slot(_slot(index), _slotLengths[index]);
    // After its first failure a helper only passes the buffers on.
    const bool failed = failure != nullptr;
    lock.unlock();
    std::exception_ptr error;
    if (!failed) {
      try {
        work(slot);
      } catch (...) {
        error = std::current_exception();
      }
    }
    lock.lock();
    if (error) {
      failure = error;
    }
    ++done;
    _changed.notify_all();
  }
}

void MediaPipeline::_hashLoop() {
  _serve(_hashed, _hashError, [this](crypto::ByteView slot) { _sha.update(slot); });
}

void MediaPipeline::_writeLoop() {
  _serve(_written, _writeError, [this](crypto::ByteView slot) {
    if (_output != nullptr) {
      _output->write(slot);
    } else if (_gather) {
      _media.insert(_media.end(), slot.begin(), slot.end());
    }
  });
}

}  // namespace sigilmark::package
