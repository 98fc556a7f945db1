#include "domain/export/proof_package_restorer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "core/errors.h"

namespace sigilmark::package {

namespace {

constexpr std::size_t kMetaLengthOffset = 10;

[[noreturn]] void throwFileError(const std::string& action, const std::string& path, int error) {
  throw FileSystemError(action + " " + path + ": " + std::strerror(error), path, error);
}

// Closes the descriptor on every path out of inspection.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

void ProofPackageRestorer::_readExact(int fd, const std::string& path,
                                      std::vector<std::uint8_t>& out, std::size_t count) {
  const std::size_t start = out.size();
  out.resize(start + count);
  std::size_t received = 0;
  while (received < count) {
    const ssize_t got = ::read(fd, out.data() + start + received, count - received);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throwFileError("Cannot read", path, errno);
    }
    if (got == 0) {
      throw ProofPackageFormatException("Proof package header is truncated.");
    }
    received += static_cast<std::size_t>(got);
  }
}

ProofPackagePreview ProofPackageRestorer::inspectFile(const std::string& path) const {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throwFileError("Cannot open", path, errno);
  }
  const FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    throwFileError("Cannot read", path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    throwFileError("Cannot open", path, EISDIR);
  }

  std::vector<std::uint8_t> bytes;
  _readExact(file.get(), path, bytes, kHeaderBytes);
  // The bound is checked before the meta is allocated, and before the magic
  // and version are looked at.
  const std::uint32_t metaLength = ProofContainer::_readUint32Be(bytes, kMetaLengthOffset);
  if (metaLength > kMaxMetaBytes) {
    throw ProofPackageFormatException("Proof package header is too large.");
  }
  _readExact(file.get(), path, bytes, metaLength);

  ProofPackagePreview preview = _inspectBytes(bytes);
  // Only the header and meta were read: the preview has no payload, and
  // nothing needs to outlive this call.
  preview.container.payload = {};
  preview.containerBytes = {};
  preview.path = path;
  return preview;
}

ProofPackagePreview ProofPackageRestorer::inspect(std::span<const std::uint8_t> bytes) const {
  return _inspectBytes(bytes);
}

ProofPackagePreview ProofPackageRestorer::inspect(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes) const {
  const std::span<const std::uint8_t> view =
      bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
  ProofPackagePreview preview = _inspectBytes(view);
  preview.source = std::move(bytes);
  return preview;
}

ProofPackagePreview ProofPackageRestorer::_inspectBytes(std::span<const std::uint8_t> bytes) {
  ProofPackagePreview preview;
  try {
    preview.container = ProofContainer::decode(bytes);
  } catch (const FormatError& error) {
    throw ProofPackageFormatException(error.message());
  }
  const ProofContainerMeta& meta = preview.container.meta;
  preview.record = _readRecord(meta);
  try {
    preview.fingerprint = proof::normalizeHex64(meta.media.sha256);
  } catch (const InvalidArgumentError&) {
    throw ProofPackageFormatException(
        "Sigilmarked backup header carries an invalid media fingerprint.");
  }
  preview.mime = meta.media.mime;
  preview.length = meta.media.len;
  preview.containerBytes = bytes;
  return preview;
}

std::optional<proof::ProofRecord> ProofPackageRestorer::_readRecord(
    const ProofContainerMeta& meta) {
  if (!meta.proof) {
    return std::nullopt;
  }
  // A damaged record never stops a package from opening: it only goes without.
  try {
    return proof::ProofRecord::fromJson(*meta.proof);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sigilmark::package
