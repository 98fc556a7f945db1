/*
 * Keeps a book of signer addresses and the labels given to them, stored as one JSON object in the
 * user's configuration folder. Loading reads the bytes under a size limit, parses them and reduces
 * every address to one lower-case form, which is also the form that lookups, additions and
 * removals use. A change loads the book, edits it in memory and writes the whole file anew through
 * a staged copy that is renamed into place. A missing file can count as an empty book, while an
 * unreadable or damaged one raises an error and is not overwritten.
 */
#include "viewer/known_signers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "core/posix_file.h"
#include "core/text.h"
#include "domain/proof/json_reader.h"

namespace sigilmark::viewer {

namespace {

constexpr std::size_t kAddressDigits = 40;
constexpr std::string_view kBookFolder = "sigilmark";
constexpr std::string_view kBookName = "known-signers.json";

// Upper-case digits are refused here, so the text has to be lower-cased first, as
// normalizedAddress does.
bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "0x" + 40 lower-case digits, or none when `text` is no address.
std::optional<std::string> normalizedAddress(std::string_view text) {
  std::string address = text::toLower(text::trim(text));
  // The length test covers the prefix too: 2 + 40 = 42 characters, so a bare 40-digit text is no
  // address.
  if (address.size() != 2 + kAddressDigits || !address.starts_with("0x")) {
    return std::nullopt;
  }
  for (std::size_t i = 2; i < address.size(); ++i) {
    if (!isHexDigit(address[i])) {
      return std::nullopt;
    }
  }
  return address;
}

// An absolute folder named by the environment variable `name`, if any.
std::optional<std::string> absoluteFolderFrom(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test as well, since its first character is the terminator. A
  // relative folder would make the book's place depend on the working directory.
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return std::string(value);
}

std::string unreadable(const std::string& path, const std::string& why) {
  return "The known-signers book " + path + " could not be read (" + why +
         "), so no signer is named; it was left as it is.";
}

// For content that was reached but is refused, an oversized book included; unreadable() covers
// failures to get at the bytes.
std::string damaged(const std::string& path, const std::string& why) {
  return "The known-signers book " + path + " is damaged (" + why +
         "), so no signer is named; it was left as it is.";
}

// The book's bytes; none when there is no file at `path`. Throws
// KnownSignersError for a file that cannot be read or is too large.
std::optional<std::string> readBookBytes(const std::string& path) {
  // Not blocking: a FIFO put where the book belongs must not hang the caller.
  posix::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw KnownSignersError(unreadable(path, posix::errnoText(errno)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw KnownSignersError(unreadable(path, posix::errnoText(errno)));
  }
  // Opening a FIFO for reading without blocking succeeds at once, so it is turned away here. The
  // check is made on the open descriptor, so it describes the same file that is read below.
  if (!S_ISREG(info.st_mode)) {
    throw KnownSignersError(unreadable(path, "it is not a regular file"));
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw KnownSignersError(unreadable(path, posix::errnoText(errno)));
    }
    if (n == 0) {
      break;
    }
    // Tested before appending and against the bytes really read, so a file that grows meanwhile
    // still cannot pass the limit. A book of exactly the limit is accepted.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxKnownSignersBytes) {
      throw KnownSignersError(damaged(path, "it is larger than 1 MiB"));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  // One write may take only part of the bytes: if 60 of 100 are taken, the next round starts at
  // the remaining 40.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      posix::throwFileError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Makes `folder` (mode 0700) when it is missing; its parents with the usual mode.
void makeBookFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    return;
  }
  if (errno != ENOENT) {
    posix::throwFileError("create the folder", folder, errno);
  }
  std::error_code error;
  // Only the parents are created here; the folder itself is left to the second mkdir so that it
  // gets mode 0700.
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
  if (error) {
    posix::throwFileError("create the folder", folder, error.value());
  }
  // EEXIST is accepted because another process may have made the folder since the first attempt.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    posix::throwFileError("create the folder", folder, errno);
  }
}

}  // namespace

KnownSigners KnownSigners::parse(std::string_view json) {
  proof::Json book;
  try {
    book = proof::readJson(json);
  } catch (const FormatError&) {
    throw FormatError("it is not valid JSON");
  }
  if (!book.is_object()) {
    throw FormatError("it is not a JSON object of addresses and labels");
  }
  KnownSigners signers;
  for (const auto& [key, value] : book.get_ref<const proof::Json::object_t&>()) {
    const std::optional<std::string> address = normalizedAddress(key);
    if (!address) {
      throw FormatError("\"" + key + "\" is not an address");
    }
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!value.is_string() || text::trim(value.get_ref<const std::string&>()).empty()) {
      throw FormatError("the label of " + *address + " is not a text");
    }
    const std::string label = text::trim(value.get_ref<const std::string&>());
    // emplace leaves an existing entry alone and returns it. The same address in upper and lower
    // case with one label therefore becomes one entry, while two different labels are refused.
    const auto [entry, added] = signers._labels.emplace(*address, label);
    if (!added && entry->second != label) {
      // Two spellings of one address with two labels: which one is meant
      // cannot be told.
      throw FormatError(*address + " is listed twice with different labels");
    }
  }
  return signers;
}

