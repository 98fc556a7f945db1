// The entry point of libsigilmark-crypto.so (see core/crypto/crypto_library.h)
// and the known-answer checks the loader runs once before the first use.
#include <array>
#include <string_view>

#include "core/crypto/library/primitives.h"

namespace sigilmark::crypto::library {
namespace {

ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of a constant written in hex digits.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> fromHex(std::string_view hex) {
  // Handles 0-9 and lower-case a-f only; the constants in this file must keep to that.
  const auto value = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  };
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    // Two digits make a byte, the high one first: "ba" gives 11 << 4 | 10 = 186. The text must
    // hold at least 2 * N digits.
    bytes[i] = static_cast<std::uint8_t>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
  }
  return bytes;
}

using Bytes32 = std::array<std::uint8_t, 32>;

bool checkSha256() {
  // FIPS 180-4 example "abc", in one piece and in two.
  constexpr Bytes32 kExpected =
      fromHex<32>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Separate buffers, so the one-shot and the streaming path are each compared with the expected
  // digest.
  Bytes32 whole{};
  Bytes32 streamed{};
  Sha256State* state = sha256New();
  if (state == nullptr) {
    return false;
  }
  const bool ok = sha256Update(state, asBytes("a")) && sha256Update(state, asBytes("bc")) &&
                  sha256Finish(state, streamed.data());
  // The state is freed before the result is judged, so a failed step does not leak it.
  sha256Free(state);
  return ok && sha256Digest(asBytes("abc"), whole.data()) && whole == kExpected &&
         streamed == kExpected;
}

bool checkAesGcm() {
  // NIST GCM test case 14: zero key and nonce, one zero block.
  const Bytes32 key{};
  const std::array<std::uint8_t, 12> nonce{};
  constexpr auto kCiphertext = fromHex<16>("cea7403d4d606b6e074ec5d3baf39d18");
  // Not constexpr like the ciphertext, because one bit is flipped below for the refusal check.
  auto tag = fromHex<16>("d0d1c8a799996bf0265b98b5d48ab919");
  std::array<std::uint8_t, 16> plaintext{};
  // The expected plaintext is all zeros, so the buffer starts as 0xff; otherwise a backend that
  // wrote nothing would pass.
  plaintext.fill(0xff);
  if (gcmOpen({}, kCiphertext, key, tag, nonce, plaintext.data()) != GcmOutcome::opened ||
      plaintext != std::array<std::uint8_t, 16>{}) {
    return false;
  }
  // The streaming opener agrees, and a changed tag is refused.
  GcmOpenerState* opener = gcmOpenerNew(key, nonce, {});
  if (opener == nullptr) {
    return false;
  }
  // Refilled because the first opening left the zeros that this one has to produce.
  plaintext.fill(0xff);
  const bool streamed = gcmOpenerUpdate(opener, kCiphertext, plaintext.data()) &&
                        gcmOpenerFinish(opener, tag) == GcmOutcome::opened &&
                        plaintext == std::array<std::uint8_t, 16>{};
  gcmOpenerFree(opener);
  // One bit is enough: the first byte goes from 0xd0 to 0xd1. The result must be notAuthentic; a
  // fault does not pass, since callers treat the two differently.
  tag[0] ^= 1;
  return streamed &&
         gcmOpen({}, kCiphertext, key, tag, nonce, plaintext.data()) == GcmOutcome::notAuthentic;
}

bool checkPbkdf2() {
  // Two iterations cover both the first block and the chained rounds.
  constexpr Bytes32 kExpected =
      fromHex<32>("ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43");
  Bytes32 key{};
  // The derivation stops when its step returns false, so this one returns true every time.
  const Pbkdf2Step keepGoing = [](void*, std::uint64_t, std::uint64_t) noexcept { return true; };
  const bool ok = pbkdf2Sha256(2, asBytes("password"), asBytes("salt"), key.data(), keepGoing,
                               nullptr) == Pbkdf2Outcome::derived &&
                  key == kExpected;
  cleanse(key.data(), key.size());
  return ok;
}

// The expected digest also pins the padding: SHA3-256 of "abc" differs, so a mix-up of the two
// fails here.
bool checkKeccak() {
  Bytes32 digest{};
  return keccak256(asBytes("abc"), digest.data()) &&
         digest == fromHex<32>("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

bool checkSignerRecovery() {
  // A signature made by an independent implementation (tests/data/vectors).
  constexpr Bytes32 kDigest =
      fromHex<32>("d1d43da6003b05883e5d5235e1053083b425b62088b30912dbedc125414f9fcf");
  // r and s take 32 bytes each and the last byte is v: 0x1c is 28, and 28 - 27 gives recovery id
  // 1.
  constexpr auto kSignature = fromHex<65>(
      "5802829d6dbd0dab5b04ce2855fd67dc6cee9e57da5f5ca39808abe134fd032c"
      "6dd3af42dc3f5351f8fe420440b6b7bb4399e8be574f5c61cecc53f070f7e72f1c");
  constexpr auto kAddress = fromHex<20>("9cc95290c42a4c02a0f3b19227e86f6f49ada287");
  std::array<std::uint8_t, 20> address{};
  return recoverPersonalSigner(kDigest.data(), kSignature.data(), address.data()) &&
         address == kAddress;
}

// Runs the checks in turn and stops at the first failure, whose sentence goes into `failure`. An
// empty `failure` at the end means success, so a new check must set a text when it fails.
bool selfCheck(std::string& failure) noexcept {
  try {
    failure.clear();
    if (!checkSha256()) {
      failure = "The crypto self-check failed (SHA-256).";
    } else if (!checkAesGcm()) {
      failure = "The crypto self-check failed (AES-256-GCM).";
    } else if (!checkPbkdf2()) {
      failure = "The crypto self-check failed (PBKDF2-HMAC-SHA256).";
    } else {
      // Returns no result: libsecp256k1 aborts the process if its own test fails. It runs before
      // signer recovery, which uses the library's static context.
      secp256k1SelfTest();
      if (!checkKeccak()) {
        failure = "Keccak-256 self-test failed.";
      } else if (!checkSignerRecovery()) {
        failure = "Signer recovery self-test failed.";
      }
    }
    return failure.empty();
  } catch (...) {
    // An exception must not leave a noexcept function. `failure` may be empty here, and the loader
    // then puts in a general sentence.
    return false;
  }
}

// The values are positional and must follow the member order of CryptoLibraryApi. The compiler
// does not catch every swap: sha256Digest and keccak256 have the same signature.
constexpr CryptoLibraryApi kApi{kCryptoLibraryAbiVersion,
                                selfCheck,
                                sha256New,
                                sha256Free,
                                sha256Update,
                                sha256Finish,
                                sha256Digest,
                                gcmOpen,
                                gcmOpenerNew,
                                gcmOpenerFree,
                                gcmOpenerUpdate,
                                gcmOpenerFinish,
                                pbkdf2Sha256,
                                keccak256,
                                recoverPersonalSigner};

}  // namespace
}  // namespace sigilmark::crypto::library

// C linkage keeps the name unmangled, so the loader can find it by the string it looks up; the
// default visibility keeps it exported even in a build that hides symbols. The table has static
// storage, so callers may keep the pointer and must not free it.
extern "C" __attribute__((visibility("default"))) const sigilmark::crypto::CryptoLibraryApi*
sigilmark_crypto_library_api() {
  return &sigilmark::crypto::library::kApi;
}
