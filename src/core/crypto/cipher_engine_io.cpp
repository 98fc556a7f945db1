/*
 * Opens AES-256-GCM data through the function table that cryptoLibrary() returns, and turns its
 * outcomes into the two cipher exceptions. The one-shot calls all end in openChunkInto, which
 * zeroes its output on failure. The streaming opener instead hands out plaintext piece by piece
 * and gives its verdict only in finish().
 */
#include "core/crypto/cipher_engine_io.h"

#include "core/crypto/crypto_library.h"
#include "core/crypto/sha256.h"
#include "core/text.h"

namespace sigilmark::crypto {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kV1HeaderSize = kNonceSize + kTagSize;

}  // namespace

Bytes CipherEngine::decrypt(ByteView payload, ByteView key) {
  // Checked before the views are cut, since first() and subspan() need those bytes to exist.
  // Exactly 28 bytes is valid and opens to an empty plaintext if the tag matches.
  if (payload.size() < kV1HeaderSize) {
    throw CipherAuthenticationError();
  }
  const ByteView nonce = payload.first(kNonceSize);
  const ByteView tag = payload.subspan(kNonceSize, kTagSize);
  const ByteView ciphertext = payload.subspan(kV1HeaderSize);
  Bytes plaintext(ciphertext.size());
  openChunkInto({}, ciphertext, key, tag, nonce, plaintext);
  return plaintext;
}

Bytes CipherEngine::openChunk(ByteView aad, ByteView ciphertext, ByteView key, ByteView tag,
                              ByteView nonce) {
  Bytes plaintext(ciphertext.size());
  openChunkInto(aad, ciphertext, key, tag, nonce, plaintext);
  return plaintext;
}

void CipherEngine::openChunkInto(ByteView aad, ByteView ciphertext, ByteView key, ByteView tag,
                                 ByteView nonce, std::span<std::uint8_t> plaintextOut) {
  try {
    // The library gets only a raw output pointer, so this is the one place where the two lengths
    // can be compared.
    if (plaintextOut.size() != ciphertext.size()) {
      throw CipherFaultError();
    }
    switch (cryptoLibrary().gcmOpen(aad, ciphertext, key, tag, nonce, plaintextOut.data())) {
      case GcmOutcome::opened:
        return;
      case GcmOutcome::notAuthentic:
        throw CipherAuthenticationError();
      case GcmOutcome::fault:
        break;
    }
    throw CipherFaultError();
  } catch (...) {
    // Nothing unauthenticated stays behind, whatever stopped the opening.
    wipe(plaintextOut);
    throw;
  }
}

std::string CipherEngine::generateHash(ByteView bytes) {
  return text::toHex(Sha256::digest(bytes));
}

struct GcmStreamOpener::State {
  const CryptoLibraryApi* api = nullptr;
  GcmOpenerState* opener = nullptr;
  // The library's free function reads through its argument, so a null opener, left by a failed
  // constructor, must not reach it.
  ~State() {
    if (opener != nullptr) {
      api->gcmOpenerFree(opener);
    }
  }
};

GcmStreamOpener::GcmStreamOpener(ByteView key32, ByteView nonce12, ByteView aad)
    : _state(std::make_unique<State>()) {
  _state->api = &cryptoLibrary();
  _state->opener = _state->api->gcmOpenerNew(key32, nonce12, aad);
  if (_state->opener == nullptr) {
    throw CipherFaultError();
  }
}

// Defaulted here because unique_ptr needs the complete State to delete it.
GcmStreamOpener::~GcmStreamOpener() = default;

void GcmStreamOpener::update(ByteView ciphertext, std::span<std::uint8_t> plaintextOut) {
  if (plaintextOut.size() != ciphertext.size() ||
      !_state->api->gcmOpenerUpdate(_state->opener, ciphertext, plaintextOut.data())) {
    throw CipherFaultError();
  }
}

bool GcmStreamOpener::finish(ByteView tag16) {
  // A second finish() also returns false, because the library marks the opener finished on the
  // first call.
  switch (_state->api->gcmOpenerFinish(_state->opener, tag16)) {
    case GcmOutcome::opened:
      return true;
    case GcmOutcome::notAuthentic:
      return false;
    case GcmOutcome::fault:
      break;
  }
  throw CipherFaultError();
}

}  // namespace sigilmark::crypto
