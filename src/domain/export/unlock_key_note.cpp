#include "domain/export/unlock_key_note.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/text.h"

namespace sigilmark::package {
namespace {

// The two patterns the key is found by, as an ECMAScript engine in
// non-Unicode mode reads them:
//   1. /Unlock key:\s*(\S+)/i   2. /[#?]key=([^&\s#]+)/
// They are matched by hand rather than with std::regex, whose backtracking
// recurses per character and overflows the stack on long pasted texts. Both
// are anchored on a fixed literal and then take one greedy run, so a scan is
// linear.
class UnlockKeyMatcher {
 public:
  static std::string extract(std::string_view text) {
    const std::string trimmed = text::trim(text);
    if (trimmed.empty()) {
      return {};
    }
    if (const auto key = _matchLabel(trimmed)) {
      return _decode(*key);
    }
    if (const auto key = _matchLinkParameter(trimmed)) {
      return _decode(*key);
    }
    return trimmed;
  }

 private:
  // One character of the text: its code point and its length in bytes. A
  // byte that does not start a well-formed UTF-8 sequence stands alone and is
  // never white space.
  struct Unit {
    char32_t codePoint;
    std::size_t length;
  };

  static constexpr char32_t kNotACharacter = 0xFFFFFFFF;

  static Unit _unitAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
      return {lead, 1};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
      minimum = 0x10000;
    } else {
      return {kNotACharacter, 1};
    }
    if (at + length > text.size()) {
      return {kNotACharacter, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
      const unsigned char next = byte(at + i);
      if ((next & 0xC0) != 0x80) {
        return {kNotACharacter, 1};
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return {kNotACharacter, 1};
    }
    return {codePoint, length};
  }

  // ECMAScript's \s: WhiteSpace and LineTerminator. Unlike the trimming set it
  // does not hold U+0085.
  static bool _isRegExpSpace(char32_t c) {
    switch (c) {
      case 0x09:
      case 0x0A:
      case 0x0B:
      case 0x0C:
      case 0x0D:
      case 0x20:
      case 0xA0:
      case 0x1680:
      case 0x2028:
      case 0x2029:
      case 0x202F:
      case 0x205F:
      case 0x3000:
      case 0xFEFF:
        return true;
      default:
        return c >= 0x2000 && c <= 0x200A;
    }
  }

  // The end of the run of characters from `at` that are neither \s nor one
  // of `stops`.
  static std::size_t _runEnd(std::string_view text, std::size_t at, std::string_view stops) {
    while (at < text.size()) {
      const Unit unit = _unitAt(text, at);
      if (_isRegExpSpace(unit.codePoint) ||
          (unit.codePoint < 0x80 &&
           stops.find(static_cast<char>(unit.codePoint)) != std::string_view::npos)) {
        break;
      }
      at += unit.length;
    }
    return at;
  }

  static std::size_t _skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size()) {
      const Unit unit = _unitAt(text, at);
      if (!_isRegExpSpace(unit.codePoint)) {
        break;
      }
      at += unit.length;
    }
    return at;
  }

  // In non-Unicode mode ignoring case never maps a non-ASCII character onto an
  // ASCII one, so the label compares as ASCII with its letters folded.
  static bool _labelAt(std::string_view text, std::size_t at) {
    constexpr std::string_view label = "unlock key:";
    if (text.size() - at < label.size()) {
      return false;
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
      char c = text[at + i];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
      if (c != label[i]) {
        return false;
      }
    }
    return true;
  }

  // Pattern 1. A label followed only by white space fails there, and no later
  // label can follow it, so the first label decides.
  static std::optional<std::string_view> _matchLabel(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (!_labelAt(text, at)) {
        continue;
      }
      const std::size_t start = _skipSpace(text, at + 11);
      const std::size_t end = _runEnd(text, start, {});
      if (end > start) {
        return text.substr(start, end - start);
      }
    }
    return std::nullopt;
  }

  // Pattern 2: "#key=" or "?key=" and then at least one character that is
  // not "&", "#" or \s; a position where the value is empty fails and the
  // search moves on.
  static std::optional<std::string_view> _matchLinkParameter(std::string_view text) {
    constexpr std::string_view name = "key=";
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] != '#' && text[at] != '?') {
        continue;
      }
      if (text.substr(at + 1, name.size()) != name) {
        continue;
      }
      const std::size_t start = at + 1 + name.size();
      const std::size_t end = _runEnd(text, start, "&#");
      if (end > start) {
        return text.substr(start, end - start);
      }
    }
    return std::nullopt;
  }

  // Form decoding of a URL query component ("+" is a blank, "%XY" a byte).
  // Anything that does not decode to valid UTF-8 comes back as captured.
  static std::string _decode(std::string_view captured) {
    std::string bytes;
    bytes.reserve(captured.size());
    for (std::size_t i = 0; i < captured.size(); ++i) {
      const char c = captured[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        return std::string(captured);
      }
      if (c == '+') {
        bytes.push_back(' ');
      } else if (c == '%') {
        if (i + 2 >= captured.size()) {
          return std::string(captured);
        }
        const int high = text::hexDigitValue(captured[i + 1]);
        const int low = text::hexDigitValue(captured[i + 2]);
        if (high < 0 || low < 0) {
          return std::string(captured);
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      } else {
        bytes.push_back(c);
      }
    }
    if (!text::isValidUtf8(bytes)) {
      return std::string(captured);
    }
    return bytes;
  }
};

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// A note is a line or two. A larger file beside a package is no note and is
// not read: a sparse file of gigabytes would otherwise be read into memory.
constexpr std::size_t kMaxNoteBytes = 16 * 1024 * 1024;

std::optional<std::string> readNote(const std::filesystem::path& notePath) {
  // Only a regular file counts: opening a FIFO of that name would block.
  std::error_code error;
  if (!std::filesystem::is_regular_file(notePath, error) || error) {
    return std::nullopt;
  }
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(notePath.c_str(), "rb"));
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, got);
    if (content.size() > kMaxNoteBytes) {
      return std::nullopt;
    }
  }
  if (std::ferror(file.get()) != 0 || !text::isValidUtf8(content)) {
    return std::nullopt;
  }
  return content;
}

}  // namespace

std::string extractUnlockKey(std::string_view text) {
  try {
    return UnlockKeyMatcher::extract(text);
  } catch (const std::exception&) {
    // Only memory exhaustion can get here; the caller then has no key.
    return {};
  }
}

std::optional<std::string> readSiblingUnlockKey(const std::string& packagePath) {
  try {
    const std::filesystem::path notePath =
        std::filesystem::path(packagePath).parent_path() / kUnlockKeyNoteFileName;
    const std::optional<std::string> note = readNote(notePath);
    if (!note) {
      return std::nullopt;
    }
    std::string key = UnlockKeyMatcher::extract(*note);
    if (key.empty()) {
      return std::nullopt;
    }
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace sigilmark::package
