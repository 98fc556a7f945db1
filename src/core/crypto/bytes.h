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
// (explicit_bzero, which needs no crypto library). Use it on derived keys and key material when
// done.
void wipe(std::span<std::uint8_t> secret) noexcept;

namespace detail {

// For tests that check every path wipes its key material: called on the
// wiping thread by each wipe() of bytes, with the bytes once cleared. Must
// not throw and must be safe to call from any thread. Null, the default,
// turns it off. The text counterpart is in secret_text.h.
using ByteWipeObserver = void (*)(std::span<const std::uint8_t> cleared) noexcept;
void setByteWipeObserver(ByteWipeObserver observer) noexcept;

}  // namespace detail

}  // namespace sigilmark::crypto
