#include "domain/export/media_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/errors.h"

namespace sigilmark::package {

namespace {

[[noreturn]] void throwFileError(const std::string& action, const std::string& path, int error) {
  throw FileSystemError(action + " " + path + ": " + std::strerror(error) + ".", path, error);
}

}  // namespace

// ---------------------------------------------------------------------------
// PackageReader

PackageReader PackageReader::openFile(const std::string& path) {
  PackageReader reader;
  reader._path = path;
  reader._fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader._fd < 0) {
    throwFileError("Could not open", path, errno);
  }
  struct stat info {};
  if (::fstat(reader._fd, &info) == 0 && info.st_size > 0) {
    reader._size = static_cast<std::uint64_t>(info.st_size);
  }
  // The package is read once, front to back.
  ::posix_fadvise(reader._fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
      _buffer(std::move(other._buffer)),
      _bufferBegin(other._bufferBegin),
      _bufferEnd(other._bufferEnd) {}

PackageReader::~PackageReader() {
  if (_fd >= 0) {
    ::close(_fd);
  }
}

std::size_t PackageReader::readSome(std::span<std::uint8_t> out) {
  if (out.empty()) {
    return 0;
  }
  if (_fd < 0) {
    const std::size_t available = _bytes.size() - static_cast<std::size_t>(_position);
    const std::size_t count = std::min(available, out.size());
    std::memcpy(out.data(), _bytes.data() + _position, count);
    _position += count;
    return count;
  }
  if (_bufferBegin == _bufferEnd) {
    if (out.size() >= kBufferBytes) {
      const std::size_t got = _readFile(out);
      _position += got;
      return got;
    }
    if (!_buffer) {
      _buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes);
    }
    _bufferBegin = 0;
    _bufferEnd = _readFile({_buffer.get(), kBufferBytes});
  }
  const std::size_t count = std::min(_bufferEnd - _bufferBegin, out.size());
  std::memcpy(out.data(), _buffer.get() + _bufferBegin, count);
  _bufferBegin += count;
  _position += count;
  return count;
}

std::size_t PackageReader::_readFile(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t got = ::read(_fd, out.data(), out.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throwFileError("Could not read", _path, errno);
    }
  }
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

bool PackageReader::hasMore() {
  std::uint8_t probe = 0;
  return readSome(std::span<std::uint8_t>(&probe, 1)) == 1;
}

std::uint64_t PackageReader::remainingHint() const {
  return _size > _position ? _size - _position : 0;
}

// ---------------------------------------------------------------------------
// StagedMediaFile

StagedMediaFile::StagedMediaFile(std::string finalPath) : _finalPath(std::move(finalPath)) {
  std::filesystem::path directory = std::filesystem::path(_finalPath).parent_path();
  if (directory.empty()) {
    directory = ".";
  }
  // A hidden name of our own in the same directory, so that the final rename
  // stays on one file system and never exposes unverified media.
  std::string pattern = (directory / ".sigilmark-unlock-XXXXXX").string();
  _fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (_fd < 0) {
    throwFileError("Could not create a file beside", _finalPath, errno);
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
  while (!bytes.empty()) {
    const ssize_t done = ::write(_fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError("Could not write", _finalPath, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(done));
    _written += static_cast<std::uint64_t>(done);
  }
  // Start writing back what has piled up, without waiting for it: the disk
  // then works while the rest is decrypted, and the final fsync has little
  // left to do. Only a hint; a file system that does not support it is fine.
  if (_written - _flushedUpTo >= kWritebackBytes) {
    ::sync_file_range(_fd, static_cast<off_t>(_flushedUpTo),
                      static_cast<off_t>(_written - _flushedUpTo), SYNC_FILE_RANGE_WRITE);
    _flushedUpTo = _written;
  }
}

void StagedMediaFile::commit() {
  if (::fsync(_fd) != 0) {
    throwFileError("Could not flush", _finalPath, errno);
  }
  const int fd = std::exchange(_fd, -1);
  if (::close(fd) != 0) {
    throwFileError("Could not close", _finalPath, errno);
  }
  if (::rename(_stagingPath.c_str(), _finalPath.c_str()) != 0) {
    throwFileError("Could not move the verified media to", _finalPath, errno);
  }
  _committed = true;
  // Make the rename itself durable. The media is complete and verified at
  // this point, so a directory that cannot be synced is not a failure.
  std::filesystem::path directory = std::filesystem::path(_finalPath).parent_path();
  if (directory.empty()) {
    directory = ".";
  }
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

void StagedMediaFile::_discard() noexcept {
  if (_fd >= 0) {
    ::close(std::exchange(_fd, -1));
  }
  if (!_committed && !_stagingPath.empty()) {
    ::unlink(_stagingPath.c_str());
  }
}

// ---------------------------------------------------------------------------
// MediaPipeline

MediaPipeline::MediaPipeline(StagedMediaFile* output, bool gatherInMemory)
    : _output(output), _gather(gatherInMemory), _slots(kSlots), _slotLengths(kSlots, 0) {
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
  if (bytes > kSlotBytes) {
    throw InvalidArgumentError("A media piece is larger than the pipeline's buffers.", "bytes",
                               std::to_string(bytes));
  }
  std::unique_lock lock(_mutex);
  if (_haveSlot && _fill + bytes <= kSlotBytes) {
    const std::size_t index = _published % kSlots;
    return {_slots[index].get() + _fill, bytes};
  }
  if (_haveSlot && _fill > 0) {
    _publishLocked();
  }
  // A buffer is free again once both helpers are done with it.
  _changed.wait(lock, [this] { return _published - std::min(_hashed, _written) < kSlots; });
  const std::size_t index = _published % kSlots;
  if (!_slots[index]) {
    _slots[index] = std::make_unique_for_overwrite<std::uint8_t[]>(kSlotBytes);
  }
  _haveSlot = true;
  _fill = 0;
  return {_slots[index].get(), bytes};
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

void MediaPipeline::_hashLoop() {
  std::unique_lock lock(_mutex);
  for (;;) {
    _changed.wait(lock, [this] { return _stopping || _closing || _hashed < _published; });
    if (_stopping || _hashed == _published) {
      return;
    }
    const std::size_t index = _hashed % kSlots;
    const crypto::ByteView slot(_slots[index].get(), _slotLengths[index]);
    lock.unlock();
    try {
      if (!_hashError) {
        _sha.update(slot);
      }
    } catch (...) {
      _hashError = std::current_exception();
    }
    lock.lock();
    ++_hashed;
    _changed.notify_all();
  }
}

void MediaPipeline::_writeLoop() {
  std::unique_lock lock(_mutex);
  for (;;) {
    _changed.wait(lock, [this] { return _stopping || _closing || _written < _published; });
    if (_stopping || _written == _published) {
      return;
    }
    const std::size_t index = _written % kSlots;
    const crypto::ByteView slot(_slots[index].get(), _slotLengths[index]);
    const bool failed = _writeError != nullptr;
    lock.unlock();
    std::exception_ptr error;
    if (!failed) {
      try {
        if (_output != nullptr) {
          _output->write(slot);
        } else if (_gather) {
          _media.insert(_media.end(), slot.begin(), slot.end());
        }
      } catch (...) {
        error = std::current_exception();
      }
    }
    lock.lock();
    if (error) {
      _writeError = error;
    }
    ++_written;
    _changed.notify_all();
  }
}

}  // namespace sigilmark::package
