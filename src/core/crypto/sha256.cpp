/*
 * Gives a hash handle of the crypto library a C++ owner and turns the library's null and false
 * results into exceptions.
 */
#include "core/crypto/sha256.h"

#include "core/crypto/crypto_library.h"
#include "core/errors.h"

namespace sigilmark::crypto {

struct Sha256::State {
  const CryptoLibraryApi* api = nullptr;
  Sha256State* hash = nullptr;
  ~State() {
    // Null when sha256New failed: the constructor's throw then destroys _state, which runs this
    // with nothing to free.
    if (hash != nullptr) {
      api->sha256Free(hash);
    }
  }
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
  // Set before the handle exists, because ~State frees through it.
  _state->api = &cryptoLibrary();
  _state->hash = _state->api->sha256New();
  if (_state->hash == nullptr) {
    throw SigilmarkError("SHA-256 could not be started.");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  // Empty input cannot change the digest, so the library is not called.
  if (!bytes.empty() && !_state->api->sha256Update(_state->hash, bytes)) {
    throw SigilmarkError("SHA-256 failed.");
  }
}

Digest32 Sha256::finish() {
  Digest32 digest{};
  if (!_state->api->sha256Finish(_state->hash, digest.data())) {
    throw SigilmarkError("SHA-256 failed.");
  }
  return digest;
}

Digest32 Sha256::digest(ByteView bytes) {
  Digest32 digest{};
  if (!cryptoLibrary().sha256Digest(bytes, digest.data())) {
    throw SigilmarkError("SHA-256 failed.");
  }
  return digest;
}

}  // namespace sigilmark::crypto
