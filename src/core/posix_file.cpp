#include "core/posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace sigilmark::posix {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : _fd(std::exchange(other._fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    _fd = std::exchange(other._fd, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  close();
}

int FileDescriptor::release() noexcept {
  return std::exchange(_fd, -1);
}

int FileDescriptor::close() noexcept {
  if (_fd < 0) {
    return 0;
  }
  // Linux releases the descriptor even when close fails (EINTR included), so
  // it is never retried.
  return ::close(std::exchange(_fd, -1));
}

std::string errnoText(int errorCode) {
  return std::error_code(errorCode, std::generic_category()).message();
}

FileSystemError fileError(std::string_view action, const std::string& path, int errorCode) {
  std::string message = "Could not ";
  message.append(action);
  message += ' ';
  message += path;
  message += ": ";
  message += errnoText(errorCode);
  message += '.';
  return FileSystemError(message, path, errorCode);
}

void throwFileError(std::string_view action, const std::string& path, int errorCode) {
  throw fileError(action, path, errorCode);
}

std::string parentFolder(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

int syncFolder(const std::string& folder) noexcept {
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno;
  }
  FileDescriptor guard(fd);
  if (::fsync(guard.get()) != 0 && errno != EINVAL) {
    return errno;
  }
  return 0;
}

int syncParentFolder(const std::string& path) noexcept {
  try {
    return syncFolder(parentFolder(path));
  } catch (...) {
    return ENOMEM;
  }
}

}  // namespace sigilmark::posix
