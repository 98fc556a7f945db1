/*
 * Turns C++ values into JSON text appended to one growing string. Texts and keys go through
 * jsonString, which first repairs the UTF-8 and then escapes the result byte by byte, so the
 * escaping step sees only well-formed sequences. Commas come from _beforeValue, which every key
 * and value passes through; it relies on a stack with one flag per open container and on a flag
 * that key() leaves for the value after it.
 */
#include "cli/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/text.h"

namespace sigilmark::cli {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence starting at `at`, or 0 when it is
// ill-formed; `subpart` then receives the length of the maximal ill-formed
// subpart (at least 1), which becomes one U+FFFD.
std::size_t wellFormedLength(std::string_view text, std::size_t at, std::size_t& subpart,
                             char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  subpart = 1;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte has a narrower range after some leads: E0 needs A0 or more to rule out
    // overlong forms, and ED stops at 9F to rule out surrogates.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    // A stray continuation byte, C0, C1 or F5 and above cannot start a sequence, so subpart stays
    // 1.
    return 0;
  }
  codePoint = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      subpart = i;
      return 0;
    }
    const unsigned char next = byte(at + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
      // The offending byte is left out, as it may start a sequence itself: E2 82 41 gives subpart
      // 2, then 41 is read as "A".
      subpart = i;
      return 0;
    }
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return length;
}

void appendEscaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (!text::appendJsonEscape(out, static_cast<unsigned char>(c))) {
      out += c;
    }
  }
}

}  // namespace

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t subpart = 1;
    char32_t codePoint = 0;
    const std::size_t length = wellFormedLength(text, at, subpart, codePoint);
    if (length == 0) {
      text::appendUtf8(out, kReplacement);
      at += subpart;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, sanitizeUtf8(text));
  out += '"';
  return out;
}

// A value right after its key takes no comma, since key() already placed one; at top level the
// stack is empty and nothing is written.
void JsonWriter::_beforeValue() {
  if (_afterKey) {
    _afterKey = false;
    return;
  }
  if (!_hasMembers.empty()) {
    if (_hasMembers.back()) {
      _out += ',';
    }
    _hasMembers.back() = true;
  }
}

JsonWriter& JsonWriter::beginObject() {
  _beforeValue();
  _out += '{';
  _hasMembers.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  // Needs an open container, because pop_back on an empty vector is undefined.
  _hasMembers.pop_back();
  _out += '}';
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  _beforeValue();
  _out += '[';
  _hasMembers.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  _hasMembers.pop_back();
  _out += ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  _beforeValue();
  _out += jsonString(name);
  _out += ':';
  _afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  _beforeValue();
  _out += jsonString(text);
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
  _beforeValue();
  _out += std::to_string(number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  // Tested before _beforeValue, because null() calls it too and a second call could add a stray
  // comma.
  if (!std::isfinite(number)) {
    return null();
  }
  _beforeValue();
  std::array<char, 64> text{};
  // For example, 1.23456 becomes 1234.56, rounds to 1235 and is written as 1.235.
  const double rounded = std::round(number * 1000) / 1000;
  const auto result = std::to_chars(text.data(), text.data() + text.size(), rounded);
  _out.append(text.data(), result.ptr);
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  _beforeValue();
  _out += flag ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(const std::optional<std::string>& text) {
  return text ? value(std::string_view(*text)) : null();
}

JsonWriter& JsonWriter::null() {
  _beforeValue();
  _out += "null";
  return *this;
}

}  // namespace sigilmark::cli
