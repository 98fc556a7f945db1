// The primitives of libsigilmark-crypto.so over OpenSSL, Crypto++ and
// libsecp256k1, with the signatures of the entries in crypto_library.h. Only
// the library's own sources include this.
#pragma once

#include <cstdint>
#include <string>

#include "core/crypto/crypto_library.h"

namespace sigilmark::crypto::library {

// Overwrites `size` bytes at `data` in a way the optimiser may not drop.
void cleanse(void* data, std::size_t size) noexcept;

Sha256State* sha256New() noexcept;
void sha256Free(Sha256State* state) noexcept;
bool sha256Update(Sha256State* state, ByteView bytes) noexcept;
bool sha256Finish(Sha256State* state, std::uint8_t* digest32) noexcept;
bool sha256Digest(ByteView bytes, std::uint8_t* digest32) noexcept;

GcmOutcome gcmOpen(ByteView aad, ByteView ciphertext, ByteView key32, ByteView tag16,
                   ByteView nonce12, std::uint8_t* plaintextOut) noexcept;
GcmOpenerState* gcmOpenerNew(ByteView key32, ByteView nonce12, ByteView aad) noexcept;
void gcmOpenerFree(GcmOpenerState* state) noexcept;
bool gcmOpenerUpdate(GcmOpenerState* state, ByteView ciphertext,
                     std::uint8_t* plaintextOut) noexcept;
GcmOutcome gcmOpenerFinish(GcmOpenerState* state, ByteView tag) noexcept;

Pbkdf2Outcome pbkdf2Sha256(std::uint64_t iterations, ByteView password, ByteView salt,
                           std::uint8_t* key32, Pbkdf2Step step, void* stepContext) noexcept;

bool keccak256(ByteView bytes, std::uint8_t* digest32) noexcept;
bool recoverPersonalSigner(const std::uint8_t* digest32, const std::uint8_t* signature65,
                           std::uint8_t* address20) noexcept;
// secp256k1's own self-test, which aborts the process when it fails.
void secp256k1SelfTest() noexcept;

}  // namespace sigilmark::crypto::library
