// Start-up self-check of the crypto backend. The command-line verifier and
// each test program call init() first. The window does not: it opens the
// crypto library (crypto_library.h), which runs the same checks, on its first
// unlock.
#pragma once

namespace sigilmark::crypto {

// Opens the crypto library, which runs known-answer tests of AES-256-GCM
// opening, SHA-256, PBKDF2-HMAC-SHA256, Keccak-256 and secp256k1 signer
// recovery. Throws SigilmarkError (CryptoUnavailableError) when the library
// cannot be opened or gives a wrong answer. Cheap; only the first call does
// the work, and it is thread-safe.
void init();

}  // namespace sigilmark::crypto
