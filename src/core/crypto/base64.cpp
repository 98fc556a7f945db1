/*
 * Decodes Base64 strictly: a 256-entry table built at compile time maps each character to its
 * six-bit value, and decodeBase64 joins four values at a time into 24 bits and emits up to three
 * bytes. Empty text gives an empty result.
 */
#include "core/crypto/base64.h"

#include <array>

#include "core/errors.h"

namespace sigilmark::crypto {
namespace {

constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = makeDecodeTable();

// "=" is not in the table either, so padding in a wrong place, such as "xx=x" or "x===", is
// refused here.
std::uint8_t sextet(char c) {
  // The cast keeps the index within 0..255 where char is signed.
  const std::uint8_t value = kDecode[static_cast<unsigned char>(c)];
  if (value == kInvalid) {
    throw FormatError("Invalid Base64: unexpected character.");
  }
  return value;
}

}  // namespace

Bytes decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    throw FormatError("Invalid Base64: the length is not a multiple of 4.");
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::string_view quad = text.substr(at, 4);
    // Padding may only close the final quad: "xx==" or "xxx=".
    std::size_t padding = 0;
    if (last && quad[3] == '=') {
      padding = quad[2] == '=' ? 2 : 1;
    }
    const std::uint32_t a = sextet(quad[0]);
    const std::uint32_t b = sextet(quad[1]);
    const std::uint32_t c = padding == 2 ? 0 : sextet(quad[2]);
    const std::uint32_t d = padding >= 1 ? 0 : sextet(quad[3]);
    // For "TWE=", 19, 22 and 4 fill the top 18 bits, giving 77 and 97, "Ma".
    const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding == 2) {
      // Only the top two bits of b reach the output. "TQ==" (16) gives "M"; "TR==" (17) would give
      // the same byte, so it is refused to keep one spelling per value.
      if ((b & 0x0f) != 0) {
        throw FormatError("Invalid Base64: non-zero padding bits.");
      }
      break;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding == 1) {
      if ((c & 0x03) != 0) {
        throw FormatError("Invalid Base64: non-zero padding bits.");
      }
      break;
    }
    out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace sigilmark::crypto
