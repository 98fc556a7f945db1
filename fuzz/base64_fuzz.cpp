// Strict Base64 decoding (the KDF salt of every package) against OpenSSL's
// encoder: a text is accepted exactly when it is the standard padded
// encoding of some bytes, and then it decodes to those bytes. The candidate
// bytes come from a loose reading written here; OpenSSL's EVP_EncodeBlock
// writes the one canonical text for them. Failures are FormatError only.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/base64.h"
#include "core/errors.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::fail;
using sigilmark::fuzz::require;

int sextet(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// The bytes that the alphabet characters before any trailing "=" spell,
// extra bits dropped; none when another character appears.
std::optional<std::vector<std::uint8_t>> looseBytes(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') {
    --end;
  }
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const int value = sextet(text[i]);
    if (value < 0) {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

std::string opensslEncode(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<std::uint8_t>> decoded;
  try {
    decoded = sigilmark::crypto::decodeBase64(text);
  } catch (const sigilmark::FormatError&) {
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("decodeBase64 throws only FormatError");
  }

  const auto candidate = looseBytes(text);
  const bool canonical = candidate && opensslEncode(*candidate) == text;
  require(decoded.has_value() == canonical, "accepted exactly when canonical");
  if (decoded) {
    require(*decoded == *candidate, "decodes to the bytes it encodes");
  }
  return 0;
}
