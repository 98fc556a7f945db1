/*
 * Decrypts a payload by passing it and the key unchanged to CipherEngine::decrypt.
 */
#include "core/crypto/archive_encryption_handler.h"

#include "core/crypto/cipher_engine_io.h"

namespace sigilmark::crypto {

Bytes DefaultArchiveEncryptionHandler::decrypt(ByteView payload, ByteView key) const {
  return CipherEngine::decrypt(payload, key);
}

}  // namespace sigilmark::crypto
