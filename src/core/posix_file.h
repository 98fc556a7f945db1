// Small pieces shared by every module that calls the operating system's file
// functions directly: one owner of a file descriptor, one way of making a
// rename or a new name durable, and one wording of file errors.
//
// Every file error reads "Could not <action> <path>: <reason>." and is raised
// as FileSystemError carrying the path and the errno value, so callers and
// tests classify failures by type and code, not by matching text.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.h"

namespace sigilmark::posix {

// Owns one open file descriptor and closes it when destroyed. Moves hand the
// descriptor on; a default or moved-from value holds none (-1).
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  explicit FileDescriptor(int fd) noexcept : _fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return _fd; }
  bool valid() const noexcept { return _fd >= 0; }
  // Gives up ownership without closing.
  int release() noexcept;
  // Closes now and returns close()'s result (0, or -1 with errno set), so
  // that delayed write errors reported by close are seen. Holds none after.
  int close() noexcept;

 private:
  int _fd = -1;
};

// The system's sentence for an errno value ("No such file or directory").
std::string errnoText(int errorCode);

// "Could not <action> <path>: <reason>." as a FileSystemError for `path`.
// `action` is a verb phrase such as "open", "read" or "create a folder in".
FileSystemError fileError(std::string_view action, const std::string& path, int errorCode);
[[noreturn]] void throwFileError(std::string_view action, const std::string& path, int errorCode);

// The folder that holds `path`: its parent, or "." for a bare name.
std::string parentFolder(const std::string& path);

// Twelve random hex digits, for a name of our own in `folder` (which is named
// by the FileSystemError raised when no random bytes can be had).
std::string randomSuffix(const std::string& folder);

// Unnamed files (open with O_TMPFILE) hold bytes that no one else can see and
// that vanish with their last descriptor, so a process that dies leaves
// nothing behind. True when `error`, from such an open, says that the file
// system or the kernel has no unnamed files (rather than that the folder is
// missing or not writable): the caller then falls back on a named file.
bool refusesUnnamedFiles(int error) noexcept;

// Gives the unnamed file open for writing at `fd` the name `target`, which
// must not exist yet. Returns 0, or the errno value (EEXIST when the name is
// taken).
[[nodiscard]] int linkUnnamedFile(int fd, const std::string& target) noexcept;

// Flushes the folder `folder` itself to the disk, which makes names created,
// renamed or removed in it durable. Returns 0, or the errno value of the
// failing call. A file system that cannot sync folders (EINVAL) counts as done.
[[nodiscard]] int syncFolder(const std::string& folder) noexcept;
// syncFolder of the folder that holds `path`.
[[nodiscard]] int syncParentFolder(const std::string& path) noexcept;

}  // namespace sigilmark::posix
