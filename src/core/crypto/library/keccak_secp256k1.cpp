// Keccak-256 with Crypto++ and the EIP-191 personal-message signer recovery
// with libsecp256k1.
#include <cryptopp/cryptlib.h>
#include <cryptopp/keccak.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <array>

#include "core/crypto/library/primitives.h"
#include "core/crypto/personal_message.h"

namespace sigilmark::crypto::library {
namespace {

constexpr std::uint8_t kVOffset = 27;
constexpr std::uint8_t kVLast = 34;
// Ids 4..7 would put x at r + 2n or r + 3n, which always lies beyond the field
// prime, so only 0..3 can name a point. They must be filtered here: the
// library treats any other id as caller misuse and aborts.
constexpr int kMaxRecoveryId = 3;

constexpr std::size_t kUncompressedKeySize = 65;

}  // namespace

bool keccak256(ByteView bytes, std::uint8_t* digest32) noexcept {
  try {
    CryptoPP::Keccak_256 hash;
    static_assert(CryptoPP::Keccak_256::DIGESTSIZE == 32);
    hash.Update(bytes.data(), bytes.size());
    hash.Final(digest32);
    return true;
  } catch (...) {
    // Hashing memory has no failure mode of its own; should the library still
    // throw, no partial digest may be mistaken for a result.
    std::fill_n(digest32, 32, std::uint8_t{0});
    return false;
  }
}

bool recoverPersonalSigner(const std::uint8_t* digest32, const std::uint8_t* signature65,
                           std::uint8_t* address20) noexcept {
  std::uint8_t v = signature65[64];
  if (v < kVOffset) {
    v = static_cast<std::uint8_t>(v + kVOffset);
  }
  if (v > kVLast) {
    return false;
  }
  const int recoveryId = v - kVOffset;
  if (recoveryId > kMaxRecoveryId) {
    return false;
  }

  const secp256k1_context* context = secp256k1_context_static;
  secp256k1_ecdsa_recoverable_signature signature;
  // Fails when r or s is not below the group order.
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(context, &signature, signature65,
                                                          recoveryId) != 1) {
    return false;
  }

  // The signed message: the prefix, then the digest.
  std::array<std::uint8_t, kPersonalMessagePrefixSize + 32> message{};
  std::copy(kPersonalMessagePrefix.begin(), kPersonalMessagePrefix.end(), message.begin());
  std::copy_n(digest32, 32, message.begin() + kPersonalMessagePrefixSize);
  std::array<std::uint8_t, 32> hash{};
  if (!keccak256(message, hash.data())) {
    return false;
  }
  secp256k1_pubkey publicKey;
  // Fails for r or s of zero, an x with no curve point, or Q at infinity.
  if (secp256k1_ecdsa_recover(context, &publicKey, &signature, hash.data()) != 1) {
    return false;
  }

  std::array<std::uint8_t, kUncompressedKeySize> serialised{};
  std::size_t serialisedSize = serialised.size();
  if (secp256k1_ec_pubkey_serialize(context, serialised.data(), &serialisedSize, &publicKey,
                                    SECP256K1_EC_UNCOMPRESSED) != 1 ||
      serialisedSize != kUncompressedKeySize || serialised[0] != 0x04) {
    return false;
  }
  // The address: the last 20 bytes of the Keccak-256 of X and Y.
  std::array<std::uint8_t, 32> keyHash{};
  if (!keccak256(ByteView(serialised).subspan(1), keyHash.data())) {
    return false;
  }
  std::copy(keyHash.end() - 20, keyHash.end(), address20);
  return true;
}

void secp256k1SelfTest() noexcept {
  secp256k1_selftest();
}

}  // namespace sigilmark::crypto::library
