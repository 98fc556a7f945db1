// Opening and hashing speed: our AES-256-GCM opening (one chunk at a time, and
// streamed) and SHA-256 against plain OpenSSL EVP calls on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bench_support.h"
#include "core/crypto/cipher_engine_io.h"
#include "core/crypto/crypto_init.h"
#include "core/crypto/sha256.h"

namespace {

namespace bench = sigilmark::bench;
using sigilmark::crypto::Bytes;
using sigilmark::crypto::ByteView;
using sigilmark::crypto::CipherEngine;
using sigilmark::crypto::GcmStreamOpener;

// Every benchmark here takes its buffer length from this one place, so the rates compare equal
// work. Both sizes also fit the int lengths that the EVP calls take.
std::size_t chunkSize() {
  return bench::smoke() ? 4096 : 1048576;
}

// Holds all that an opener needs for one message. The 32-byte key suits AES-256, and 12 bytes is
// GCM's default nonce length, so no EVP call has to set it. The ciphertext and tag are filled in
// by seal().
struct Sealed {
  Bytes key = Bytes(32, 7);
  Bytes nonce = Bytes(12, 9);
  Bytes aad = Bytes(63, 5);
  Bytes ciphertext;
  Bytes tag = Bytes(16);
};

// Encrypts a chunk with plain EVP so the openers have something genuine to open.
Sealed seal(std::size_t size) {
  Sealed s;
  const Bytes plaintext(size, 0x42);
  s.ciphertext.resize(size);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, s.key.data(), s.nonce.data());
  // A null output pointer marks this input as additional data: it is authenticated but not
  // encrypted, and must go in before the plaintext.
  EVP_EncryptUpdate(ctx, nullptr, &n, s.aad.data(), static_cast<int>(s.aad.size()));
  EVP_EncryptUpdate(ctx, s.ciphertext.data(), &n, plaintext.data(), static_cast<int>(size));
  // GCM pads nothing, so the final call has no bytes to write and a null output is enough. It
  // completes the tag, which can be read only afterwards.
  EVP_EncryptFinal_ex(ctx, nullptr, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, s.tag.data());
  EVP_CIPHER_CTX_free(ctx);
  return s;
}

void BM_OpenChunkInto(benchmark::State& state) {
  const Sealed s = seal(chunkSize());
  // Allocated once, outside the timed loop, so that the figure covers opening and not memory
  // allocation.
  Bytes out(s.ciphertext.size());
  for (auto _ : state) {
    CipherEngine::openChunkInto(s.aad, s.ciphertext, s.key, s.tag, s.nonce, out);
    benchmark::DoNotOptimize(out.data());
  }
  bench::setBytesPerIteration(state, s.ciphertext.size());
}
BENCHMARK(BM_OpenChunkInto)->Name("gcm_open/ours_chunk_into");

void BM_StreamOpener(benchmark::State& state) {
  const Sealed s = seal(chunkSize());
  Bytes out(s.ciphertext.size());
  // A full 1 MiB chunk goes through in 16 updates; the 4096-byte smoke chunk is smaller than one
  // piece and takes a single update.
  constexpr std::size_t kPiece = 65536;
  for (auto _ : state) {
    // An opener serves one message, so each iteration makes its own and its setup counts in the
    // time, as the context setup does in BM_EvpOpen.
    GcmStreamOpener opener(s.key, s.nonce, s.aad);
    for (std::size_t at = 0; at < s.ciphertext.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, s.ciphertext.size() - at);
      opener.update(ByteView(s.ciphertext).subspan(at, n), std::span(out).subspan(at, n));
    }
    // The tag covers the whole message, so it is checked after the last update, when the plaintext
    // is already in the output buffer.
    if (!opener.finish(s.tag)) {
      state.SkipWithError("tag mismatch");
    }
    benchmark::DoNotOptimize(out.data());
  }
  bench::setBytesPerIteration(state, s.ciphertext.size());
}
BENCHMARK(BM_StreamOpener)->Name("gcm_open/ours_stream_64k_pieces");

void BM_EvpOpen(benchmark::State& state) {
  const Sealed s = seal(chunkSize());
  Bytes out(s.ciphertext.size());
  // The control call below takes a non-const pointer, while the sealed message is const, hence the
  // copy.
  Bytes tag = s.tag;
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, s.key.data(), s.nonce.data());
    EVP_DecryptUpdate(ctx, nullptr, &n, s.aad.data(), static_cast<int>(s.aad.size()));
    EVP_DecryptUpdate(ctx, out.data(), &n, s.ciphertext.data(),
                      static_cast<int>(s.ciphertext.size()));
    // The expected tag must be set before the final call, which compares it and returns 1 only on
    // a match.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(ctx, nullptr, &n) != 1) {
      state.SkipWithError("tag mismatch");
    }
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  bench::setBytesPerIteration(state, s.ciphertext.size());
}
BENCHMARK(BM_EvpOpen)->Name("gcm_open/openssl_evp");

void BM_Sha256(benchmark::State& state) {
  const Bytes data(chunkSize(), 0x33);
  for (auto _ : state) {
    auto digest = sigilmark::crypto::Sha256::digest(data);
    benchmark::DoNotOptimize(digest);
  }
  bench::setBytesPerIteration(state, data.size());
}
BENCHMARK(BM_Sha256)->Name("sha256/ours");

void BM_EvpSha256(benchmark::State& state) {
  const Bytes data(chunkSize(), 0x33);
  unsigned char digest[32];
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, nullptr, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  bench::setBytesPerIteration(state, data.size());
}
BENCHMARK(BM_EvpSha256)->Name("sha256/openssl_evp");

}  // namespace

int main(int argc, char** argv) {
  sigilmark::crypto::init();
  // An empty result means an unknown command line argument, which becomes exit code 1.
  return sigilmark::bench::runBenchmarks(argc, argv) ? 0 : 1;
}
