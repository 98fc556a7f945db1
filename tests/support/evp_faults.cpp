/*
 * Defines OpenSSL functions under their own names, so calls from the linked program land here
 * first. Each wrapper compares its step with one process-wide atomic, which EvpFault sets and
 * clears, and either returns 0, OpenSSL's failure value, or forwards the call unchanged.
 */
#include "support/evp_faults.h"

#include <openssl/evp.h>

#include <atomic>

#include "support/next_definition.h"

namespace sigilmark::testing {
namespace {

std::atomic<EvpStep> failing{EvpStep::none};

bool fails(EvpStep step) {
  return failing.load(std::memory_order_acquire) == step;
}

}  // namespace

const char* evpStepName(EvpStep step) {
  switch (step) {
    case EvpStep::none:
      return "none";
    case EvpStep::init:
      return "init";
    case EvpStep::aad:
      return "aad";
    case EvpStep::ciphertext:
      return "ciphertext";
    case EvpStep::tag:
      return "tag";
  }
  return "?";
}

EvpFault::EvpFault(EvpStep step) {
  failing.store(step, std::memory_order_release);
}

EvpFault::~EvpFault() {
  // Resets to none, not to the previous step, so an inner EvpFault also ends the outer one's
  // effect.
  failing.store(EvpStep::none, std::memory_order_release);
}

}  // namespace sigilmark::testing

using sigilmark::testing::EvpStep;
using sigilmark::testing::fails;
using sigilmark::testing::nextDefinition;

extern "C" {

int EVP_DecryptInit_ex2(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const unsigned char* key,
                        const unsigned char* iv, const OSSL_PARAM params[]) {
  // Looked up once, on the first call, and kept for later ones.
  static const auto next = nextDefinition(&EVP_DecryptInit_ex2, "EVP_DecryptInit_ex2");
  return fails(EvpStep::init) ? 0 : next(ctx, cipher, key, iv, params);
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in,
                      int inl) {
  static const auto next = nextDefinition(&EVP_DecryptUpdate, "EVP_DecryptUpdate");
  // GCM takes associated data through this same function with a null `out`, which is what tells
  // the two steps apart.
  return fails(out == nullptr ? EvpStep::aad : EvpStep::ciphertext) ? 0
                                                                    : next(ctx, out, outl, in, inl);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  static const auto next = nextDefinition(&EVP_CIPHER_CTX_ctrl, "EVP_CIPHER_CTX_ctrl");
  // Other control requests, such as setting the nonce length, still pass through while the tag
  // step fails.
  return fails(EvpStep::tag) && type == EVP_CTRL_GCM_SET_TAG ? 0 : next(ctx, type, arg, ptr);
}

}  // extern "C"
