// extractUnlockKey against a second, deliberately plain model of the same
// rules, written here from the rules alone: the text decoded into characters
// (a byte that starts no well-formed UTF-8 sequence stands for itself), the
// two patterns tried at every position in turn, and the form decoding done
// the obvious way. The model is quadratic; inputs are small. Any difference
// is a finding. extractUnlockKey must also never throw.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "domain/export/unlock_key_note.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::require;

// A character of the input, or 0x110000 + b for a stray byte b.
using Chars = std::vector<char32_t>;
// One above the last Unicode code point, U+10FFFF, so a stray byte can never equal a real
// character: byte 0xFF becomes 0x1100FF.
constexpr char32_t kStrayByte = 0x110000;

// Strict UTF-8 decoding of the character starting at `at`; 0 when there is none.
std::size_t decodeOne(std::string_view s, std::size_t at, char32_t& out) {
  // Plain char may be signed, and a byte such as 0xC3 would then compare as negative.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  std::size_t n = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  // The lead ranges are deliberately loose: 0xC0, 0xC1 and 0xF5 to 0xF7 get through here and are
  // refused by the value test at the end.
  if (lead >= 0xC0 && lead < 0xE0) {
    n = 2;
    out = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    n = 3;
    out = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    n = 4;
    out = lead & 0x07;
  } else {
    return 0;
  }
  if (at + n > s.size()) {
    return 0;
  }
  // Each following byte adds six bits. For C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives
  // 0xE9.
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    out = (out << 6) | (b(at + i) & 0x3F);
  }
  // Refuses a character written in more bytes than it needs: C0 80 decodes to 0, below the
  // two-byte minimum of 0x80. The next test also drops surrogates, such as ED A0 80 for U+D800.
  const char32_t smallest = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (out < smallest || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// After a failed decode only one byte is consumed, so E2 82 41 becomes two stray bytes and then
// "A". The returned length signals the failure, not c, because a NUL byte is a real character with
// value 0.
Chars toChars(std::string_view s) {
  Chars chars;
  for (std::size_t at = 0; at < s.size();) {
    char32_t c = 0;
    const std::size_t n = decodeOne(s, at, c);
    if (n == 0) {
      chars.push_back(kStrayByte + static_cast<unsigned char>(s[at]));
      ++at;
    } else {
      chars.push_back(c);
      at += n;
    }
  }
  return chars;
}

bool validUtf8(std::string_view s) {
  for (char32_t c : toChars(s)) {
    if (c >= kStrayByte) {
      return false;
    }
  }
  return true;
}

// Undoes toChars byte for byte over the half-open range from..to. The stray test must come first,
// or those values would fall into the four-byte branch.
std::string toText(const Chars& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const char32_t c = chars[i];
    if (c >= kStrayByte) {
      out += static_cast<char>(c - kStrayByte);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The trimming set.
bool isTrimmed(char32_t c) {
  // Stray bytes never match: a lone byte 0x85 is held as 0x110085 and stays, while the pair C2 85
  // decodes to U+0085 and is trimmed.
  const char32_t set[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  for (char32_t s : set) {
    if (c == s) {
      return true;
    }
  }
  return false;
}

// ECMAScript \s: the trimming set without U+0085.
bool isRegExpSpace(char32_t c) {
  return c != 0x85 && isTrimmed(c);
}

bool isHexDigit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects isHexDigit to have passed; anything else would fall into the upper-case branch and give
// a meaningless number.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// Decoding is all or nothing: "a%2Bb+c" gives "a+b c", but one bad escape, one non-ASCII character
// or an ill-formed result returns the capture as it was.
std::string modelDecode(const Chars& chars, std::size_t from, std::size_t to) {
  const std::string captured = toText(chars, from, to);
  std::string bytes;
  for (std::size_t i = from; i < to; ++i) {
    const char32_t c = chars[i];
    if (c > 0x7F) {
      return captured;
    }
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%') {
      // The bound is the end of the capture, not of the text, so an escape cut short, as in
      // "ab%4", cannot borrow characters that follow.
      if (i + 2 >= to || !isHexDigit(chars[i + 1]) || !isHexDigit(chars[i + 2])) {
        return captured;
      }
      bytes += static_cast<char>(hexValue(chars[i + 1]) * 16 + hexValue(chars[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  // Escapes can spell bytes that are not text: "%FF" decodes to a lone 0xFF, so "%FF" itself is
  // returned.
  return validUtf8(bytes) ? bytes : captured;
}

// The order decides the result: trim, then the label pattern, then the key parameter, then the
// whole trimmed text. The first non-empty capture wins.
std::string model(std::string_view text) {
  const Chars all = toChars(text);
  std::size_t begin = 0;
  std::size_t end = all.size();
  while (begin < end && isTrimmed(all[begin]))
    ++begin;
  while (end > begin && isTrimmed(all[end - 1]))
    --end;
  if (begin == end) {
    return {};
  }
  const Chars t(all.begin() + static_cast<std::ptrdiff_t>(begin),
                all.begin() + static_cast<std::ptrdiff_t>(end));
  const std::size_t n = t.size();

  // Pattern 1: /Unlock key:\s*(\S+)/i
  const std::string_view label = "unlock key:";
  for (std::size_t i = 0; i + label.size() <= n; ++i) {
    bool same = true;
    for (std::size_t j = 0; j < label.size() && same; ++j) {
      char32_t c = t[i + j];
      // Folds only A to Z, so no character outside ASCII can stand in for a letter of the label.
      if (c >= 'A' && c <= 'Z')
        c = c - 'A' + 'a';
      same = c == static_cast<char32_t>(label[j]);
    }
    if (!same)
      continue;
    std::size_t start = i + label.size();
    while (start < n && isRegExpSpace(t[start]))
      ++start;
    std::size_t stop = start;
    while (stop < n && !isRegExpSpace(t[stop]))
      ++stop;
    // Nothing is captured when the label ends the text. In "#key=abc unlock key:" the search
    // therefore falls through to the second pattern, which finds "abc".
    if (stop > start) {
      return modelDecode(t, start, stop);
    }
  }
  // Pattern 2: /[#?]key=([^&\s#]+)/
  for (std::size_t i = 0; i + 5 <= n; ++i) {
    if ((t[i] != '#' && t[i] != '?') || t[i + 1] != 'k' || t[i + 2] != 'e' || t[i + 3] != 'y' ||
        t[i + 4] != '=') {
      continue;
    }
    std::size_t stop = i + 5;
    while (stop < n && !isRegExpSpace(t[stop]) && t[stop] != '&' && t[stop] != '#')
      ++stop;
    // An empty value does not end the search: "#key=&?key=x" gives "x".
    if (stop > i + 5) {
      return modelDecode(t, i + 5, stop);
    }
  }
  // Unlike a captured key, this text is not form-decoded, so a "+" stays a "+".
  return toText(t, 0, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string key;
  try {
    key = sigilmark::package::extractUnlockKey(text);
  } catch (...) {
    sigilmark::fuzz::fail("extractUnlockKey never throws");
  }
  const std::string expected = model(text);
  if (key != expected) {
    // Prints only the two lengths, and must do so before the require below aborts.
    std::fprintf(stderr, "extractUnlockKey gave %zu bytes, the model %zu\n", key.size(),
                 expected.size());
  }
  require(key == expected, "extractUnlockKey agrees with the plain model");
  return 0;
}
