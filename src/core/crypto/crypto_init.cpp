#include "core/crypto/crypto_init.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "core/crypto/cipher_engine_io.h"
#include "core/crypto/pbkdf2_runner_io.h"
#include "core/crypto/personal_message.h"
#include "core/crypto/sha256.h"
#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::crypto {
namespace {

ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void expect(bool ok, std::string_view what) {
  if (!ok) {
    throw SigilmarkError("The crypto self-check failed (" + std::string(what) + ").");
  }
}

void checkSha256() {
  // FIPS 180-4 example "abc".
  expect(text::toHex(Sha256::digest(asBytes("abc"))) ==
             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "SHA-256");
}

void checkAesGcm() {
  // NIST GCM test case 14: zero key and nonce, one zero block.
  const Key32 key{};
  const Nonce12 nonce{};
  constexpr std::array<std::uint8_t, 16> ciphertext{0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e,
                                                    0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18};
  Tag16 tag{0xd0, 0xd1, 0xc8, 0xa7, 0x99, 0x99, 0x6b, 0xf0,
            0x26, 0x5b, 0x98, 0xb5, 0xd4, 0x8a, 0xb9, 0x19};
  const Bytes plaintext = CipherEngine::openChunk({}, ciphertext, key, tag, nonce);
  expect(plaintext == Bytes(16, 0), "AES-256-GCM");
  tag[0] ^= 1;
  bool rejected = false;
  try {
    (void)CipherEngine::openChunk({}, ciphertext, key, tag, nonce);
  } catch (const CipherAuthenticationError&) {
    rejected = true;
  }
  expect(rejected, "AES-256-GCM tag check");
}

void checkPbkdf2() {
  // Two iterations cover both the first block and the chained rounds.
  Key32 key = derivePbkdf2Key(2, "password", asBytes("salt"));
  const bool ok =
      text::toHex(key) == "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43";
  wipe(key);
  expect(ok, "PBKDF2-HMAC-SHA256");
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    checkSha256();
    checkAesGcm();
    checkPbkdf2();
    selfTestPersonalMessage();
  });
}

}  // namespace sigilmark::crypto
