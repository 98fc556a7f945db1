/*
 * Decodes the text one character at a time and appends it to a single output string, either as its
 * original bytes or as an escape written by Escaper, which holds a reference to that string.
 */
#include "viewer/escaped_text.h"

#include "core/text.h"

namespace sigilmark::viewer {

namespace {

class Escaper {
 public:
  Escaper(std::string& out, bool upperCaseHex)
      : _out(out), _digits(upperCaseHex ? "0123456789ABCDEF" : "0123456789abcdef") {}

  void byte(unsigned char value) {
    _out += "\\x";
    _out += _digits[value >> 4];
    _out += _digits[value & 0x0F];
  }

  void codePoint(char32_t value) {
    const bool wide = value > 0xFFFF;
    _out += wide ? "\\U" : "\\u";
    // The highest digit goes first: a starting shift of 12 gives four digits and 28 gives eight,
    // so U+202E ends in 202E and U+E0001 in 000E0001.
    for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
      _out += _digits[(value >> shift) & 0x0F];
    }
  }

 private:
  std::string& _out;
  const char* _digits;
};

}  // namespace

std::string escapeText(std::string_view text, const EscapePolicy& policy) {
  std::string out;
  out.reserve(text.size());
  Escaper escape(out, policy.upperCaseHex);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto step = text::decodeUtf8At(text, at);
    if (!step) {
      escape.byte(static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    const char32_t c = step->codePoint;
    if (c == '\n') {
      out += policy.keepLineBreaks ? "\n" : "\\n";
    } else if (c == '\r') {
      if (policy.keepLineBreaks && at + 1 < text.size() && text[at + 1] == '\n') {
        out += '\n';
        // Passes the carriage return; the step at the foot of the loop then passes the line feed.
        ++at;  // the pair is one break
      } else {
        out += "\\r";
      }
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // Tested before the policy, so these controls get two digits even if the policy would hide
      // them too.
      escape.byte(static_cast<unsigned char>(c));
    } else if (policy.hidden != nullptr && policy.hidden(c)) {
      escape.codePoint(c);
    } else {
      out.append(text.substr(at, step->length));
    }
    at += step->length;
  }
  return out;
}

}  // namespace sigilmark::viewer
