#include "core/crypto/cipher_engine_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto/archive_encryption_handler.h"
#include "core/crypto/crypto_init.h"
#include "support/crypto_vectors.h"
#include "support/evp_faults.h"
#include "support/signature_vectors.h"

namespace sigilmark::crypto {
namespace {

using testing::bytesFromHex;
using testing::cryptoVectors;
using testing::EvpFault;
using testing::EvpStep;

struct GcmCase {
  std::string name;
  Bytes key, nonce, aad, plaintext, ciphertext, tag;
};

std::vector<GcmCase> gcmCases(const char* group) {
  std::vector<GcmCase> cases;
  for (const auto& c : cryptoVectors().at(group)) {
    const auto hex = [&](const char* field) {
      return bytesFromHex(c.at(field).get<std::string>());
    };
    cases.push_back({c.at("name").get<std::string>(), hex("key"), hex("nonce"), hex("aad"),
                     hex("plaintext"), hex("ciphertext"), hex("tag")});
  }
  return cases;
}

std::vector<GcmCase> allGcmCases() {
  auto cases = gcmCases("nist_gcm");
  auto more = gcmCases("gcm");
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// The version 1 layout: nonce, then tag, then ciphertext.
Bytes v1Payload(const GcmCase& c) {
  Bytes payload(c.nonce);
  payload.insert(payload.end(), c.tag.begin(), c.tag.end());
  payload.insert(payload.end(), c.ciphertext.begin(), c.ciphertext.end());
  return payload;
}

// A case with every part present and of an odd length (plain 33, aad 7).
GcmCase mixedCase() {
  for (auto& c : gcmCases("gcm")) {
    if (c.plaintext.size() == 33 && c.aad.size() == 7) {
      return c;
    }
  }
  throw std::runtime_error("vector with plain 33, aad 7 missing");
}

TEST(CryptoInit, SelfCheckPasses) {
  EXPECT_NO_THROW(init());
  EXPECT_NO_THROW(init());
}

// NIST SP 800-38D test cases and python3-cryptography vectors (empty, odd and
// block-sized plaintexts and AADs) open to their plaintext by every route.
TEST(CipherEngine, OpensKnownAnswers) {
  const auto cases = allGcmCases();
  ASSERT_GE(cases.size(), 15u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CipherEngine::openChunk(c.aad, c.ciphertext, c.key, c.tag, c.nonce), c.plaintext);

    Bytes out(c.ciphertext.size(), 0xAA);
    CipherEngine::openChunkInto(c.aad, c.ciphertext, c.key, c.tag, c.nonce, out);
    EXPECT_EQ(out, c.plaintext);

    Bytes streamed(c.ciphertext.size());
    GcmStreamOpener opener(c.key, c.nonce, c.aad);
    opener.update(c.ciphertext, streamed);
    EXPECT_TRUE(opener.finish(c.tag));
    EXPECT_EQ(streamed, c.plaintext);

    if (c.aad.empty()) {
      EXPECT_EQ(CipherEngine::decrypt(v1Payload(c), c.key), c.plaintext);
      EXPECT_EQ(DefaultArchiveEncryptionHandler().decrypt(v1Payload(c), c.key), c.plaintext);
    }
  }
}

// Opening in place (output over the ciphertext) is what a chunk reader with
// one buffer does.
TEST(CipherEngine, OpensInPlace) {
  for (const auto& c : gcmCases("gcm")) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.ciphertext;
    CipherEngine::openChunkInto(c.aad, buffer, c.key, c.tag, c.nonce, buffer);
    EXPECT_EQ(buffer, c.plaintext);
  }
}

TEST(CipherEngine, V1PayloadBoundaries) {
  const GcmCase empty = gcmCases("nist_gcm").front();  // test case 13: empty plaintext
  ASSERT_TRUE(empty.plaintext.empty());
  const Bytes payload28 = v1Payload(empty);
  ASSERT_EQ(payload28.size(), 28u);
  EXPECT_TRUE(CipherEngine::decrypt(payload28, empty.key).empty());

  const Bytes payload27(payload28.begin(), payload28.end() - 1);
  EXPECT_THROW(CipherEngine::decrypt(payload27, empty.key), CipherAuthenticationError);
  EXPECT_THROW(CipherEngine::decrypt({}, empty.key), CipherAuthenticationError);

  // A 28-byte payload whose tag does not fit the empty ciphertext.
  Bytes badTag = payload28;
  badTag[20] ^= 0x40;
  EXPECT_THROW(CipherEngine::decrypt(badTag, empty.key), CipherAuthenticationError);
}

// Every single-bit change of nonce, tag, ciphertext or AAD is refused, and
// the output buffer is left zeroed rather than holding unauthenticated bytes.
TEST(CipherEngine, EveryBitFlipFails) {
  const GcmCase c = mixedCase();
  const auto expectRefused = [&](const Bytes& aad, const Bytes& ciphertext, const Bytes& tag,
                                 const Bytes& nonce) {
    Bytes out(ciphertext.size(), 0xAA);
    EXPECT_THROW(CipherEngine::openChunkInto(aad, ciphertext, c.key, tag, nonce, out),
                 CipherAuthenticationError);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    GcmStreamOpener opener(c.key, nonce, aad);
    opener.update(ciphertext, out);
    EXPECT_FALSE(opener.finish(tag));
  };
  struct Part {
    const char* name;
    const Bytes* bytes;
  };
  for (const Part part : {Part{"nonce", &c.nonce}, Part{"tag", &c.tag},
                          Part{"ciphertext", &c.ciphertext}, Part{"aad", &c.aad}}) {
    for (std::size_t bit = 0; bit < part.bytes->size() * 8; ++bit) {
      SCOPED_TRACE(std::string(part.name) + " bit " + std::to_string(bit));
      Bytes aad = c.aad, ciphertext = c.ciphertext, tag = c.tag, nonce = c.nonce;
      Bytes& target = part.bytes == &c.aad          ? aad
                      : part.bytes == &c.ciphertext ? ciphertext
                      : part.bytes == &c.tag        ? tag
                                                    : nonce;
      target[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      expectRefused(aad, ciphertext, tag, nonce);
    }
  }
  // The same holds for a v1 payload, whose nonce and tag sit in front.
  Bytes aadFree = v1Payload(gcmCases("nist_gcm")[2]);
  const Bytes key = gcmCases("nist_gcm")[2].key;
  for (std::size_t bit = 0; bit < aadFree.size() * 8; bit += 7) {
    SCOPED_TRACE("v1 bit " + std::to_string(bit));
    Bytes damaged = aadFree;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_THROW(CipherEngine::decrypt(damaged, key), CipherAuthenticationError);
  }
}

// A wrong key is an authentication failure; sizes a caller got wrong are a
// fault of the call, never read as a wrong key.
TEST(CipherEngine, WrongKeyAndBadSizesFail) {
  const GcmCase c = mixedCase();
  Bytes otherKey = c.key;
  otherKey[31] ^= 1;
  EXPECT_THROW(CipherEngine::openChunk(c.aad, c.ciphertext, otherKey, c.tag, c.nonce),
               CipherAuthenticationError);

  struct Sizes {
    const char* name;
    std::size_t key, tag, nonce;
    std::ptrdiff_t outDelta;
  };
  const Sizes table[] = {
      {"empty key", 0, 16, 12, 0},        {"16-byte key", 16, 16, 12, 0},
      {"31-byte key", 31, 16, 12, 0},     {"33-byte key", 33, 16, 12, 0},
      {"15-byte tag", 32, 15, 12, 0},     {"17-byte tag", 32, 17, 12, 0},
      {"empty tag", 32, 0, 12, 0},        {"11-byte nonce", 32, 16, 11, 0},
      {"16-byte nonce", 32, 16, 16, 0},   {"output too short", 32, 16, 12, -1},
      {"output too long", 32, 16, 12, 1},
  };
  for (const auto& s : table) {
    SCOPED_TRACE(s.name);
    Bytes key = c.key, tag = c.tag, nonce = c.nonce;
    key.resize(s.key, 0);
    tag.resize(s.tag, 0);
    nonce.resize(s.nonce, 0);
    Bytes out(
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c.ciphertext.size()) + s.outDelta),
        0xAA);
    EXPECT_THROW(CipherEngine::openChunkInto(c.aad, c.ciphertext, key, tag, nonce, out),
                 CipherFaultError);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
  }
  Bytes shortKey(31);
  EXPECT_THROW(CipherEngine::decrypt(v1Payload(c), shortKey), CipherFaultError);
}

