// A stand-in for libsigilmark-crypto.so that the loader must refuse: built
// once whose self-check fails (FAKE_CRYPTO_SELF_CHECK_FAILS) and once with
// another interface version. Its entries are never called.
#include "core/crypto/crypto_library.h"

namespace {

bool failingSelfCheck(std::string& failure) noexcept {
  failure = "The crypto self-check failed (SHA-256).";
  return false;
}

#if defined(FAKE_CRYPTO_SELF_CHECK_FAILS)
constexpr int kAbiVersion = sigilmark::crypto::kCryptoLibraryAbiVersion;
#else
constexpr int kAbiVersion = sigilmark::crypto::kCryptoLibraryAbiVersion + 1;
#endif

const sigilmark::crypto::CryptoLibraryApi kApi{kAbiVersion, failingSelfCheck};

}  // namespace

extern "C" __attribute__((visibility("default"))) const sigilmark::crypto::CryptoLibraryApi*
sigilmark_crypto_library_api() {
  return &kApi;
}
