#include "viewer/media_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/posix_file.h"
#include "domain/export/unlock_key_note.h"

namespace sigilmark::viewer::media_files {

namespace fs = std::filesystem;
using posix::FileDescriptor;
using posix::fileError;

namespace {

constexpr std::string_view kMkdtempSuffix = "XXXXXX";
// Staging names are hidden and short: a name derived from the destination's
// could be too long for the longest names a user may pick.
constexpr std::string_view kStagingPrefix = ".sigilmark-save-";
// How much copy_file_range and read/write move between progress steps.
constexpr std::size_t kCopyChunkBytes = std::size_t{8} << 20;
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

// ---------------------------------------------------------------------------
// Unlock folders

std::optional<std::uint64_t> parseNumber(std::string_view digits) {
  std::uint64_t value = 0;
  if (digits.empty() || digits.size() > 20) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

struct UnlockFolderName {
  std::uint64_t pid = 0;
  std::uint64_t startTime = 0;
};

// "sigilmark_viewer_<pid>_<start>_<six letters or digits>", exactly.
std::optional<UnlockFolderName> parseUnlockFolderName(std::string_view name) {
  if (!name.starts_with(kUnlockDirectoryPrefix)) {
    return std::nullopt;
  }
  name.remove_prefix(kUnlockDirectoryPrefix.size());
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view unique = name.substr(second + 1);
  const bool uniqueOk =
      unique.size() == kMkdtempSuffix.size() &&
      std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
  const std::optional<std::uint64_t> pid = parseNumber(name.substr(0, first));
  const std::optional<std::uint64_t> start =
      parseNumber(name.substr(first + 1, second - first - 1));
  if (!uniqueOk || !pid || !start || *pid == 0 || *pid > INT32_MAX) {
    return std::nullopt;
  }
  return UnlockFolderName{*pid, *start};
}

bool stillRuns(const UnlockFolderName& owner) {
  const std::uint64_t now = detail::processStartTime(static_cast<int>(owner.pid));
  if (now == 0) {
    return false;
  }
  // A folder named without a start time (none could be read when it was
  // made) is kept while its process id is in use at all.
  return owner.startTime == 0 || owner.startTime == now;
}

// ---------------------------------------------------------------------------
// Saving

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

struct TargetState {
  bool exists = false;
  // Permission bits of the regular file found there (through a link too).
  std::optional<mode_t> permissions;
};

[[noreturn]] void refuse(const std::string& destination, const std::string& why) {
  throw SaveTargetError("Refusing to save onto " + why, destination);
}

TargetState checkTarget(const std::string& destination, const SaveRules& rules) {
  struct stat linkInfo {};
  if (::lstat(destination.c_str(), &linkInfo) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    throw fileError("write", destination, errno);
  }
  TargetState state;
  state.exists = true;
  std::vector<FileIdentity> identities{identityOf(linkInfo)};
  struct stat targetInfo {};
  const bool isLink = S_ISLNK(linkInfo.st_mode);
  // A dangling link has no target to protect; the link itself is replaced.
  const bool hasTarget = !isLink || ::stat(destination.c_str(), &targetInfo) == 0;
  if (isLink && hasTarget) {
    identities.push_back(identityOf(targetInfo));
  } else if (!isLink) {
    targetInfo = linkInfo;
  }

  for (const ProtectedPath& guarded : rules.protectedPaths) {
    struct stat guardedInfo {};
    if (::stat(guarded.path.c_str(), &guardedInfo) != 0) {
      continue;  // nothing there to lose
    }
    if (std::find(identities.begin(), identities.end(), identityOf(guardedInfo)) !=
        identities.end()) {
      refuse(destination, guarded.description + " " + destination + ".");
    }
  }
  if (hasTarget && !S_ISREG(targetInfo.st_mode)) {
    refuse(destination, destination + ": it is not a regular file.");
  }
  if (hasTarget) {
    state.permissions = targetInfo.st_mode & 0777;
  }
  return state;
}

std::string stagingName(const std::string& folder) {
  return (fs::path(folder) / (std::string(kStagingPrefix) + posix::randomSuffix(folder))).string();
}

// The copy on its way to the destination. Until it is in place, destroying
// it removes every trace: an unnamed file vanishes when closed, and a named
// one (the fallback, or the name an unnamed file was given for the rename
// over an existing destination) is unlinked.
class StagingFile {
 public:
  StagingFile(const std::string& destination, mode_t createMode)
      : _destination(destination), _folder(posix::parentFolder(destination)) {
    // Read-write: a prepared save reads its bytes back for a copy elsewhere.
    const int fd = ::open(_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
    if (fd >= 0) {
      _fd = FileDescriptor(fd);
      return;
    }
    if (!posix::refusesUnnamedFiles(errno)) {
      throw fileError("write", _destination, errno);
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = stagingName(_folder);
      const int named =
          ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
      if (named >= 0) {
        _fd = FileDescriptor(named);
        _name = std::move(name);
        return;
      }
      if (errno != EEXIST) {
        break;
      }
    }
    throw fileError("write", _destination, errno);
  }
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  ~StagingFile() {
    _fd.close();
    if (!_placed && !_name.empty()) {
      ::unlink(_name.c_str());
    }
  }

  int fd() const noexcept { return _fd.get(); }

  // Syncs the complete copy and puts it at the destination: an unnamed file
  // is linked there directly when the name is free; otherwise the copy gets
  // a hidden name of its own, which is renamed over the destination.
  void place(std::optional<mode_t> permissions) {
    if (permissions && ::fchmod(_fd.get(), *permissions) != 0) {
      throw fileError("write", _destination, errno);
    }
    if (::fsync(_fd.get()) != 0) {
      throw fileError("write", _destination, errno);
    }
    if (_name.empty()) {
      const int error = posix::linkUnnamedFile(_fd.get(), _destination);
      if (error == 0) {
        _placed = true;
        _closeAfterPlacing();
        return;
      }
      if (error != EEXIST) {
        throw fileError("write", _destination, error);
      }
      _linkUnderOwnName();
    }
    if (_fd.close() != 0) {
      throw fileError("write", _destination, errno);
    }
    if (::rename(_name.c_str(), _destination.c_str()) != 0) {
      throw fileError("write", _destination, errno);
    }
    _placed = true;
  }

 private:
  void _linkUnderOwnName() {
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
      std::string name = stagingName(_folder);
      error = posix::linkUnnamedFile(_fd.get(), name);
      if (error == 0) {
        _name = std::move(name);
        return;
      }
    }
    throw fileError("write", _destination, error);
  }

  // The copy is complete, synced and at the destination; a close that fails
  // now (which a synced local file does not) cannot take that back.
  void _closeAfterPlacing() noexcept { static_cast<void>(_fd.close()); }

  std::string _destination;
  std::string _folder;
  FileDescriptor _fd;
  std::string _name;
  bool _placed = false;
};

bool copyRangeRefused(int error) {
  // Across file systems on older kernels, on file systems without it, or
  // where the kernel lacks the call: the plain copy does the rest.
  return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL ||
         error == EBADF || error == EPERM;
}

// Copies `in`, from its start whatever its offset, to the current offset of
// `out` until `in` ends. `writer` is out's writer: it is told of each piece,
// so that a durable copy goes to the disk while it is made.
void copyBytes(int in, int out, package::DescriptorWriter& writer, const std::string& source,
               const std::string& destination, std::uint64_t total, const Progress& progress) {
  // A reflink shares the source's blocks: no byte is moved. Nothing is
  // written before it, so on refusal the other ways start at offset 0.
  if (::ioctl(out, FICLONE, in) == 0) {
    progress.step(ProgressStage::copy, total, total);
    return;
  }
  std::uint64_t done = 0;
  off_t offset = 0;
  bool useCopyRange = true;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    ssize_t moved = 0;
    if (useCopyRange) {
      moved = ::copy_file_range(in, &offset, out, nullptr, kCopyChunkBytes, 0);
      if (moved < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (!copyRangeRefused(errno)) {
          throw fileError("write", destination, errno);
        }
        useCopyRange = false;
        continue;
      }
    } else {
      if (!buffer) {
        buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
      }
      moved = ::pread(in, buffer.get(), kBufferBytes, offset);
      if (moved < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw fileError("read the verified media", source, errno);
      }
      std::size_t written = 0;
      while (written < static_cast<std::size_t>(moved)) {
        const ssize_t put =
            ::write(out, buffer.get() + written, static_cast<std::size_t>(moved) - written);
        if (put < 0) {
          if (errno == EINTR) {
            continue;
          }
          throw fileError("write", destination, errno);
        }
        written += static_cast<std::size_t>(put);
      }
      offset += moved;
    }
    if (moved == 0) {
      if (useCopyRange && done < total) {
        // Some file systems answer copy_file_range with 0 for files they
        // cannot copy that way; a plain read tells a real end apart.
        useCopyRange = false;
        continue;
      }
      return;
    }
    done += static_cast<std::uint64_t>(moved);
    writer.countWritten(static_cast<std::uint64_t>(moved));
    progress.step(ProgressStage::copy, done, std::max(done, total));
  }
}

}  // namespace

// ---------------------------------------------------------------------------

namespace detail {

std::uint64_t processStartTime(int pid) noexcept {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  FileDescriptor guard(fd);
  std::array<char, 1024> text{};
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    length += static_cast<std::size_t>(got);
  }
  // The command name (field 2) is in parentheses and may hold blanks and
  // parentheses itself: the fields that follow start after the last ')'.
  const std::string_view stat(text.data(), length);
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) {
    return 0;
  }
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (state) to 22 (starttime), blank-separated.
  std::string_view field;
  for (int number = 3; number <= 22; ++number) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
      return 0;
    }
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
    if (number == 3 && (field == "Z" || field == "X")) {
      return 0;  // ended, waiting to be reaped
    }
  }
  if (!field.empty() && field.back() == '\n') {
    field.remove_suffix(1);
  }
  return parseNumber(field).value_or(0);
}

}  // namespace detail