// Only a tag that does not authenticate is an authentication failure. When
// a step of the backend fails, every route reports a fault of the cipher,
// never a wrong key, and leaves no plaintext in its output. The first row
// shows that the routes open the case and refuse a damaged tag as such.
TEST(CipherEngine, BackendFaultsAreNotAuthenticationFailures) {
  const GcmCase c = mixedCase();
  GcmCase v1 = gcmCases("nist_gcm")[2];
  ASSERT_TRUE(v1.aad.empty());
  ASSERT_FALSE(v1.plaintext.empty());
  enum class Expect { opens, fault };
  struct Row {
    EvpStep step;
    Expect expect;
    bool reachedWithoutAad;
  };
  const Row table[] = {
      {EvpStep::none, Expect::opens, true}, {EvpStep::init, Expect::fault, true},
      {EvpStep::aad, Expect::fault, false}, {EvpStep::ciphertext, Expect::fault, true},
      {EvpStep::tag, Expect::fault, true},
  };
  // What a call ended with: "opened", "authentication", "fault" or "other".
  const auto outcome = [](const auto& call) -> std::string {
    try {
      call();
      return "opened";
    } catch (const CipherAuthenticationError&) {
      return "authentication";
    } catch (const CipherFaultError&) {
      return "fault";
    } catch (...) {
      return "other";
    }
  };
  const auto zeroed = [](const Bytes& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  };
  for (const Row& row : table) {
    SCOPED_TRACE(testing::evpStepName(row.step));
    const EvpFault fault(row.step);
    const std::string expected = row.expect == Expect::opens ? "opened" : "fault";

    Bytes out(c.ciphertext.size(), 0xAA);
    EXPECT_EQ(outcome([&] {
                CipherEngine::openChunkInto(c.aad, c.ciphertext, c.key, c.tag, c.nonce, out);
              }),
              expected);
    EXPECT_TRUE(row.expect == Expect::opens ? out == c.plaintext : zeroed(out));

    Bytes streamed(c.ciphertext.size());
    EXPECT_EQ(outcome([&] {
                GcmStreamOpener opener(c.key, c.nonce, c.aad);
                opener.update(c.ciphertext, streamed);
                if (!opener.finish(c.tag)) {
                  throw CipherAuthenticationError();
                }
              }),
              expected);

    EXPECT_EQ(outcome([&] { (void)CipherEngine::decrypt(v1Payload(v1), v1.key); }),
              row.reachedWithoutAad ? expected : "opened");

    // A damaged tag stays an authentication failure whenever the backend
    // gets as far as checking it.
    Bytes badTag = c.tag;
    badTag[0] ^= 1;
    EXPECT_EQ(outcome([&] {
                (void)CipherEngine::openChunk(c.aad, c.ciphertext, c.key, badTag, c.nonce);
              }),
              row.expect == Expect::opens ? "authentication" : "fault");
  }
}

