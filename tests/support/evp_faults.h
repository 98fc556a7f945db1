// Makes one step of OpenSSL's AES-GCM decryption fail, as a failing backend
// would, so that tests can tell such a fault from a wrong key.
//
// Only in the test programs linked with sigilmark_evp_faults: that object
// replaces the OpenSSL calls below with versions that fail the chosen step
// and otherwise pass through to the real library.
#pragma once

#include <cstdint>

namespace sigilmark::testing {

enum class EvpStep : std::uint8_t {
  none,
  init,        // EVP_DecryptInit_ex2: setting up the key and nonce
  aad,         // EVP_DecryptUpdate without output: the associated data
  ciphertext,  // EVP_DecryptUpdate with output: the ciphertext
  tag,         // EVP_CIPHER_CTX_ctrl: handing over the expected tag
};

const char* evpStepName(EvpStep step);

// While it lives, every call for `step`, on any thread, fails.
class EvpFault {
 public:
  explicit EvpFault(EvpStep step);
  ~EvpFault();
  EvpFault(const EvpFault&) = delete;
  EvpFault& operator=(const EvpFault&) = delete;
};

}  // namespace sigilmark::testing
