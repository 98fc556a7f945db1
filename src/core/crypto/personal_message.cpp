#include "core/crypto/personal_message.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>

#include "core/crypto/keccak.h"
#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::crypto {
namespace {

constexpr std::array<std::uint8_t, kPersonalMessagePrefixSize> kPersonalMessagePrefix = {
    0x19, 'E', 't', 'h', 'e', 'r', 'e', 'u', 'm', ' ', 'S', 'i',  'g', 'n',
    'e',  'd', ' ', 'M', 'e', 's', 's', 'a', 'g', 'e', ':', '\n', '3', '2'};

constexpr std::uint8_t kVOffset = 27;
constexpr std::uint8_t kVLast = 34;
// Ids 4..7 would put x at r + 2n or r + 3n, which always lies beyond the field
// prime, so only 0..3 can name a point. They must be filtered here: the
// library treats any other id as caller misuse and aborts.
constexpr int kMaxRecoveryId = 3;

constexpr std::size_t kUncompressedKeySize = 65;

}  // namespace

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
    std::uint8_t v = signature65[64];
    if (v < kVOffset) {
      v = static_cast<std::uint8_t>(v + kVOffset);
    }
    if (v > kVLast) {
      return std::nullopt;
    }
    const int recoveryId = v - kVOffset;
    if (recoveryId > kMaxRecoveryId) {
      return std::nullopt;
    }

    const secp256k1_context* context = secp256k1_context_static;
    secp256k1_ecdsa_recoverable_signature signature;
    // Fails when r or s is not below the group order.
    if (secp256k1_ecdsa_recoverable_signature_parse_compact(context, &signature, signature65.data(),
                                                            recoveryId) != 1) {
      return std::nullopt;
    }

    const Digest32 hash = personalMessageHash(digest32);
    secp256k1_pubkey publicKey;
    // Fails for r or s of zero, an x with no curve point, or Q at infinity.
    if (secp256k1_ecdsa_recover(context, &publicKey, &signature, hash.data()) != 1) {
      return std::nullopt;
    }

    std::array<std::uint8_t, kUncompressedKeySize> serialised{};
    std::size_t serialisedSize = serialised.size();
    if (secp256k1_ec_pubkey_serialize(context, serialised.data(), &serialisedSize, &publicKey,
                                      SECP256K1_EC_UNCOMPRESSED) != 1 ||
        serialisedSize != kUncompressedKeySize || serialised[0] != 0x04) {
      return std::nullopt;
    }
    return addressFromPublicKey(std::span<const std::uint8_t, 64>(serialised.data() + 1, 64));
  } catch (...) {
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
  secp256k1_selftest();
  if (keccak256Hex("abc") != "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45") {
    throw SigilmarkError("Keccak-256 self-test failed.");
  }
  // A signature made by an independent implementation (tests/data/vectors).
  constexpr std::string_view kDigest =
      "d1d43da6003b05883e5d5235e1053083b425b62088b30912dbedc125414f9fcf";
  constexpr std::string_view kSignature =
      "5802829d6dbd0dab5b04ce2855fd67dc6cee9e57da5f5ca39808abe134fd032c"
      "6dd3af42dc3f5351f8fe420440b6b7bb4399e8be574f5c61cecc53f070f7e72f1c";
  constexpr std::string_view kAddress = "0x9cc95290c42a4c02a0f3b19227e86f6f49ada287";
  Digest32 digest{};
  Signature65 signature{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(text::hexDigitValue(kDigest[2 * i]) << 4 |
                                          text::hexDigitValue(kDigest[2 * i + 1]));
  }
  for (std::size_t i = 0; i < signature.size(); ++i) {
    signature[i] = static_cast<std::uint8_t>(text::hexDigitValue(kSignature[2 * i]) << 4 |
                                             text::hexDigitValue(kSignature[2 * i + 1]));
  }
  const std::optional<Address20> address = recoverPersonalSigner(digest, signature);
  if (!address || addressToHex(*address) != kAddress) {
    throw SigilmarkError("Signer recovery self-test failed.");
  }
}

}  // namespace sigilmark::crypto
