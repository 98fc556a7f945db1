#include "core/crypto/keccak.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/keccak.h>

#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::crypto {

Keccak256Digest keccak256(std::span<const std::uint8_t> bytes) {
  Keccak256Digest digest{};
  try {
    CryptoPP::Keccak_256 hash;
    static_assert(CryptoPP::Keccak_256::DIGESTSIZE == digest.size());
    hash.Update(bytes.data(), bytes.size());
    hash.Final(digest.data());
  } catch (const CryptoPP::Exception&) {
    // Hashing memory has no failure mode of its own; should the library still
    // throw, no partial digest may be mistaken for a result.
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
