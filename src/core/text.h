// Text helpers shared by every layer: the white-space set used for trimming,
// full Unicode lower-casing, strict UTF-8 checks and hex formatting.
//
// Texts are UTF-8 in std::string. Trimming and lower-casing never fail: bytes
// that are not valid UTF-8 are kept as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sigilmark::text {

// True for the characters trimming removes: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
bool isTrimmedSpace(char32_t codePoint) noexcept;

// `text` without leading and trailing characters of the white-space set.
std::string trim(std::string_view text);

// Full Unicode lower-casing (the unconditional mappings, so U+0130 becomes
// "i" + U+0307). Invalid UTF-8 bytes are copied unchanged.
std::string toLower(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes) noexcept;

// One decoded UTF-8 sequence.
struct Utf8Step {
  char32_t codePoint;
  std::size_t length;  // bytes consumed, 1 to 4
};

// Whether decodeUtf8At accepts the three-byte forms of U+D800..U+DFFF. Only
// text that came through the JSON reader holds them (an unpaired \u escape).
enum class Surrogates { Reject, Accept };

// Decodes the UTF-8 sequence starting at `pos` (< s.size()), or nothing when it
// is not a well-formed one: overlongs, truncated sequences and values above
// U+10FFFF are refused; surrogates as `surrogates` says.
std::optional<Utf8Step> decodeUtf8At(std::string_view s, std::size_t pos,
                                     Surrogates surrogates = Surrogates::Reject) noexcept;

// The value of one hex digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Lower-case hex of `bytes`, two digits a byte, no prefix.
std::string toHex(std::span<const std::uint8_t> bytes);

// Appends the JSON escape of `c` when it must be escaped inside a JSON string
// (quote, backslash, or a control character below U+0020: the short forms
// \b \t \n \f \r where they exist, else \u00XX in lower-case hex) and
// returns true; returns false and appends nothing for any other character.
bool appendJsonEscape(std::string& out, char32_t c);

// Appends the UTF-8 encoding of `codePoint` (surrogates are encoded as
// three-byte sequences, which only the JSON reader uses, to carry unpaired \u
// escapes).
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace sigilmark::text
