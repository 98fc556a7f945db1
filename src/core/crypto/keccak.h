// Keccak-256 as Ethereum uses it: the original Keccak padding (pad byte 0x01),
// not the FIPS 202 SHA3-256 padding (0x06). Addresses and EIP-191 personal
// messages are hashed with it.
//
// Both functions are pure and thread-safe. Any input is accepted; they raise
// SigilmarkError only if the hashing library itself fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sigilmark::crypto {

using Keccak256Digest = std::array<std::uint8_t, 32>;

// Keccak-256 of `bytes`.
[[nodiscard]] Keccak256Digest keccak256(std::span<const std::uint8_t> bytes);

// Keccak-256 of the bytes of `text` (UTF-8 as stored), as 64 lower-case hex digits.
[[nodiscard]] std::string keccak256Hex(std::string_view text);

}  // namespace sigilmark::crypto
