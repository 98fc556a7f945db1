#include "viewer/save_name.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "viewer/display_text.h"

namespace sigilmark::viewer {

namespace {

constexpr std::string_view kRefused = "*?\"<>|:";
// An extension at most this long (dot included) is kept when a name is cut.
constexpr std::size_t kKeptExtensionBytes = 16;

bool isRemoved(char32_t c) {
  return isHiddenCharacter(c) || (c < 0x80 && kRefused.find(static_cast<char>(c)) != kRefused.npos);
}

// Whether `text` starts with `prefix`, ASCII letters compared without case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    return lower(a) == lower(b);
  });
}

// The length of the UTF-8 character that ends at `end` (exclusive).
std::size_t lastCharacterLength(std::string_view text, std::size_t end) {
  std::size_t begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
    --begin;
  }
  return end - begin;
}

// `text` without white space (the text module's set) and dots at either end,
// one whole character at a time.
std::string trimBlanksAndDots(std::string_view text) {
  std::string trimmed = text::trim(text);
  for (bool changed = true; changed;) {
    const std::size_t before = trimmed.size();
    while (!trimmed.empty() && trimmed.front() == '.') {
      trimmed.erase(0, 1);
    }
    while (!trimmed.empty() && trimmed.back() == '.') {
      trimmed.pop_back();
    }
    trimmed = text::trim(trimmed);
    changed = trimmed.size() != before;
  }
  return trimmed;
}

}  // namespace

bool isWindowsDeviceName(std::string_view stem) {
  while (!stem.empty() && (stem.back() == ' ')) {
    stem.remove_suffix(1);
  }
  // CONIN$ and CONOUT$ open the console as CON does, in any folder.
  for (const std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem.size() == name.size() && startsWithNoCase(stem, name)) {
      return true;
    }
  }
  for (const std::string_view name : {"COM", "LPT"}) {
    if (!startsWithNoCase(stem, name)) {
      continue;
    }
    const std::string_view digit = stem.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') {
      return true;
    }
    // Windows reserves COM¹, COM², COM³ (and LPT) too.
    if (digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3") {
      return true;
    }
  }
  return false;
}

std::string safeSaveName(std::string_view suggested, std::string_view fallback) {
  const std::size_t slash = suggested.find_last_of("/\\");
  const std::string_view component =
      slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);

  std::string kept;
  kept.reserve(component.size());
  for (std::size_t at = 0; at < component.size();) {
    const auto step = text::decodeUtf8At(component, at);
    if (!step) {
      ++at;
      continue;
    }
    if (!isRemoved(step->codePoint)) {
      kept.append(component.substr(at, step->length));
    }
    at += step->length;
  }

  std::string trimmed = trimBlanksAndDots(kept);

  const std::size_t dot = trimmed.find('.');
  if (isWindowsDeviceName(std::string_view(trimmed).substr(0, dot))) {
    trimmed = std::string(1, '_') + trimmed;
  }

  // Cut whole characters until the name fits, before a short extension where
  // there is one.
  while (trimmed.size() > kMaxSaveNameBytes) {
    const std::size_t lastDot = trimmed.rfind('.');
    const bool keepExtension = lastDot != std::string::npos && lastDot > 0 &&
                               trimmed.size() - lastDot <= kKeptExtensionBytes;
    const std::size_t end = keepExtension ? lastDot : trimmed.size();
    const std::size_t length = lastCharacterLength(trimmed, end);
    trimmed.erase(end - length, length);
  }
  // A cut from the end can leave a blank last, which Windows would drop from
  // the file it creates. The name does not start with one, so something is
  // left.
  trimmed = trimBlanksAndDots(trimmed);
  return trimmed.empty() ? std::string(fallback) : trimmed;
}

}  // namespace sigilmark::viewer
