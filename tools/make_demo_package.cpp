// make-demo-package: writes a demo proof package and its unlock-key note.
//
//   make-demo-package [--chain-tx HASH] OUTPUT.dvnproof
//
// With --chain-tx the record names HASH as its Polygon transaction, and the
// record's manifest hash is printed ("manifest hash: 0x…") so that a local
// endpoint can answer for it (the screenshots' date stamp).
//
// The package is a version 2 package holding a small generated PNG image, with
// a proof record signed by a demo owner key and an attestation by the same
// key over its inner metadata, so that the viewer shows a confirmed File and
// Signature line (the record names no Polygon transaction). A fresh random
// unlock key is made each time and written only to the note
// "derravon-unlock-key.txt" beside the package, never to the terminal.
//
// The owner key is a fixed, public demo key: the demo proves the viewer's
// checks, not anyone's identity.

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/personal_message.h"
#include "core/hex.h"
#include "core/text.h"
#include "domain/export/proof_attest.h"
#include "domain/export/unlock_key_note.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/proof_manifest.h"
#include "support/package_writer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kDemoIterations = 210000;
constexpr std::uint32_t kImageWidth = 160;
constexpr std::uint32_t kImageHeight = 96;

// --- A small PNG written by hand: RGB, 8 bits, stored (uncompressed) deflate.

std::uint32_t crc32(std::string_view type, const std::vector<std::uint8_t>& data) {
  std::uint32_t crc = 0xffffffffu;
  auto feed = [&crc](std::uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
  };
  for (char c : type) {
    feed(static_cast<std::uint8_t>(c));
  }
  for (std::uint8_t byte : data) {
    feed(byte);
  }
  return crc ^ 0xffffffffu;
}

void putUint32Be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void putChunk(std::vector<std::uint8_t>& png, std::string_view type,
              const std::vector<std::uint8_t>& data) {
  putUint32Be(png, static_cast<std::uint32_t>(data.size()));
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  putUint32Be(png, crc32(type, data));
}

// A zlib stream of stored blocks (no compression needed for a demo image).
std::vector<std::uint8_t> zlibStored(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out{0x78, 0x01};
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
    const bool last = offset + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(length & 0xff));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length & 0xff));
    out.push_back(static_cast<std::uint8_t>((~length >> 8) & 0xff));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
               raw.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  } while (offset < raw.size());
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putUint32Be(out, (b << 16) | a);
  return out;
}

// A dusk sky over a harbour wall, in bands and gradients.
std::vector<std::uint8_t> demoImagePng() {
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < kImageHeight; ++y) {
    raw.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < kImageWidth; ++x) {
      std::uint8_t r;
      std::uint8_t g;
      std::uint8_t b;
      if (y < kImageHeight * 3 / 5) {
        r = static_cast<std::uint8_t>(40 + y * 2);
        g = static_cast<std::uint8_t>(60 + y);
        b = static_cast<std::uint8_t>(150 - y / 2);
      } else if (y < kImageHeight * 3 / 4 && (x / 12 + y / 6) % 2 == 0) {
        r = 96;
        g = 92;
        b = 88;
      } else {
        r = 20;
        g = static_cast<std::uint8_t>(50 + (x % 16));
        b = static_cast<std::uint8_t>(90 + y / 3);
      }
      raw.insert(raw.end(), {r, g, b});
    }
  }
  std::vector<std::uint8_t> header;
  putUint32Be(header, kImageWidth);
  putUint32Be(header, kImageHeight);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", zlibStored(raw));
  putChunk(png, "IEND", {});
  return png;
}

// --- Signing as the demo owner: EIP-191 personal messages over 32-byte digests.

std::array<std::uint8_t, 32> bytesOfHex64(std::string_view hex) {
  const std::string digits = sigilmark::hex::normalizeHex64(hex);
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

class DemoSigner {
 public:
  DemoSigner() : _context(secp256k1_context_create(SECP256K1_CONTEXT_NONE)) {
    // A public demo key: SHA-256 of a fixed text.
    const std::string seed = sigilmark::proof::sha256HexUtf8("derravon demo owner key");
    _secret = bytesOfHex64(seed);
    if (_context == nullptr || secp256k1_ec_seckey_verify(_context, _secret.data()) != 1) {
      throw std::runtime_error("the demo owner key is not usable");
    }
  }
  ~DemoSigner() {
    OPENSSL_cleanse(_secret.data(), _secret.size());
    secp256k1_context_destroy(_context);
  }
  DemoSigner(const DemoSigner&) = delete;
  DemoSigner& operator=(const DemoSigner&) = delete;

  // "0x" and 130 hex digits: r, s and v (27 or 28).
  std::string signDigestHex(std::string_view digestHex) const {
    const auto digest = bytesOfHex64(digestHex);
    const auto message = sigilmark::crypto::personalMessageHash(digest);
    secp256k1_ecdsa_recoverable_signature signature;
    if (secp256k1_ecdsa_sign_recoverable(_context, &signature, message.data(), _secret.data(),
                                         nullptr, nullptr) != 1) {
      throw std::runtime_error("signing failed");
    }
    std::array<std::uint8_t, 65> compact{};
    int recoveryId = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(_context, compact.data(), &recoveryId,
                                                            &signature);
    compact[64] = static_cast<std::uint8_t>(27 + recoveryId);
    return "0x" + sigilmark::text::toHex(compact);
  }

  std::string address() const {
    secp256k1_pubkey key;
    if (secp256k1_ec_pubkey_create(_context, &key, _secret.data()) != 1) {
      throw std::runtime_error("no public key");
    }
    std::array<std::uint8_t, 65> uncompressed{};
    std::size_t length = uncompressed.size();
    secp256k1_ec_pubkey_serialize(_context, uncompressed.data(), &length, &key,
                                  SECP256K1_EC_UNCOMPRESSED);
    std::array<std::uint8_t, 64> xy{};
    std::copy(uncompressed.begin() + 1, uncompressed.end(), xy.begin());
    return sigilmark::crypto::addressToHex(sigilmark::crypto::addressFromPublicKey(xy));
  }

 private:
  secp256k1_context* _context;
  std::array<std::uint8_t, 32> _secret{};
};

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text.data();
}

