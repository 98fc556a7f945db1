#include "domain/proof/proof_manifest.h"

#include "core/errors.h"

namespace sigilmark::proof {

const std::string& defaultContractAddress() {
  static const std::string address = "0x8F108d42d940Cebd2B18762A8bf4fAe67906Dd69";
  return address;
}

std::string normalizeHex64(std::string_view text) {
  throw InvalidArgumentError("Expected 32-byte hex.", "hex", std::string(text));
}

std::string canonicalizeJson(const Json& value) {
  (void)value;
  throw InvalidArgumentError("not available yet");
}

std::string sha256HexUtf8(std::string_view text) {
  (void)text;
  return {};
}

ProofLowerBound ProofLowerBound::fromJson(const Json& object) {
  (void)object;
  throw TypeError("not available yet");
}
Json ProofLowerBound::toJson() const {
  return Json::object();
}

ProofManifest ProofManifest::fromJson(const Json& object) {
  (void)object;
  throw TypeError("not available yet");
}
Json ProofManifest::toJson() const {
  return Json::object();
}
std::string ProofManifest::toCanonicalJson() const {
  return canonicalizeJson(toJson());
}

ProofRecord ProofRecord::fromJson(const Json& object) {
  (void)object;
  throw TypeError("not available yet");
}
Json ProofRecord::toJson() const {
  return Json::object();
}

}  // namespace sigilmark::proof
