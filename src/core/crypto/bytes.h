// Fixed-size byte arrays and byte views shared by the crypto services, and the
// one way secrets are cleared.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sigilmark::crypto {

using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;
using Tag16 = std::array<std::uint8_t, 16>;
using Digest32 = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites `secret` with zeros in a way the optimiser may not drop
// (OPENSSL_cleanse). Use it on derived keys and key material when done.
void wipe(std::span<std::uint8_t> secret) noexcept;

}  // namespace sigilmark::crypto
