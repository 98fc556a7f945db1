/*
 * Collects key text from a path, an open descriptor or a C++ stream into one string, and throws
 * once the total would pass the size limit. The path reader opens and inspects the file, then
 * hands its descriptor to the descriptor reader, whose loop polls before each read so that a
 * recorded signal can end the wait. The stream reader does not poll, so it ends only at end of
 * input, on an error or at the limit.
 */
#include "cli/key_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "cli/interrupt.h"

namespace sigilmark::cli {

namespace {

std::string reason(int code) {
  return std::error_code(code, std::generic_category()).message();
}

[[noreturn]] void throwTooLarge(const std::string& what) {
  throw KeyInputError(what + " holds more than 16 MiB, which is no unlock key or note");
}

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

std::string readKeyDescriptor(int fd, const std::string& what) {
  std::string text;
  std::array<char, 65536> buffer{};
  for (;;) {
    // Wait until there is something to read (or the writer is gone), or
    // until a signal is recorded. For a FIFO opened without blocking, poll
    // reports nothing until a writer has come.
    pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt::wakeFd(), POLLIN, 0}};
    const int count = fds[1].fd >= 0 ? 2 : 1;
    if (interrupt::pending() != 0) {
      throw CancelledError();
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw KeyInputError("could not read " + what + ": " + reason(errno));
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      throw CancelledError();
    }
    // A hangup or error seen by poll also leads here: read then gives 0 at end of input, or -1
    // with the cause in errno.
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) {
      return text;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        continue;
      }
      throw KeyInputError("could not read " + what + ": " + reason(errno));
    }
    // Tested before appending, so text never outgrows the limit: exactly 16777216 bytes pass, one
    // more throws.
    if (text.size() + static_cast<std::size_t>(got) > kMaxKeyFileBytes) {
      throwTooLarge(what);
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::string readKeyFile(const std::string& path) {
  const std::string what = "key file " + path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    throw KeyInputError("could not read " + what + ": " + reason(errno));
  }
  const Descriptor guard{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw KeyInputError("could not read " + what + ": " + reason(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    throw KeyInputError("could not read " + what + ": it is a directory");
  }
  // Only a regular file's size is meaningful here; pipes and devices are left to the count in the
  // read loop.
  if (S_ISREG(info.st_mode) && info.st_size > static_cast<off_t>(kMaxKeyFileBytes)) {
    throwTooLarge(what);
  }
  return readKeyDescriptor(fd, what);
}

std::string readKeyStream(std::istream& in, const std::string& what) {
  std::string text;
  std::array<char, 65536> buffer{};
  // A short last block makes read fail but leaves gcount above 0, so it is still appended.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    if (text.size() + got > kMaxKeyFileBytes) {
      throwTooLarge(what);
    }
    text.append(buffer.data(), got);
  }
  if (in.bad()) {
    throw KeyInputError("could not read " + what);
  }
  return text;
}

}  // namespace sigilmark::cli
