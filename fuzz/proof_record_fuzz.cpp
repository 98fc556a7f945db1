// The proof record read from arbitrary JSON. Reading fails only with a type or
// a format error; a record that reads writes a JSON object that reads back to
// the same written form, and its manifest either has a canonical text or fails
// with "Expected 32-byte hex.".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"

namespace {

using sigilmark::proof::Json;
using sigilmark::proof::ProofRecord;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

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
    require(std::string_view(error.what()) == "Expected 32-byte hex.");
    return 0;
  }
  const std::string canonical = sigilmark::proof::canonicalizeJson(written);
  const ProofRecord again = ProofRecord::fromJson(written);
  require(sigilmark::proof::canonicalizeJson(again.toJson()) == canonical);
  const std::string manifest = record->manifest.toCanonicalJson();
  require(again.manifest.toCanonicalJson() == manifest);
  require(sigilmark::proof::sha256HexUtf8(manifest).size() == 64);
  return 0;
}
