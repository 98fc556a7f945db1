#include "domain/proof/canonical_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto/sha256.h"
#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::proof {
namespace {

// ---------------------------------------------------------------------------
// Texts as UTF-16 code units. Our strings are UTF-8, except that the JSON
// reader carries an unpaired surrogate from a \u escape as its three-byte
// form (ED A0 80..ED BF BF). Decoding here accepts exactly that extension.

// A scalar value, or a surrogate from the three-byte form.
using CodeUnitStep = text::Utf8Step;

bool isSurrogate(char32_t c) noexcept {
  return c >= 0xD800 && c <= 0xDFFF;
}
bool isHighSurrogate(char32_t c) noexcept {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) noexcept {
  return c >= 0xDC00 && c <= 0xDFFF;
}

std::optional<CodeUnitStep> decodeGeneralized(std::string_view s, std::size_t pos) noexcept {
  return text::decodeUtf8At(s, pos, text::Surrogates::Accept);
}

[[noreturn]] void notUnicodeText() {
  throw InvalidArgumentError("Canonical JSON only accepts Unicode text.");
}

// Decodes one character at `pos`, joining a high and a low surrogate that were
// carried separately into the character they form in UTF-16.
CodeUnitStep nextCharacter(std::string_view s, std::size_t pos) {
  auto step = decodeGeneralized(s, pos);
  if (!step) {
    notUnicodeText();
  }
  if (isHighSurrogate(step->codePoint) && pos + step->length < s.size()) {
    const auto low = decodeGeneralized(s, pos + step->length);
    if (low && isLowSurrogate(low->codePoint)) {
      const char32_t joined =
          0x10000 + ((step->codePoint - 0xD800) << 10) + (low->codePoint - 0xDC00);
      return CodeUnitStep{joined, step->length + low->length};
    }
  }
  return *step;
}

std::u16string toUtf16(std::string_view s) {
  std::u16string units;
  units.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const CodeUnitStep step = nextCharacter(s, pos);
    if (step.codePoint >= 0x10000) {
      const char32_t offset = step.codePoint - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(step.codePoint));
    }
    pos += step.length;
  }
  return units;
}

// ---------------------------------------------------------------------------
// Canonical writing.

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnitEscape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(unit >> shift) & 0xF]);
  }
}

void appendCanonicalString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t pos = 0; pos < s.size();) {
    // Plain ASCII runs need no decoding.
    const std::size_t runStart = pos;
    while (pos < s.size()) {
      const auto b = static_cast<unsigned char>(s[pos]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') {
        break;
      }
      ++pos;
    }
    out.append(s.substr(runStart, pos - runStart));
    if (pos == s.size()) {
      break;
    }
    const CodeUnitStep step = nextCharacter(s, pos);
    const char32_t c = step.codePoint;
    if (!text::appendJsonEscape(out, c)) {
      if (isSurrogate(c)) {
        appendUnitEscape(out, c);
      } else if (step.length == 4 || c < 0x10000) {
        out.append(s.substr(pos, step.length));
      } else {
        // A pair that was carried as two three-byte halves: write its proper
        // four-byte encoding.
        text::appendUtf8(out, c);
      }
    }
    pos += step.length;
  }
  out.push_back('"');
}

std::string numberText(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-Infinity" : "Infinity";
  }
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

void appendCanonicalFloat(std::string& out, double value) {
  if (!std::isfinite(value) || std::trunc(value) != value) {
    throw InvalidArgumentError("Canonical JSON only accepts integers, got " + numberText(value));
  }
  if (value == 0) {  // negative zero included
    out.push_back('0');
    return;
  }
  // A whole double is written as the exact integer it holds, with all its
  // digits, even beyond the int64 range (2^70 gives 1180591620717411303424).
  std::array<char, 400> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, 0);
  out.append(buffer.data(), result.ptr);
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

// True when `key` has a byte from 0xED up: a surrogate (ED A0..BF) or a
// character from U+E000 on, where UTF-8 byte order and UTF-16 order part.
bool mayOrderDifferently(std::string_view key) noexcept {
  return std::any_of(key.begin(), key.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xED; });
}

struct Member {
  std::u16string sortKey;  // filled only when byte order is not enough
  const std::string* key;
  const Json* value;
};

// One open array or object on the explicit stack of canonicalizeJson.
struct Frame {
  const Json* container;
  std::vector<Member> members;  // objects only: non-null members, sorted
  std::size_t size;
  std::size_t next = 0;
};

// Writes a scalar, or the opening bracket of a container and pushes its frame.
void beginValue(std::string& out, std::vector<Frame>& stack, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      appendInteger(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      appendInteger(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendCanonicalFloat(out, value.get<double>());
      return;
    case Json::value_t::string:
      appendCanonicalString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
      out.push_back('[');
      stack.push_back(Frame{&value, {}, value.size()});
      return;
    case Json::value_t::object: {
      std::vector<Member> members;
      bool byteOrderDiffers = false;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!member.is_null()) {
          members.push_back(Member{{}, &key, &member});
          byteOrderDiffers = byteOrderDiffers || mayOrderDifferently(key);
        }
      }
      // The members come in UTF-8 byte order, which is UTF-16 code unit order
      // unless a key holds a surrogate or a character from U+E000 up.
      if (byteOrderDiffers) {
        for (Member& m : members) {
          m.sortKey = toUtf16(*m.key);
        }
        std::sort(members.begin(), members.end(),
                  [](const Member& a, const Member& b) { return a.sortKey < b.sortKey; });
      }
      out.push_back('{');
      const std::size_t size = members.size();
      stack.push_back(Frame{&value, std::move(members), size});
      return;
    }
    default:
      throw InvalidArgumentError(std::string("Unsupported canonical JSON type: ") +
                                 value.type_name());
  }
}

}  // namespace

std::string canonicalizeJson(const Json& value) {
  std::string out;
  std::vector<Frame> stack;
  beginValue(out, stack, value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.size) {
      out.push_back(frame.container->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (frame.next > 0) {
      out.push_back(',');
    }
    const Json* child = nullptr;
    if (frame.container->is_object()) {
      const Member& member = frame.members[frame.next];
      appendCanonicalString(out, *member.key);
      out.push_back(':');
      child = member.value;
    } else {
      child = &(*frame.container)[frame.next];
    }
    ++frame.next;
    // May push a frame and so invalidate `frame`, which is not used after this.
    beginValue(out, stack, *child);
  }
  return out;
}

std::string sha256HexUtf8(std::string_view text) {
  // A text holding an unpaired surrogate has no UTF-8 form; such a code unit
  // is hashed as U+FFFD, as UTF-8 encoders of UTF-16 strings do.
  std::string replaced;
  std::string_view bytes = text;
  if (text.find('\xED') != std::string_view::npos) {
    for (std::size_t pos = 0; pos < text.size();) {
      const auto step = decodeGeneralized(text, pos);
      if (!step) {
        replaced.push_back(text[pos]);
        ++pos;
        continue;
      }
      if (isSurrogate(step->codePoint)) {
        const CodeUnitStep joined = nextCharacter(text, pos);
        if (joined.codePoint >= 0x10000) {
          text::appendUtf8(replaced, joined.codePoint);
        } else {
          replaced += "\xEF\xBF\xBD";
        }
        pos += joined.length;
      } else {
        replaced.append(text.substr(pos, step->length));
        pos += step->length;
      }
    }
    bytes = replaced;
  }
  return text::toHex(crypto::Sha256::digest(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

}  // namespace sigilmark::proof
