// Signer recovery for Ethereum personal messages (EIP-191) over a 32-byte
// digest, on secp256k1.
//
// The signed message is the 28-byte prefix 0x19 "Ethereum Signed Message:\n32"
// followed by the digest; its Keccak-256 is the hash the signature covers.
// Recovery parses r and s (each must lie in 1..n-1), takes the recovery id from
// v (27..34, with 0..7 standing for 27..34), recovers the public key, and turns
// it into the 20-byte address. Every step is checked: a failure at any step
// gives no address, never a wrong one. Nothing here throws for bad input, and
// nothing is logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sigilmark::crypto {

using Digest32 = std::array<std::uint8_t, 32>;
using Signature65 = std::array<std::uint8_t, 65>;
using Address20 = std::array<std::uint8_t, 20>;

// Length of the EIP-191 prefix for a 32-byte message: 0x19, "Ethereum Signed Message:", "\n", "32".
inline constexpr std::size_t kPersonalMessagePrefixSize = 28;
inline constexpr std::array<std::uint8_t, kPersonalMessagePrefixSize> kPersonalMessagePrefix = {
    0x19, 'E', 't', 'h', 'e', 'r', 'e', 'u', 'm', ' ', 'S', 'i',  'g', 'n',
    'e',  'd', ' ', 'M', 'e', 's', 's', 'a', 'g', 'e', ':', '\n', '3', '2'};

// Keccak-256 of the personal message that wraps `digest32`.
[[nodiscard]] Digest32 personalMessageHash(std::span<const std::uint8_t, 32> digest32);

// The address whose key signed the personal message over `digest32`, or none
// when no key can be recovered: v outside 27..34 (after 0..7 are raised by
// 27), r or s zero or not below the group order, no curve point for r and the
// recovery id, or a recovered point at infinity. High-s signatures are
// accepted, as Ethereum's recovery accepts them.
[[nodiscard]] std::optional<Address20> recoverPersonalSigner(
    std::span<const std::uint8_t, 32> digest32,
    std::span<const std::uint8_t, 65> signature65) noexcept;

// The address of a 64-byte uncompressed public key (X then Y, big-endian,
// without the 0x04 marker): the last 20 bytes of its Keccak-256.
[[nodiscard]] Address20 addressFromPublicKey(std::span<const std::uint8_t, 64> publicKey64);

// "0x" followed by the 40 lower-case hex digits of `address`.
[[nodiscard]] std::string addressToHex(const Address20& address);

// The EIP-55 mixed-case checksum form of an address given as 40 hex digits in
// any case, with or without "0x"; none for any other text. The result always
// carries "0x".
[[nodiscard]] std::optional<std::string> toChecksumAddress(std::string_view address);

// Known-answer checks of Keccak-256 and of one personal-message recovery, plus
// the secp256k1 library's own self-test. Throws SigilmarkError on a wrong
// answer. The crypto library runs them (with its other checks) when it is
// first opened; this opens it.
void selfTestPersonalMessage();

}  // namespace sigilmark::crypto
