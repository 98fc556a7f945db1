// The low-level SHA-256 interface is deprecated in OpenSSL 3 but is the only
// one that lets a prepared HMAC state be copied by value and run over a single
// block; through EVP every iteration would allocate and copy provider contexts.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

#include "core/crypto/library/primitives.h"

namespace sigilmark::crypto::library {
namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 32;
// About a millisecond of work with SHA extensions and well under 50 ms
// without them, so cancellation stays prompt at any count.
constexpr std::uint64_t kIterationsPerStep = 16384;

// A single-block message of 32 bytes after a 64-byte key pad: the digest
// bytes, 0x80, zeros and the bit length 8 * (64 + 32) = 768.
using MessageBlock = std::array<std::uint8_t, kBlockSize>;

MessageBlock paddedDigestBlock() {
  MessageBlock block{};
  block[kDigestSize] = 0x80;
  block[62] = 0x03;
  block[63] = 0x00;
  return block;
}

void storeState(const SHA256_CTX& ctx, std::uint8_t* out) {
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint32_t word = ctx.h[i];
    out[4 * i] = static_cast<std::uint8_t>(word >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(word >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(word);
  }
}

// HMAC-SHA256 with the key already absorbed into the inner and outer states.
// Everything here is key material and is cleansed on every way out.
class PreparedHmac {
 public:
  explicit PreparedHmac(ByteView password) {
    std::array<std::uint8_t, kBlockSize> keyBlock{};
    if (password.size() > kBlockSize) {
      SHA256(password.data(), password.size(), keyBlock.data());
    } else {
      std::copy(password.begin(), password.end(), keyBlock.begin());
    }
    std::array<std::uint8_t, kBlockSize> pad{};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      pad[i] = keyBlock[i] ^ 0x36;
    }
    SHA256_Init(&_inner);
    SHA256_Update(&_inner, pad.data(), pad.size());
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      pad[i] = keyBlock[i] ^ 0x5c;
    }
    SHA256_Init(&_outer);
    SHA256_Update(&_outer, pad.data(), pad.size());
    OPENSSL_cleanse(keyBlock.data(), keyBlock.size());
    OPENSSL_cleanse(pad.data(), pad.size());
  }
  ~PreparedHmac() {
    OPENSSL_cleanse(&_inner, sizeof _inner);
    OPENSSL_cleanse(&_outer, sizeof _outer);
    OPENSSL_cleanse(&_work, sizeof _work);
  }
  PreparedHmac(const PreparedHmac&) = delete;
  PreparedHmac& operator=(const PreparedHmac&) = delete;

  // HMAC of an arbitrary message (the salt and block index).
  void mac(ByteView message1, ByteView message2, std::uint8_t* out) {
    std::array<std::uint8_t, kDigestSize> innerDigest{};
    _work = _inner;
    SHA256_Update(&_work, message1.data(), message1.size());
    SHA256_Update(&_work, message2.data(), message2.size());
    SHA256_Final(innerDigest.data(), &_work);
    _work = _outer;
    SHA256_Update(&_work, innerDigest.data(), innerDigest.size());
    SHA256_Final(out, &_work);
    OPENSSL_cleanse(innerDigest.data(), innerDigest.size());
  }

  // HMAC of the 32 bytes at the front of `block` (already padded), written
  // back over them: one compression for the inner hash, one for the outer.
  void macDigestInPlace(MessageBlock& block, MessageBlock& scratch) {
    _work = _inner;
    SHA256_Transform(&_work, block.data());
    storeState(_work, scratch.data());
    _work = _outer;
    SHA256_Transform(&_work, scratch.data());
    storeState(_work, block.data());
  }

 private:
  SHA256_CTX _inner{};
  SHA256_CTX _outer{};
  SHA256_CTX _work{};
};

// Cleanses the block buffers however the loop ends (cancellation included).
struct BlockGuard {
  MessageBlock u = paddedDigestBlock();
  MessageBlock scratch = paddedDigestBlock();
  ~BlockGuard() {
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(scratch.data(), scratch.size());
  }
};

}  // namespace

Pbkdf2Outcome pbkdf2Sha256(std::uint64_t iterations, ByteView password, ByteView salt,
                           std::uint8_t* key32, Pbkdf2Step step, void* stepContext) noexcept {
  std::fill_n(key32, kDigestSize, std::uint8_t{0});
  if (iterations < 1) {
    return Pbkdf2Outcome::fault;
  }
  PreparedHmac hmac(password);
  BlockGuard blocks;
  constexpr std::array<std::uint8_t, 4> kFirstBlockIndex{0, 0, 0, 1};
  hmac.mac(salt, kFirstBlockIndex, blocks.u.data());
  std::copy_n(blocks.u.begin(), kDigestSize, key32);

  // A stopped derivation leaves no partial key behind.
  const auto report = [&](std::uint64_t done) {
    if (step(stepContext, done, iterations)) {
      return true;
    }
    OPENSSL_cleanse(key32, kDigestSize);
    return false;
  };
  std::uint64_t done = 1;
  while (done < iterations) {
    // Written so that a count near the largest integer cannot overflow.
    const std::uint64_t batchEnd =
        iterations - done > kIterationsPerStep ? done + kIterationsPerStep : iterations;
    for (; done < batchEnd; ++done) {
      hmac.macDigestInPlace(blocks.u, blocks.scratch);
      for (std::size_t i = 0; i < kDigestSize; ++i) {
        key32[i] ^= blocks.u[i];
      }
    }
    if (!report(done)) {
      return Pbkdf2Outcome::stopped;
    }
  }
  if (iterations == 1 && !report(done)) {
    return Pbkdf2Outcome::stopped;
  }
  return Pbkdf2Outcome::derived;
}

}  // namespace sigilmark::crypto::library
