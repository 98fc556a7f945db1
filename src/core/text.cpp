/*
 * Trims, lower-cases, checks and escapes UTF-8 text. The scanning functions advance by the length
 * that decodeUtf8At reports, and each handles a failed decode in its own way: trim stops there,
 * toLower copies one byte and goes on, isValidUtf8 answers false. toLower handles ASCII and U+0130
 * itself, sends other code points through the run table in lowerOf, and writes them back with
 * appendUtf8.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace sigilmark::text {
namespace {

// Covers every stride-th code point from first to last, each lower-cased by adding delta. With
// stride 2 and delta 1, first maps to first + 1, while first + 1 is left alone.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::int32_t stride;
};

// Must ascend by first: lowerOf binary-searches it and tests only the last run starting at or
// below the code point.
constexpr LowerRun kLowerRuns[] = {
#include "core/text_lower_table.inc"
};

// Start of the well-formed sequence that ends just before `end`, if any.
std::optional<std::size_t> lastSequenceStart(std::string_view s, std::size_t end) noexcept {
  // The decoded length must equal back, or a shorter sequence followed by stray bytes would match.
  // For the bytes 61 C2 A0, back 1 fails on the lone A0 and back 2 finds U+00A0.
  for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
    const std::size_t start = end - back;
    if (auto d = decodeUtf8At(s, start); d && d->length == back) {
      return start;
    }
  }
  return std::nullopt;
}

char32_t lowerOf(char32_t cp) noexcept {
  const auto* it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                    [](char32_t c, const LowerRun& run) { return c < run.first; });
  // The code point lies before the first run, so there is no it - 1 to look at.
  if (it == std::begin(kLowerRuns)) {
    return cp;
  }
  const LowerRun& run = *(it - 1);
  if (cp > run.last || (cp - run.first) % static_cast<char32_t>(run.stride) != 0) {
    return cp;
  }
  // Added in a signed type so that a negative delta subtracts.
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

}  // namespace

std::optional<Utf8Step> decodeUtf8At(std::string_view s, std::size_t pos,
                                     Surrogates surrogates) noexcept {
  // Plain char may be signed, which would make bytes above 0x7F negative and break the comparisons
  // below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    return Utf8Step{b0, 1};
  }
  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. A lower result is an overlong form: C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    cp = b0 & 0x1F;
    minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
    minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    cp = b0 & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF) {
    return std::nullopt;
  }
  if (surrogates == Surrogates::Reject && cp >= 0xD800 && cp <= 0xDFFF) {
    return std::nullopt;
  }
  return Utf8Step{cp, length};
}

bool isTrimmedSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = decodeUtf8At(s, begin);
    if (!d || !isTrimmedSpace(d->codePoint)) {
      break;
    }
    begin += d->length;
  }
  std::size_t end = s.size();
  // Stopping at begin makes an all-space text come out empty without going over the leading part
  // again.
  while (end > begin) {
    const auto start = lastSequenceStart(s, end);
    // The second decode can be dereferenced because lastSequenceStart returns only positions that
    // decode.
    if (!start || *start < begin || !isTrimmedSpace(decodeUtf8At(s, *start)->codePoint)) {
      break;
    }
    end = *start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto d = decodeUtf8At(s, pos);
    if (!d) {
      // Only one byte is skipped, so a valid sequence right after a broken one is still
      // lower-cased.
      out.push_back(s[pos]);
      ++pos;
      continue;
    }
    if (d->codePoint < 0x80) {
      const char c = s[pos];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (d->codePoint == 0x130) {
      // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two code points.
      out.push_back('i');
      appendUtf8(out, 0x307);
    } else {
      appendUtf8(out, lowerOf(d->codePoint));
    }
    pos += d->length;
  }
  return out;
}

bool isValidUtf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII bytes are valid alone and skip the decoder.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto d = decodeUtf8At(s, pos);
    if (!d) {
      return false;
    }
    pos += d->length;
  }
  return true;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// The lead byte carries the length and the top bits, then each further byte holds six: U+0307
// becomes CC 87. The caller keeps cp at or below U+10FFFF.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool appendJsonEscape(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\r':
      out += "\\r";
      return true;
    default:
      break;
  }
  if (c >= 0x20) {
    return false;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
  return true;
}

}  // namespace sigilmark::text
