#include "core/crypto/personal_message.h"

#include <algorithm>

#include "core/crypto/crypto_library.h"
#include "core/crypto/keccak.h"
#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::crypto {

Digest32 personalMessageHash(std::span<const std::uint8_t, 32> digest32) {
  std::array<std::uint8_t, kPersonalMessagePrefixSize + 32> message{};
  std::copy(kPersonalMessagePrefix.begin(), kPersonalMessagePrefix.end(), message.begin());
  std::copy(digest32.begin(), digest32.end(), message.begin() + kPersonalMessagePrefixSize);
  return keccak256(message);
}

std::optional<Address20> recoverPersonalSigner(
    std::span<const std::uint8_t, 32> digest32,
    std::span<const std::uint8_t, 65> signature65) noexcept {
  try {
    Address20 address{};
    if (!cryptoLibrary().recoverPersonalSigner(digest32.data(), signature65.data(),
                                               address.data())) {
      return std::nullopt;
    }
    return address;
  } catch (...) {
    // Without the crypto library no signer can be recovered. Every caller has
    // used the library before (an unlock derives its key through it, the
    // verifier checks it at its start), so that failure was reported there.
    return std::nullopt;
  }
}

Address20 addressFromPublicKey(std::span<const std::uint8_t, 64> publicKey64) {
  const Keccak256Digest hash = keccak256(publicKey64);
  Address20 address{};
  std::copy(hash.end() - address.size(), hash.end(), address.begin());
  return address;
}

std::string addressToHex(const Address20& address) {
  return "0x" + text::toHex(address);
}

std::optional<std::string> toChecksumAddress(std::string_view address) {
  if (address.size() >= 2 && address[0] == '0' && (address[1] == 'x' || address[1] == 'X')) {
    address.remove_prefix(2);
  }
  if (address.size() != 40) {
    return std::nullopt;
  }
  std::string lower(address);
  for (char& c : lower) {
    if (text::hexDigitValue(c) < 0) {
      return std::nullopt;
    }
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // EIP-55: a letter is upper-cased where the matching nibble of the
  // Keccak-256 of the lower-case hex text is 8 or more.
  const Keccak256Digest hash = keccak256(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(lower.data()), lower.size()));
  std::string result = "0x";
  result.reserve(42);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const std::uint8_t nibble = (i % 2 == 0) ? (hash[i / 2] >> 4) : (hash[i / 2] & 0x0f);
    char c = lower[i];
    if (c >= 'a' && nibble >= 8) {
      c = static_cast<char>(c - 'a' + 'A');
    }
    result.push_back(c);
  }
  return result;
}

void selfTestPersonalMessage() {
  // The crypto library runs these checks, among its others, when it is first
  // opened.
  (void)cryptoLibrary();
}

}  // namespace sigilmark::crypto
