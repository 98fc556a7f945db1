#include "viewer/display_text.h"

#include <algorithm>

#include "core/text.h"

namespace sigilmark::viewer {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

void appendCodePointEscape(std::string& out, char32_t codePoint) {
  const bool wide = codePoint > 0xFFFF;
  out += wide ? "\\U" : "\\u";
  for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
    out += kHexDigits[(codePoint >> shift) & 0x0F];
  }
}

}  // namespace

bool isHiddenCharacter(char32_t c) noexcept {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;  // C0, DEL, C1
  }
  switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x061C:  // Arabic letter mark
    case 0x180E:  // Mongolian vowel separator
    case 0x200B:  // zero width space
    case 0x200E:  // left-to-right mark
    case 0x200F:  // right-to-left mark
    case 0xFEFF:  // zero width no-break space
      return true;
    default:
      break;
  }
  return (c >= 0x2028 && c <= 0x202E) ||    // separators, embeddings, overrides
         (c >= 0x2060 && c <= 0x2064) ||    // word joiner, invisible operators
         (c >= 0x2066 && c <= 0x206F) ||    // isolates, deprecated format controls
         (c >= 0xFFF9 && c <= 0xFFFB) ||    // interlinear annotation
         (c >= 0x1BCA0 && c <= 0x1BCA3) ||  // shorthand format controls
         (c >= 0x1D173 && c <= 0x1D17A) ||  // musical format controls
         (c >= 0xE0000 && c <= 0xE007F);    // tags
}

std::string displayText(std::string_view text, TextShape shape) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto step = text::decodeUtf8At(text, at);
    if (!step) {
      appendByteEscape(out, static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    const char32_t c = step->codePoint;
    const bool paragraph = shape == TextShape::paragraph;
    if (c == '\n') {
      out += paragraph ? "\n" : "\\n";
    } else if (c == '\r') {
      if (paragraph && at + 1 < text.size() && text[at + 1] == '\n') {
        out += '\n';
        ++at;  // the pair is one break
      } else {
        out += "\\r";
      }
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendByteEscape(out, static_cast<unsigned char>(c));
    } else if (isHiddenCharacter(c)) {
      appendCodePointEscape(out, c);
    } else {
      out.append(text.substr(at, step->length));
    }
    at += step->length;
  }
  return out;
}

bool isBlankField(std::u16string_view text) noexcept {
  // Every member of the white-space set lies in the Basic Multilingual Plane,
  // so a code unit is judged alone; a surrogate is never blank.
  return std::all_of(text.begin(), text.end(),
                     [](char16_t unit) { return text::isTrimmedSpace(unit); });
}

}  // namespace sigilmark::viewer
