#include "domain/export/verified_proof_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::package {

namespace {

constexpr std::string_view kFallbackBaseName = "derravon_media";

struct MimeExtension {
  std::string_view contains;
  std::string_view extension;
};

// Tried in order; the first row whose text occurs anywhere in the type wins.
constexpr std::array<MimeExtension, 12> kMimeExtensions{{
    {"jpeg", ".jpg"},
    {"jpg", ".jpg"},
    {"png", ".png"},
    {"webp", ".webp"},
    {"gif", ".gif"},
    {"mp4", ".mp4"},
    {"quicktime", ".mov"},
    {"mov", ".mov"},
    {"webm", ".webm"},
    {"mpeg", ".mpg"},
    {"wav", ".wav"},
    {"aac", ".aac"},
}};

bool isNameCharacter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

void VerifiedProofMedia::deleteMedia() const {
  if (mediaPath.empty()) {
    return;
  }
  struct stat info {};
  if (::lstat(mediaPath.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return;
    }
  } else if (S_ISDIR(info.st_mode)) {
    return;
  }
  if (::unlink(mediaPath.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    throw FileSystemError("Could not delete " + mediaPath + ": " + std::strerror(error) + ".",
                          mediaPath, error);
  }
}

std::string extensionForMime(std::string_view mime) {
  const std::string lowered = text::toLower(mime);
  for (const MimeExtension& row : kMimeExtensions) {
    if (lowered.find(row.contains) != std::string::npos) {
      return std::string(row.extension);
    }
  }
  return ".bin";
}

std::string downloadNameFor(std::string_view mime, std::string_view title) {
  const std::string lowered = text::toLower(title);
  // Any character outside a-z and 0-9 (a multi-byte UTF-8 character as much
  // as a blank) belongs to a run that becomes one underscore, so working on
  // bytes gives the same result as working on characters.
  std::string name;
  name.reserve(lowered.size());
  bool inRun = false;
  for (const char c : lowered) {
    if (isNameCharacter(c)) {
      name.push_back(c);
      inRun = false;
    } else if (!inRun) {
      name.push_back('_');
      inRun = true;
    }
  }
  if (!name.empty() && name.front() == '_') {
    name.erase(0, 1);
  }
  if (!name.empty() && name.back() == '_') {
    name.pop_back();
  }
  if (name.empty()) {
    name = kFallbackBaseName;
  }
  return name + extensionForMime(mime);
}

}  // namespace sigilmark::package