// Feeding the ciphertext in pieces of any size gives the one-shot result,
// including pieces that straddle the 16-byte block boundaries and empty ones.
TEST(GcmStreamOpener, PiecesMatchOneShot) {
  GcmCase big;
  for (auto& c : gcmCases("gcm")) {
    if (c.plaintext.size() > big.plaintext.size()) {
      big = c;
    }
  }
  ASSERT_GT(big.plaintext.size(), 4096u);
  for (const std::size_t piece : {1u, 7u, 15u, 16u, 17u, 63u, 4096u, 4097u}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    GcmStreamOpener opener(big.key, big.nonce, big.aad);
    Bytes out(big.ciphertext.size());
    for (std::size_t at = 0; at < big.ciphertext.size(); at += piece) {
      const std::size_t n = std::min(piece, big.ciphertext.size() - at);
      opener.update(ByteView(big.ciphertext).subspan(at, n), std::span(out).subspan(at, n));
      opener.update({}, {});
    }
    EXPECT_TRUE(opener.finish(big.tag));
    EXPECT_EQ(out, big.plaintext);
  }
}

TEST(GcmStreamOpener, MisuseIsRefused) {
  const GcmCase c = mixedCase();
  EXPECT_THROW(GcmStreamOpener(Bytes(16), c.nonce), CipherFaultError);
  EXPECT_THROW(GcmStreamOpener(c.key, Bytes(8)), CipherFaultError);

  GcmStreamOpener opener(c.key, c.nonce, c.aad);
  Bytes out(c.ciphertext.size() - 1);
  EXPECT_THROW(opener.update(c.ciphertext, out), CipherFaultError);

  GcmStreamOpener shortTag(c.key, c.nonce, c.aad);
  Bytes full(c.ciphertext.size());
  shortTag.update(c.ciphertext, full);
  EXPECT_FALSE(shortTag.finish(ByteView(c.tag).first(12)));

  GcmStreamOpener finished(c.key, c.nonce, c.aad);
  finished.update(c.ciphertext, full);
  ASSERT_TRUE(finished.finish(c.tag));
  EXPECT_FALSE(finished.finish(c.tag));
  EXPECT_THROW(finished.update(c.ciphertext, full), CipherFaultError);
}

TEST(CipherEngine, GenerateHashIsLowerCaseHex) {
  EXPECT_EQ(CipherEngine::generateHash({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const auto& v : cryptoVectors().at("sha256")) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    EXPECT_EQ(CipherEngine::generateHash(bytesFromHex(v.at("message").get<std::string>())),
              v.at("digest").get<std::string>());
  }
}

}  // namespace
}  // namespace sigilmark::crypto
