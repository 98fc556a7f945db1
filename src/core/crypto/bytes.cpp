#include "core/crypto/bytes.h"

#include <openssl/crypto.h>

namespace sigilmark::crypto {

void wipe(std::span<std::uint8_t> secret) noexcept {
  if (!secret.empty()) {
    OPENSSL_cleanse(secret.data(), secret.size());
  }
}

}  // namespace sigilmark::crypto
