#include "core/crypto/sha256.h"

#include <openssl/evp.h>

#include "core/errors.h"

namespace sigilmark::crypto {
namespace {

const EVP_MD* sha256Md() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) {
    throw SigilmarkError("SHA-256 is not available.");
  }
  return md;
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
  if (!_state->ctx || EVP_DigestInit_ex2(_state->ctx.get(), sha256Md(), nullptr) != 1) {
    throw SigilmarkError("SHA-256 could not be started.");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(_state->ctx.get(), bytes.data(), bytes.size()) != 1) {
    throw SigilmarkError("SHA-256 failed.");
  }
}

Digest32 Sha256::finish() {
  Digest32 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(_state->ctx.get(), digest.data(), &length) != 1 ||
      length != digest.size() || EVP_DigestInit_ex2(_state->ctx.get(), nullptr, nullptr) != 1) {
    throw SigilmarkError("SHA-256 failed.");
  }
  return digest;
}

Digest32 Sha256::digest(ByteView bytes) {
  Digest32 digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256Md(), nullptr) != 1 ||
      length != digest.size()) {
    throw SigilmarkError("SHA-256 failed.");
  }
  return digest;
}

}  // namespace sigilmark::crypto