// Four groups of four lower-case hex digits from the system's random source.
std::string randomUnlockKey() {
  std::array<std::uint8_t, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the unlock key");
  }
  const std::string hex = sigilmark::text::toHex(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" +
         hex.substr(12, 4);
}

void writeDemo(const fs::path& packagePath, const std::optional<std::string>& chainTx) {
  const std::vector<std::uint8_t> media = demoImagePng();
  const std::string mediaSha = sigilmark::proof::sha256HexUtf8(
      std::string_view(reinterpret_cast<const char*>(media.data()), media.size()));
  const std::string capturedAt = utcNow();
  const DemoSigner signer;

  json manifest = {{"v", 1},
                   {"media_sha256", mediaSha},
                   {"media_len", media.size()},
                   {"mime", "image/png"},
                   {"captured_at", capturedAt},
                   {"owner_address", signer.address()},
                   {"device_key_class", "software"}};
  const std::string manifestHash = sigilmark::proof::sha256HexUtf8(
      sigilmark::proof::ProofManifest::fromJson(manifest).toCanonicalJson());
  json record = {{"v", 1},
                 {"manifest", manifest},
                 {"manifest_hash", manifestHash},
                 {"owner_signature", signer.signDigestHex(manifestHash)},
                 {"chain_id", 137}};
  if (chainTx) {
    record["chain_tx_hash"] = *chainTx;
    std::cout << "manifest hash: 0x" << manifestHash << "\n";
  }

  json innerMeta = {{"title", "Harbour Wall (demo)"},
                    {"description", "A demo proof package made when the viewer was built."},
                    {"download_name", "harbour_wall_demo.png"},
                    {"sender_name", "Sigilmark demo"}};
  const std::string attestedAt = utcNow();
  const std::string signedText =
      sigilmark::package::attestSignedText(attestedAt, innerMeta, manifestHash);
  innerMeta["attest"] = {
      {"v", 1},
      {"attested_at", attestedAt},
      {"owner_signature", signer.signDigestHex(sigilmark::proof::sha256HexUtf8(signedText))}};

  sigilmark::testing::PackageRecipe spec;
  spec.version = 2;
  spec.key = randomUnlockKey();
  spec.iterations = kDemoIterations;
  spec.salt.resize(16);
  if (RAND_bytes(spec.salt.data(), static_cast<int>(spec.salt.size())) != 1) {
    throw std::runtime_error("no random bytes for the salt");
  }
  spec.mime = "image/png";
  spec.plainChunkBytes = 16 * 1024;
  spec.innerMeta = innerMeta;
  spec.proof = record;
  const auto sealed = sigilmark::testing::sealPackage(spec, media);

  if (packagePath.has_parent_path()) {
    fs::create_directories(packagePath.parent_path());
  }
  std::ofstream package(packagePath, std::ios::binary | std::ios::trunc);
  package.write(reinterpret_cast<const char*>(sealed.bytes.data()),
                static_cast<std::streamsize>(sealed.bytes.size()));
  package.close();
  if (!package) {
    throw std::runtime_error("could not write " + packagePath.string());
  }

  const fs::path notePath =
      packagePath.parent_path() / std::string(sigilmark::package::kUnlockKeyNoteFileName);
  std::ofstream note(notePath, std::ios::trunc);
  note << "Derravon proof package " << packagePath.filename().string() << "\n"
       << "Unlock key: " << spec.key << "\n";
  note.close();
  OPENSSL_cleanse(spec.key.data(), spec.key.size());
  if (!note) {
    throw std::runtime_error("could not write " + notePath.string());
  }
  fs::permissions(notePath, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  std::cout << "wrote " << packagePath.string() << " and " << notePath.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> chainTx;
  if (argc == 4 && std::string_view(argv[1]) == "--chain-tx") {
    chainTx = argv[2];
  } else if (argc != 2) {
    std::cerr << "usage: make-demo-package [--chain-tx HASH] OUTPUT.dvnproof\n";
    return 2;
  }
  try {
    writeDemo(argv[argc - 1], chainTx);
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