std::string temporaryFolder() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && *value != '\0') {
    return value;
  }
  return "/tmp";
}

std::string makeUnlockDirectory() {
  const std::string folder = temporaryFolder();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw fileError("find the temporary folder", folder, errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw fileError("find the temporary folder", folder, ENOTDIR);
  }
  const int pid = static_cast<int>(::getpid());
  std::string pattern =
      (fs::path(folder) /
       (std::string(kUnlockDirectoryPrefix) + std::to_string(pid) + "_" +
        std::to_string(detail::processStartTime(pid)) + "_" + std::string(kMkdtempSuffix)))
          .string();
  // mkdtemp creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw fileError("create a folder in the temporary folder", folder, errno);
  }
  return pattern;
}

void removeStaleUnlockDirectories() noexcept {
  try {
    const std::string folder = temporaryFolder();
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
      return;
    }
    DIR* listing = ::fdopendir(folderFd);
    if (listing == nullptr) {
      ::close(folderFd);
      return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    std::vector<std::string> stale;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      const std::optional<UnlockFolderName> owner = parseUnlockFolderName(name);
      if (!owner) {
        continue;
      }
      struct stat info {};
      if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(info.st_mode) || info.st_uid != me || stillRuns(*owner)) {
        continue;
      }
      stale.emplace_back(name);
    }
    for (const std::string& name : stale) {
      removeTreeQuietly((fs::path(folder) / name).string());
    }
  } catch (...) {
    // Tidying only: whatever could not be removed stays for a later run.
  }
}

