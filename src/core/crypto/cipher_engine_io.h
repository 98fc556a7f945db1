// Opening of sealed data with AES-256-GCM (NIST SP 800-38D, 12-byte nonce,
// 16-byte tag) and SHA-256 hashing of media.
//
// Guarantees: no plaintext is released unless the tag over AAD and ciphertext
// checked out. A tag that does not authenticate (wrong key, damaged nonce,
// tag, ciphertext or AAD) is a CipherAuthenticationError and is the only
// verdict on the key; anything else that stops an opening (the backend
// failing, sizes a caller got wrong) is a CipherFaultError. Neither text
// carries the backend's messages. The operations are synchronous and keep no
// state; callers hop to a background worker themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/crypto/bytes.h"
#include "core/errors.h"

namespace sigilmark::crypto {

// Sealed data did not open: one of the two kinds below.
class CipherError : public SigilmarkError {
 protected:
  using SigilmarkError::SigilmarkError;
};

// The tag did not authenticate the data: a wrong key, or data damaged
// anywhere. Deliberately one kind for all of these.
class CipherAuthenticationError : public CipherError {
 public:
  CipherAuthenticationError() : CipherError("The sealed data could not be opened.") {}
};

// The cipher could not do its work: the backend failed, or a caller passed a
// key, nonce, tag or output of the wrong size. No verdict on the key.
class CipherFaultError : public CipherError {
 public:
  CipherFaultError() : CipherError("The cipher failed while opening sealed data.") {}
};

class CipherEngine {
 public:
  CipherEngine() = delete;

  // Opens a version 1 sealed payload laid out as nonce(12) | tag(16) |
  // ciphertext (empty AAD) under the 32-byte `key`. Returns the plaintext,
  // as long as the ciphertext. A payload shorter than 28 bytes cannot be told
  // from a damaged one: CipherAuthenticationError, as for a tag that does not
  // authenticate. CipherFaultError for a key that is not 32 bytes or a
  // failing backend.
  static Bytes decrypt(ByteView payload, ByteView key);

  // Opens one chunk under the 32-byte `key` with the 12-byte `nonce`, the
  // 16-byte `tag` and the associated data `aad`. Returns the plaintext.
  // Throws CipherAuthenticationError when the tag does not authenticate, and
  // CipherFaultError for wrong sizes or a failing backend.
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
  // Throws CipherFaultError when the key is not 32 bytes, the nonce not 12,
  // or the backend fails.
  GcmStreamOpener(ByteView key32, ByteView nonce12, ByteView aad = {});
  ~GcmStreamOpener();
  GcmStreamOpener(const GcmStreamOpener&) = delete;
  GcmStreamOpener& operator=(const GcmStreamOpener&) = delete;

  // Decrypts `ciphertext` into `plaintextOut`, which must be exactly as long.
  // Throws CipherFaultError on a size mismatch, after finish(), or when the
  // backend fails.
  void update(ByteView ciphertext, std::span<std::uint8_t> plaintextOut);

  // True when `tag16` authenticates everything fed so far; false when it does
  // not (a tag of another length never does). Throws CipherFaultError when
  // the backend fails. The opener can not be used afterwards.
  [[nodiscard]] bool finish(ByteView tag16);

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace sigilmark::crypto
