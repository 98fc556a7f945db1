// SHA-256 and AES-256-GCM opening with OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "core/crypto/library/primitives.h"

namespace sigilmark::crypto {

struct Sha256State {
  EVP_MD_CTX* ctx = nullptr;
};

struct GcmOpenerState {
  EVP_CIPHER_CTX* ctx = nullptr;
  bool finished = false;
};

namespace library {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kDigestSize = 32;
// EVP takes int lengths: longer inputs go through in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Fetched once; a fetch per call would cost more than hashing or opening a
// small piece. Null when the provider lacks them.
const EVP_MD* sha256Md() noexcept {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

const EVP_CIPHER* aes256Gcm() noexcept {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Null for a key or nonce of the wrong size or a failing backend.
CipherCtx newOpeningContext(ByteView key, ByteView nonce) noexcept {
  if (key.size() != kKeySize || nonce.size() != kNonceSize || aes256Gcm() == nullptr) {
    return nullptr;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return nullptr;
  }
  return ctx;
}

bool feedAad(EVP_CIPHER_CTX* ctx, ByteView aad) noexcept {
  while (!aad.empty()) {
    const std::size_t piece = std::min(aad.size(), kMaxPiece);
    int written = 0;
    if (EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(piece)) != 1) {
      return false;
    }
    aad = aad.subspan(piece);
  }
  return true;
}

// GCM output never lags its input, so each piece's plaintext lands right
// where its ciphertext sits.
bool feedCiphertext(EVP_CIPHER_CTX* ctx, ByteView ciphertext, std::uint8_t* out) noexcept {
  std::size_t offset = 0;
  while (offset < ciphertext.size()) {
    const std::size_t piece = std::min(ciphertext.size() - offset, kMaxPiece);
    int written = 0;
    if (EVP_DecryptUpdate(ctx, out + offset, &written, ciphertext.data() + offset,
                          static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece) {
      return false;
    }
    offset += piece;
  }
  return true;
}

// Whether the 16-byte `tag` authenticates what the context was fed. Only the
// final check's refusal is an authentication failure: setting the tag fails
// for no reason of the data's.
GcmOutcome checkTag(EVP_CIPHER_CTX* ctx, ByteView tag) noexcept {
  // EVP wants a writable pointer for the tag it only reads.
  std::array<std::uint8_t, kTagSize> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected.data()) !=
      1) {
    return GcmOutcome::fault;
  }
  int written = 0;
  std::uint8_t sink[16];
  return EVP_DecryptFinal_ex(ctx, sink, &written) == 1 ? GcmOutcome::opened
                                                       : GcmOutcome::notAuthentic;
}

}  // namespace

void cleanse(void* data, std::size_t size) noexcept {
  OPENSSL_cleanse(data, size);
}

Sha256State* sha256New() noexcept {
  if (sha256Md() == nullptr) {
    return nullptr;
  }
  auto* state = new (std::nothrow) Sha256State;
  if (state == nullptr) {
    return nullptr;
  }
  state->ctx = EVP_MD_CTX_new();
  if (state->ctx == nullptr || EVP_DigestInit_ex2(state->ctx, sha256Md(), nullptr) != 1) {
    sha256Free(state);
    return nullptr;
  }
  return state;
}

void sha256Free(Sha256State* state) noexcept {
  EVP_MD_CTX_free(state->ctx);
  delete state;
}

bool sha256Update(Sha256State* state, ByteView bytes) noexcept {
  return bytes.empty() || EVP_DigestUpdate(state->ctx, bytes.data(), bytes.size()) == 1;
}

bool sha256Finish(Sha256State* state, std::uint8_t* digest32) noexcept {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(state->ctx, digest32, &length) == 1 && length == kDigestSize &&
         EVP_DigestInit_ex2(state->ctx, nullptr, nullptr) == 1;
}

bool sha256Digest(ByteView bytes, std::uint8_t* digest32) noexcept {
  unsigned int length = 0;
  return sha256Md() != nullptr &&
         EVP_Digest(bytes.data(), bytes.size(), digest32, &length, sha256Md(), nullptr) == 1 &&
         length == kDigestSize;
}

GcmOutcome gcmOpen(ByteView aad, ByteView ciphertext, ByteView key32, ByteView tag16,
                   ByteView nonce12, std::uint8_t* plaintextOut) noexcept {
  GcmOutcome outcome = GcmOutcome::fault;
  if (tag16.size() == kTagSize) {
    if (CipherCtx ctx = newOpeningContext(key32, nonce12);
        ctx && feedAad(ctx.get(), aad) && feedCiphertext(ctx.get(), ciphertext, plaintextOut)) {
      outcome = checkTag(ctx.get(), tag16);
    }
  }
  // Nothing unauthenticated stays behind, whatever stopped the opening.
  if (outcome != GcmOutcome::opened && !ciphertext.empty()) {
    cleanse(plaintextOut, ciphertext.size());
  }
  return outcome;
}

GcmOpenerState* gcmOpenerNew(ByteView key32, ByteView nonce12, ByteView aad) noexcept {
  CipherCtx ctx = newOpeningContext(key32, nonce12);
  if (!ctx || !feedAad(ctx.get(), aad)) {
    return nullptr;
  }
  auto* state = new (std::nothrow) GcmOpenerState;
  if (state != nullptr) {
    state->ctx = ctx.release();
  }
  return state;
}

void gcmOpenerFree(GcmOpenerState* state) noexcept {
  EVP_CIPHER_CTX_free(state->ctx);
  delete state;
}

bool gcmOpenerUpdate(GcmOpenerState* state, ByteView ciphertext,
                     std::uint8_t* plaintextOut) noexcept {
  return !state->finished && feedCiphertext(state->ctx, ciphertext, plaintextOut);
}

GcmOutcome gcmOpenerFinish(GcmOpenerState* state, ByteView tag) noexcept {
  if (state->finished) {
    return GcmOutcome::notAuthentic;
  }
  state->finished = true;
  return tag.size() == kTagSize ? checkTag(state->ctx, tag) : GcmOutcome::notAuthentic;
}

}  // namespace library
}  // namespace sigilmark::crypto
