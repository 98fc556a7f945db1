/*
 * Reads hex text in two ways: a tolerant one that trims, lower-cases and drops a prefix before
 * checking, and a strict one that takes the digits as they stand.
 */
#include "core/hex.h"

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::hex {
namespace {

constexpr std::size_t kHash32Digits = 64;

bool isLowerHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string_view withoutPrefix(std::string_view text) noexcept {
  return text.starts_with("0x") ? text.substr(2) : text;
}

std::string normalized(std::string_view text) {
  // Lower-casing comes before the prefix test so that "0X" matches as well. Only one prefix goes:
  // "0x0xab" becomes "0xab", which isHex64 then refuses for its "x".
  std::string result = text::toLower(text::trim(text));
  if (result.starts_with("0x")) {
    result.erase(0, 2);
  }
  return result;
}

bool isHex64(std::string_view digits) noexcept {
  return digits.size() == kHash32Digits &&
         std::all_of(digits.begin(), digits.end(), isLowerHexDigit);
}

std::string normalizeHex64(std::string_view text) {
  std::string digits = normalized(text);
  if (!isHex64(digits)) {
    throw InvalidArgumentError("Expected 32-byte hex.", "hex", std::string(text));
  }
  return digits;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view digits) {
  // An even count also keeps digits[i + 1] below in range.
  if (digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = text::hexDigitValue(digits[i]);
    const int low = text::hexDigitValue(digits[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // The first digit is the high half: "7f" gives 7 << 4 | 15 = 127.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace sigilmark::hex
