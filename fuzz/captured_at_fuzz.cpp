// The "captured_at" date-time form of proof manifests against the same form
// written as one ECMAScript regular expression (std::regex, which backtracks
// fully, so it is a fair model on short texts). The matcher in the manifest
// reader is written by hand; any text the two judge differently is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>

#include "core/errors.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::fail;
using sigilmark::fuzz::require;

// Sign and four to six year digits, month and day with optional "-"; then
// optionally "T" or a blank and a time of hour, optional minute and second
// (each after an optional ":"), a fraction after the second; then, only with
// a time, an optional zone ("Z", "z" or a signed hour with optional minute),
// itself after an optional blank.
const std::regex& form() {
  static const std::regex re(
      R"(^[+-]?\d{4,6}-?\d\d-?\d\d(?:[ T]\d\d(?::?\d\d(?::?\d\d(?:[.,]\d+)?)?)?(?: ?[zZ]| ?[+-]\d\d(?::?\d\d)?)?)?$)",
      std::regex::ECMAScript | std::regex::optimize);
  return re;
}

bool manifestReads(const std::string& capturedAt) {
  sigilmark::proof::Json manifest = {
      {"captured_at", capturedAt},
      {"media_len", 1},
      {"media_sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"mime", "image/jpeg"},
      {"owner_address", "0xabcdef0123456789abcdef0123456789abcdef01"}};
  try {
    (void)sigilmark::proof::ProofManifest::fromJson(manifest);
    return true;
  } catch (const sigilmark::FormatError&) {
    return false;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("a captured_at text is accepted or a format error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The regular expression backtracks recursively; the form is short anyway.
  if (size > 64) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool expected = std::regex_match(text, form());
  const bool read = manifestReads(text);
  if (expected != read) {
    std::fprintf(stderr, "captured_at \"%s\": form %d, reader %d\n", text.c_str(), expected, read);
  }
  require(expected == read, "the reader accepts exactly the date-time form");
  return 0;
}
