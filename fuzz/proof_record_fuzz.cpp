// The proof record read from arbitrary JSON. Reading fails only with a type or
// a format error; a record that reads writes a JSON object that reads back to
// the same written form, and its manifest either has a canonical text or fails
// with "Expected 32-byte hex.".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::require;
using sigilmark::proof::Json;
using sigilmark::proof::ProofRecord;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Json json;
  try {
    json = sigilmark::proof::readJson(bytes);
  } catch (const sigilmark::FormatError&) {
    return 0;
  }
  std::optional<ProofRecord> record;
  try {
    record = ProofRecord::fromJson(json);
  } catch (const sigilmark::TypeError&) {
    return 0;
  } catch (const sigilmark::FormatError&) {
    return 0;
  }
  Json written;
  try {
    written = record->toJson();
  } catch (const sigilmark::InvalidArgumentError& error) {
    require(std::string_view(error.what()) == "Expected 32-byte hex.",
            "writing fails only for a hash that is not 32 bytes of hex");
    return 0;
  }
  const std::string canonical = sigilmark::proof::canonicalizeJson(written);
  const ProofRecord again = ProofRecord::fromJson(written);
  require(sigilmark::proof::canonicalizeJson(again.toJson()) == canonical,
          "a written record reads back to the same written form");
  const std::string manifest = record->manifest.toCanonicalJson();
  require(again.manifest.toCanonicalJson() == manifest, "the manifest survives the round trip");
  require(sigilmark::proof::sha256HexUtf8(manifest).size() == 64, "a hash is 64 digits");
  return 0;
}
