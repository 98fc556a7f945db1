#include "core/crypto/crypto_init.h"

#include "core/crypto/crypto_library.h"

namespace sigilmark::crypto {

void init() {
  // The first call opens the crypto library, which runs the known-answer
  // checks; the outcome is kept for every later call.
  (void)cryptoLibrary();
}

}  // namespace sigilmark::crypto
