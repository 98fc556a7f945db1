// Start-up self-check of the crypto backend. The host, the command-line
// verifier and each test program call init() first.
#pragma once

namespace sigilmark::crypto {

// Runs known-answer tests of AES-256-GCM opening, SHA-256,
// PBKDF2-HMAC-SHA256, Keccak-256 and secp256k1 signer recovery. Throws SigilmarkError when the
// backend gives a wrong answer. Cheap; only the first call does the work, and it is thread-safe.
void init();

}  // namespace sigilmark::crypto
