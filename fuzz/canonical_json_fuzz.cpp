// The JSON reader and the canonical writer fed arbitrary bytes. The reader
// either fails with a FormatError or gives a value; the writer either rejects
// that value for a non-integer number or gives a text that is valid UTF-8,
// reads back, and canonicalises to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"
#include "fuzz_check.h"

using sigilmark::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  sigilmark::proof::Json value;
  try {
    value = sigilmark::proof::readJson(bytes);
  } catch (const sigilmark::FormatError&) {
    return 0;
  }
  std::string canonical;
  try {
    canonical = sigilmark::proof::canonicalizeJson(value);
  } catch (const sigilmark::InvalidArgumentError& error) {
    require(
        std::string_view(error.what()).starts_with("Canonical JSON only accepts integers, got "),
        "the writer refuses only non-integer numbers");
    return 0;
  }
  require(sigilmark::text::isValidUtf8(canonical), "canonical text is UTF-8");
  require(sigilmark::proof::canonicalizeJson(sigilmark::proof::readJson(canonical)) == canonical,
          "canonical text canonicalises to itself");
  require(sigilmark::proof::sha256HexUtf8(canonical).size() == 64, "a hash is 64 digits");
  return 0;
}
