// Every use of OpenSSL's libcrypto, Crypto++ and libsecp256k1 lives in a
// shared library of its own, libsigilmark-crypto.so, opened on the first
// operation that needs one of them. A program that only opens and inspects
// packages (the window until its first unlock) then never loads those
// libraries, nor libgomp, which Crypto++ brings.
//
// The library sits at a fixed place relative to the running program's folder
// (the same in the build tree and where installed), never on a search path.
// A program linked with it (the tests, the benchmarks) uses its own copy.
//
// The first load runs the library's known-answer self-checks; a library that
// cannot be opened or fails them makes every operation that needs it throw
// CryptoUnavailableError with the reason, the same one each time.
//
// Nothing is thrown across the library's edge: each entry reports success or
// failure, and the public crypto headers (sha256.h, cipher_engine_io.h,
// pbkdf2_runner_io.h, keccak.h, personal_message.h) turn that back into the
// errors they document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/crypto/bytes.h"
#include "core/errors.h"

namespace sigilmark::crypto {

// The crypto library could not be opened, is not this program's, or gave a
// wrong known answer. The text says which.
class CryptoUnavailableError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// Opaque states owned by the library.
struct Sha256State;
struct GcmOpenerState;

// How an opening ended: only notAuthentic is a verdict on the key or data.
enum class GcmOutcome : int { opened = 0, notAuthentic = 1, fault = 2 };
enum class Pbkdf2Outcome : int { derived = 0, stopped = 1, fault = 2 };

// Called by the derivation after each batch of iterations with the count done
// so far; false stops it.
using Pbkdf2Step = bool (*)(void* context, std::uint64_t done, std::uint64_t total) noexcept;

// What the library offers; one instance, returned by its entry point. Sizes
// the callers promise (digests, keys, addresses) are as the names say.
struct CryptoLibraryApi {
  // Raised whenever the entries change in a way the caller must know.
  int abiVersion = 0;

  // The known-answer checks of every primitive below and the secp256k1
  // library's own self-test. False with the sentence to show in `failure`.
  bool (*selfCheck)(std::string& failure) noexcept = nullptr;

  // SHA-256. New gives null when the backend cannot start one; finish writes
  // 32 bytes and starts the state afresh.
  Sha256State* (*sha256New)() noexcept = nullptr;
  void (*sha256Free)(Sha256State* state) noexcept = nullptr;
  bool (*sha256Update)(Sha256State* state, ByteView bytes) noexcept = nullptr;
  bool (*sha256Finish)(Sha256State* state, std::uint8_t* digest32) noexcept = nullptr;
  bool (*sha256Digest)(ByteView bytes, std::uint8_t* digest32) noexcept = nullptr;

  // AES-256-GCM opening of one piece into `plaintextOut` (as long as the
  // ciphertext). Anything but `opened` leaves `plaintextOut` zeroed.
  GcmOutcome (*gcmOpen)(ByteView aad, ByteView ciphertext, ByteView key32, ByteView tag16,
                        ByteView nonce12, std::uint8_t* plaintextOut) noexcept = nullptr;

  // The streaming opener. New gives null for a key or nonce of the wrong size
  // or a failing backend; update writes ciphertext.size() bytes; finish
  // checks the tag (a tag of another length never authenticates).
  GcmOpenerState* (*gcmOpenerNew)(ByteView key32, ByteView nonce12,
                                  ByteView aad) noexcept = nullptr;
  void (*gcmOpenerFree)(GcmOpenerState* state) noexcept = nullptr;
  bool (*gcmOpenerUpdate)(GcmOpenerState* state, ByteView ciphertext,
                          std::uint8_t* plaintextOut) noexcept = nullptr;
  GcmOutcome (*gcmOpenerFinish)(GcmOpenerState* state, ByteView tag) noexcept = nullptr;

  // PBKDF2-HMAC-SHA256 with one 32-byte block, written into `key32`, which
  // is zeroed when the derivation does not end with `derived`. `step` is
  // called after every batch (and once for a count of 1).
  Pbkdf2Outcome (*pbkdf2Sha256)(std::uint64_t iterations, ByteView password, ByteView salt,
                                std::uint8_t* key32, Pbkdf2Step step,
                                void* stepContext) noexcept = nullptr;

  // Keccak-256 (the original padding).
  bool (*keccak256)(ByteView bytes, std::uint8_t* digest32) noexcept = nullptr;

  // The EIP-191 personal-message signer over a 32-byte digest, as
  // personal_message.h describes recoverPersonalSigner. False when there is
  // none.
  bool (*recoverPersonalSigner)(const std::uint8_t* digest32, const std::uint8_t* signature65,
                                std::uint8_t* address20) noexcept = nullptr;
};

inline constexpr int kCryptoLibraryAbiVersion = 1;

// The library, opened and self-checked on the first call (thread-safe).
// Throws CryptoUnavailableError when it cannot be used.
const CryptoLibraryApi& cryptoLibrary();

}  // namespace sigilmark::crypto

// The library's one entry point.
extern "C" const sigilmark::crypto::CryptoLibraryApi* sigilmark_crypto_library_api();
