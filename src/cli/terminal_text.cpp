#include "cli/terminal_text.h"

#include "core/text.h"

namespace sigilmark::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

void appendCodePointEscape(std::string& out, char32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHexDigits[(codePoint >> shift) & 0x0F];
  }
}

// Characters above U+007F that a terminal or a text view acts on instead of
// showing: C1 controls, the line and paragraph separators, and the
// bidirectional marks, embeddings, overrides and isolates.
bool isHiddenControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string terminalSafe(std::string_view text) {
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
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendByteEscape(out, static_cast<unsigned char>(c));
    } else if (isHiddenControl(c)) {
      appendCodePointEscape(out, c);
    } else {
      out.append(text.substr(at, step->length));
    }
    at += step->length;
  }
  return out;
}

}  // namespace sigilmark::cli
