/*
 * Computes Keccak-256 through the crypto library and turns a failed call into SigilmarkError. The
 * text form hashes the bytes as they are stored; loading errors from cryptoLibrary() pass through
 * unchanged.
 */
#include "core/crypto/keccak.h"

#include "core/crypto/crypto_library.h"
#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::crypto {

Keccak256Digest keccak256(std::span<const std::uint8_t> bytes) {
  Keccak256Digest digest{};
  if (!cryptoLibrary().keccak256(bytes, digest.data())) {
    throw SigilmarkError("Keccak-256 could not be computed.");
  }
  return digest;
}

std::string keccak256Hex(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const Keccak256Digest digest = keccak256({data, text.size()});
  return text::toHex(digest);
}

}  // namespace sigilmark::crypto
