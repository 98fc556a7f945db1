/*
 * Wraps descriptor ownership, error wording, random names and the link and fsync calls behind new
 * files. The linking and syncing helpers are noexcept and return an errno value, with ENOMEM
 * standing for an exception while a path is built, whereas randomSuffix throws. A name given by
 * linkUnnamedFile is durable only after syncParentFolder, which flushes the folder's entries and
 * not the contents of the file.
 */
#include "core/posix_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

namespace sigilmark::posix {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : _fd(std::exchange(other._fd, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten; the self check keeps a
    // self-move from closing the live one.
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

std::string randomSuffix(const std::string& folder) {
  std::array<std::uint8_t, 6> bytes{};
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so each round continues at got
  // until all six are filled.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError("pick a name in", folder, errno);
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

bool refusesUnnamedFiles(int error) noexcept {
  // EOPNOTSUPP: the file system has none; EISDIR and EINVAL: a kernel or a
  // layer that does not know the flag.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int linkUnnamedFile(int fd, const std::string& target) noexcept {
  // Linking by descriptor needs a privilege (CAP_DAC_READ_SEARCH) that an
  // ordinary user lacks; the /proc link of the descriptor does not.
  if (::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  // Only these two errors lead to the second attempt; any other, such as EEXIST for a taken name,
  // is final.
  if (errno != ENOENT && errno != EPERM) {
    return errno;
  }
  try {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW links the open file itself; without it the call would target the /proc
    // symlink.
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    return errno;
  } catch (...) {
    return ENOMEM;
  }
}

int syncFolder(const std::string& folder) noexcept {
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno;
  }
  // Closes the descriptor on each return below. The returned errno is read before this destructor
  // runs, so close cannot overwrite it.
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