void removeQuietly(const std::string& path) noexcept {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void removeTreeQuietly(const std::string& path) noexcept {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

SaveRules SaveRules::forPackage(const std::string& packagePath) {
  const std::string note =
      (fs::path(posix::parentFolder(packagePath)) / package::kUnlockKeyNoteFileName).string();
  return SaveRules{{{packagePath, "the open package"}, {note, "the unlock-key note"}}};
}

// ---------------------------------------------------------------------------
// Prepared saves

struct PreparedSave::State {
  State(std::string destinationPath, SaveRules saveRules)
      : destination(std::move(destinationPath)),
        rules(std::move(saveRules)),
        target(checkTarget(destination, rules)),
        // A replaced file's bits are set once the copy is complete; until
        // then only the owner may read it. A new file gets what the umask
        // allows.
        staging(std::make_unique<StagingFile>(destination, target.permissions ? 0600 : 0666)),
        writer(staging->fd(), destination, package::MediaDurability::durable),
        // The staged bytes stay readable through this one after the staging
        // file is placed or discarded.
        reader(::dup(staging->fd())) {
    if (!reader.valid()) {
      throw fileError("write", destination, errno);
    }
  }

  std::string destination;
  SaveRules rules;
  TargetState target;
  std::unique_ptr<StagingFile> staging;
  package::DescriptorWriter writer;
  FileDescriptor reader;
  // The bytes came through copyFrom(), which reports its own progress.
  bool copied = false;
};

PreparedSave::PreparedSave(std::string destination, SaveRules rules)
    : _state(std::make_unique<State>(std::move(destination), std::move(rules))) {}

PreparedSave::~PreparedSave() = default;

const std::string& PreparedSave::destination() const noexcept {
  return _state->destination;
}

bool PreparedSave::pending() const noexcept {
  return _state->staging != nullptr;
}

void PreparedSave::write(crypto::ByteView bytes) {
  if (!pending()) {
    throw std::logic_error("The prepared save was already committed.");
  }
  _state->writer.write(bytes);
}

void PreparedSave::copyFrom(int source, const std::string& sourceName, const Progress& progress) {
  if (!pending()) {
    throw std::logic_error("The prepared save was already committed.");
  }
  struct stat sourceInfo {};
  if (::fstat(source, &sourceInfo) != 0) {
    throw fileError("read the verified media", sourceName, errno);
  }
  const std::uint64_t total =
      sourceInfo.st_size > 0 ? static_cast<std::uint64_t>(sourceInfo.st_size) : 0;
  ::posix_fadvise(source, 0, 0, POSIX_FADV_SEQUENTIAL);
  progress.step(ProgressStage::copy, 0, total);
  _state->copied = true;
  copyBytes(source, _state->staging->fd(), _state->writer, sourceName, _state->destination, total,
            progress);
}

SaveReport PreparedSave::commit(const Progress& progress) {
  if (!pending()) {
    throw std::logic_error("The prepared save was already committed.");
  }
  // Tried once: whatever happens below, the staged file leaves the folder
  // (placed, or discarded with this).
  const std::unique_ptr<StagingFile> staging = std::move(_state->staging);
  // The writer's background sync stops before the staging file may close; a
  // sync that failed there is reported by nothing else.
  if (const int error = _state->writer.finish(); error != 0) {
    throw fileError("write", _state->destination, error);
  }
  if (_state->copied) {
    // The copy has reported its last figure already.
    progress.throwIfCancelled();
  } else {
    // The bytes were written in: one figure says they are all there, and
    // what is left is to make them durable and put them in place.
    struct stat stagedInfo {};
    if (::fstat(staging->fd(), &stagedInfo) != 0) {
      throw fileError("write", _state->destination, errno);
    }
    const auto staged = static_cast<std::uint64_t>(std::max<off_t>(stagedInfo.st_size, 0));
    progress.step(ProgressStage::copy, staged, staged);
  }
  // The bytes may have taken a while: judge the target again as it is now,
  // just before it is replaced.
  const TargetState latest = checkTarget(_state->destination, _state->rules);
  staging->place(latest.permissions ? latest.permissions : _state->target.permissions);

  // The copy is complete and synced under its final name. Syncing the folder
  // makes the rename itself survive a crash; a folder that cannot be synced
  // does not undo a save that has already replaced the destination.
  static_cast<void>(posix::syncParentFolder(_state->destination));
  return SaveReport{latest.exists};
}

SaveReport PreparedSave::copyTo(const std::string& destination, const SaveRules& rules,
                                const Progress& progress) const {
  PreparedSave copy(destination, rules);
  progress.throwIfCancelled();
  copy.copyFrom(_state->reader.get(), _state->destination, progress);
  return copy.commit(progress);
}

SaveReport saveMediaCopy(const std::string& source, const std::string& destination,
                         const SaveRules& rules, const Progress& progress) {
  PreparedSave save(destination, rules);
  progress.throwIfCancelled();
  const int inFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (inFd < 0) {
    throw fileError("read the verified media", source, errno);
  }
  const FileDescriptor in(inFd);
  save.copyFrom(in.get(), source, progress);
  return save.commit(progress);
}

}  // namespace sigilmark::viewer::media_files
