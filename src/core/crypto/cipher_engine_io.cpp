#include "core/crypto/cipher_engine_io.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "core/crypto/sha256.h"
#include "core/text.h"

namespace sigilmark::crypto {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kV1HeaderSize = kNonceSize + kTagSize;
// EVP takes int lengths: longer inputs go through in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// The cipher is fetched once; a fetch per call would cost more than opening a
// small chunk.
const EVP_CIPHER* aes256Gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) {
    throw CipherFaultError();
  }
  return cipher;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

CipherCtx newOpeningContext(ByteView key, ByteView nonce) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize) {
    throw CipherFaultError();
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes256Gcm(), key.data(), nonce.data(), nullptr) != 1) {
    throw CipherFaultError();
  }
  return ctx;
}

void feedAad(EVP_CIPHER_CTX* ctx, ByteView aad) {
  while (!aad.empty()) {
    const std::size_t piece = std::min(aad.size(), kMaxPiece);
    int written = 0;
    if (EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(piece)) != 1) {
      throw CipherFaultError();
    }
    aad = aad.subspan(piece);
  }
}

// GCM output never lags its input, so each piece's plaintext lands right
// where its ciphertext sits.
void feedCiphertext(EVP_CIPHER_CTX* ctx, ByteView ciphertext, std::span<std::uint8_t> out) {
  if (out.size() != ciphertext.size()) {
    throw CipherFaultError();
  }
  std::size_t offset = 0;
  while (offset < ciphertext.size()) {
    const std::size_t piece = std::min(ciphertext.size() - offset, kMaxPiece);
    int written = 0;
    if (EVP_DecryptUpdate(ctx, out.data() + offset, &written, ciphertext.data() + offset,
                          static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece) {
      throw CipherFaultError();
    }
    offset += piece;
  }
}

// True when the 16-byte `tag` authenticates what the context was fed. Only
// the final check's refusal is an authentication failure: setting the tag
// fails for no reason of the data's.
bool checkTag(EVP_CIPHER_CTX* ctx, ByteView tag) {
  // EVP wants a writable pointer for the tag it only reads.
  Tag16 expected;
  std::copy(tag.begin(), tag.end(), expected.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), expected.data()) !=
      1) {
    throw CipherFaultError();
  }
  int written = 0;
  std::uint8_t sink[16];
  return EVP_DecryptFinal_ex(ctx, sink, &written) == 1;
}

}  // namespace

Bytes CipherEngine::decrypt(ByteView payload, ByteView key) {
  if (payload.size() < kV1HeaderSize) {
    throw CipherAuthenticationError();
  }
  const ByteView nonce = payload.first(kNonceSize);
  const ByteView tag = payload.subspan(kNonceSize, kTagSize);
  const ByteView ciphertext = payload.subspan(kV1HeaderSize);
  Bytes plaintext(ciphertext.size());
  openChunkInto({}, ciphertext, key, tag, nonce, plaintext);
  return plaintext;
}

Bytes CipherEngine::openChunk(ByteView aad, ByteView ciphertext, ByteView key, ByteView tag,
                              ByteView nonce) {
  Bytes plaintext(ciphertext.size());
  openChunkInto(aad, ciphertext, key, tag, nonce, plaintext);
  return plaintext;
}

void CipherEngine::openChunkInto(ByteView aad, ByteView ciphertext, ByteView key, ByteView tag,
                                 ByteView nonce, std::span<std::uint8_t> plaintextOut) {
  try {
    if (tag.size() != kTagSize || plaintextOut.size() != ciphertext.size()) {
      throw CipherFaultError();
    }
    CipherCtx ctx = newOpeningContext(key, nonce);
    feedAad(ctx.get(), aad);
    feedCiphertext(ctx.get(), ciphertext, plaintextOut);
    if (!checkTag(ctx.get(), tag)) {
      throw CipherAuthenticationError();
    }
  } catch (...) {
    // Nothing unauthenticated stays behind, whatever stopped the opening.
    wipe(plaintextOut);
    throw;
  }
}

std::string CipherEngine::generateHash(ByteView bytes) {
  return text::toHex(Sha256::digest(bytes));
}

struct GcmStreamOpener::State {
  CipherCtx ctx;
  bool finished = false;
};

GcmStreamOpener::GcmStreamOpener(ByteView key32, ByteView nonce12, ByteView aad)
    : _state(std::make_unique<State>()) {
  _state->ctx = newOpeningContext(key32, nonce12);
  feedAad(_state->ctx.get(), aad);
}

GcmStreamOpener::~GcmStreamOpener() = default;

void GcmStreamOpener::update(ByteView ciphertext, std::span<std::uint8_t> plaintextOut) {
  if (_state->finished) {
    throw CipherFaultError();
  }
  feedCiphertext(_state->ctx.get(), ciphertext, plaintextOut);
}

bool GcmStreamOpener::finish(ByteView tag16) {
  if (_state->finished) {
    return false;
  }
  _state->finished = true;
  return tag16.size() == kTagSize && checkTag(_state->ctx.get(), tag16);
}

}  // namespace sigilmark::crypto