std::optional<std::string> KnownSigners::labelFor(std::string_view address) const {
  const std::optional<std::string> key = normalizedAddress(address);
  if (!key) {
    return std::nullopt;
  }
  const auto found = _labels.find(*key);
  if (found == _labels.end()) {
    return std::nullopt;
  }
  return found->second;
}

void KnownSigners::remember(std::string_view address, std::string_view label) {
  const std::optional<std::string> key = normalizedAddress(address);
  if (!key) {
    throw InvalidArgumentError("Not a signer address.", "address", std::string(address));
  }
  std::string trimmed = text::trim(label);
  // Invalid UTF-8 is refused at this point because dump() in toJson would throw on it.
  if (trimmed.empty() || !text::isValidUtf8(trimmed)) {
    throw InvalidArgumentError("A signer's label must not be blank.", "label", std::string(label));
  }
  _labels[*key] = std::move(trimmed);
}

bool KnownSigners::forget(std::string_view address) {
  const std::optional<std::string> key = normalizedAddress(address);
  return key && _labels.erase(*key) > 0;
}

std::string KnownSigners::toJson() const {
  // Starting from an object makes an empty book come out as {} and not null, which parse would
  // refuse.
  proof::Json book = proof::Json::object();
  for (const auto& [address, label] : _labels) {
    book[address] = label;
  }
  return book.dump(2) + "\n";
}

std::string defaultKnownSignersPath() {
  // With XDG_CONFIG_HOME unset and HOME=/home/user the result is
  // /home/user/.config/sigilmark/known-signers.json. The path is empty when neither variable names
  // an absolute folder.
  std::filesystem::path base;
  if (const std::optional<std::string> config = absoluteFolderFrom("XDG_CONFIG_HOME")) {
    base = *config;
  } else if (const std::optional<std::string> home = absoluteFolderFrom("HOME")) {
    base = std::filesystem::path(*home) / ".config";
  } else {
    return {};
  }
  return (base / kBookFolder / kBookName).string();
}

KnownSigners loadKnownSigners(const std::string& path, bool missingIsEmpty) {
  const std::optional<std::string> bytes = readBookBytes(path);
  if (!bytes) {
    if (missingIsEmpty) {
      return {};
    }
    throw KnownSignersError(unreadable(path, posix::errnoText(ENOENT)));
  }
  try {
    return KnownSigners::parse(*bytes);
  } catch (const FormatError& error) {
    throw KnownSignersError(damaged(path, error.what()));
  }
}

KnownSignersRead readKnownSigners(const std::string& path) {
  KnownSignersRead read;
  try {
    // When loading throws, the assignment never happens, so the signers stay empty beside the
    // problem text.
    read.signers = loadKnownSigners(path, true);
  } catch (const KnownSignersError& error) {
    read.problem = error.what();
  }
  return read;
}

void writeKnownSigners(const std::string& path, const KnownSigners& signers) {
  const std::string folder = posix::parentFolder(path);
  makeBookFolder(folder);
  const std::string text = signers.toJson();
  // Staged in the book's own folder, because rename cannot replace a file across file systems.
  const std::string staged = (std::filesystem::path(folder) /
                              ("." + std::string(kBookName) + "." + posix::randomSuffix(folder)))
                                 .string();
  posix::FileDescriptor fd(
      ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    posix::throwFileError("create", staged, errno);
  }
  try {
    // The mode given to open is narrowed by the umask, never widened; this
    // makes it exactly 0600 whatever the umask.
    if (::fchmod(fd.get(), 0600) != 0) {
      posix::throwFileError("set the mode of", staged, errno);
    }
    writeAll(fd.get(), text, staged);
    // The data must reach the disk before the rename, or a crash could leave the book's name on an
    // incomplete file.
    if (::fdatasync(fd.get()) != 0) {
      posix::throwFileError("sync", staged, errno);
    }
    // Closed explicitly because some file systems report a failed write only at close.
    if (fd.close() != 0) {
      posix::throwFileError("write", staged, errno);
    }
    if (::rename(staged.c_str(), path.c_str()) != 0) {
      posix::throwFileError("replace", path, errno);
    }
  } catch (...) {
    ::unlink(staged.c_str());
    throw;
  }
  // Makes the rename itself survive a crash. An error raised here comes after the new book is
  // already in place.
  if (const int error = posix::syncFolder(folder); error != 0) {
    posix::throwFileError("sync the folder", folder, error);
  }
}

KnownSigners changeKnownSigners(const std::string& path,
                                const std::function<void(KnownSigners&)>& change) {
  // If loading or the change throws, nothing has been written and the file keeps its content.
  KnownSigners signers = loadKnownSigners(path, true);
  change(signers);
  writeKnownSigners(path, signers);
  return signers;
}

}  // namespace sigilmark::viewer
