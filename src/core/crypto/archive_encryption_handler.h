// The version 1 decryption seam that the package restorer holds. The default
// handler opens the sealed payload with CipherEngine::decrypt and adds nothing.
#pragma once

#include "core/crypto/bytes.h"

namespace sigilmark::crypto {

class DefaultArchiveEncryptionHandler {
 public:
  // See CipherEngine::decrypt: CipherAuthenticationError when the payload does
  // not authenticate, CipherFaultError when the cipher fails.
  Bytes decrypt(ByteView payload, ByteView key) const;
};

}  // namespace sigilmark::crypto
