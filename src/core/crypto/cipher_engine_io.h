// Opening of sealed data with AES-256-GCM (NIST SP 800-38D, 12-byte nonce,
// 16-byte tag) and SHA-256 hashing of media.
//
// Guarantees: no plaintext is released unless the tag over AAD and ciphertext
// checked out; every reason an opening fails (wrong key, damaged nonce, tag,
// ciphertext or AAD, wrong sizes) surfaces as the one CipherError, whose text
// never carries the backend's messages. The operations are synchronous and
// keep no state; callers hop to a background worker themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/crypto/bytes.h"
#include "core/errors.h"

namespace sigilmark::crypto {

// Sealed data did not open. Deliberately one kind for every cause.
class CipherError : public SigilmarkError {
 public:
  CipherError() : SigilmarkError("The sealed data could not be opened.") {}
};

class CipherEngine {
 public:
  CipherEngine() = delete;

  // Opens a version 1 sealed payload laid out as nonce(12) | tag(16) |
  // ciphertext (empty AAD) under the 32-byte `key`. Returns the plaintext,
  // as long as the ciphertext. Throws CipherError, also for a payload shorter
  // than 28 bytes or a key that is not 32 bytes.
  static Bytes decrypt(ByteView payload, ByteView key);

  // Opens one chunk under the 32-byte `key` with the 12-byte `nonce`, the
  // 16-byte `tag` and the associated data `aad`. Returns the plaintext.
  // Throws CipherError.
  static Bytes openChunk(ByteView aad, ByteView ciphertext, ByteView key, ByteView tag,
                         ByteView nonce);

  // As openChunk, writing into `plaintextOut` (which must be exactly as long
  // as `ciphertext`) without allocating. On failure `plaintextOut` is zeroed
  // and CipherError is thrown.
  static void openChunkInto(ByteView aad, ByteView ciphertext, ByteView key, ByteView tag,
                            ByteView nonce, std::span<std::uint8_t> plaintextOut);

  // SHA-256 of `bytes` as 64 lower-case hex digits.
  static std::string generateHash(ByteView bytes);
};

// Streaming AES-256-GCM opener for a payload too large to hold in memory:
// feed ciphertext in pieces of any size, get plaintext of the same size out,
// then finish() checks the tag. Plaintext handed out before finish() returned
// true is unauthenticated and must not be trusted or kept.
class GcmStreamOpener {
 public:
  // Throws CipherError when the key is not 32 bytes or the nonce not 12.
  GcmStreamOpener(ByteView key32, ByteView nonce12, ByteView aad = {});
  ~GcmStreamOpener();
  GcmStreamOpener(const GcmStreamOpener&) = delete;
  GcmStreamOpener& operator=(const GcmStreamOpener&) = delete;

  // Decrypts `ciphertext` into `plaintextOut`, which must be exactly as long.
  // Throws CipherError on a size mismatch or after finish().
  void update(ByteView ciphertext, std::span<std::uint8_t> plaintextOut);

  // True when `tag16` authenticates everything fed so far. The opener can
  // not be used afterwards.
  [[nodiscard]] bool finish(ByteView tag16);

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace sigilmark::crypto
