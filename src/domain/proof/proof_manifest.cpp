/*
 * Turns parsed JSON into proof records and back, and gives a manifest its canonical text.
 * ProofRecord::fromJson checks the outer shape and passes the nested object to
 * ProofManifest::fromJson, which passes an object-valued lower bound to ProofLowerBound::fromJson.
 * Reading keeps hashes and addresses as stored; trimming and lower-casing happen on the way out,
 * in the toJson methods. The stored manifest hash is not compared with the manifest here, so
 * reading succeeds even when the two disagree.
 */
#include "domain/proof/proof_manifest.h"

#include "core/errors.h"
#include "core/hex.h"
#include "core/text.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/captured_at_form.h"
#include "domain/proof/json_fields.h"

namespace sigilmark::proof {
namespace {

constexpr std::int64_t kDefaultChainId = 137;
constexpr std::string_view kDefaultDeviceKeyClass = "software";
constexpr std::string_view kDefaultChain = "polygon";

}  // namespace

// The function-local static is built on the first call, so ProofRecord's default member
// initialiser can use it without depending on the initialisation order of globals elsewhere.
const std::string& defaultContractAddress() {
  static const std::string address = "0x8F108d42d940Cebd2B18762A8bf4fAe67906Dd69";
  return address;
}

ProofLowerBound ProofLowerBound::fromJson(const Json& object) {
  ProofLowerBound bound;
  bound.block = requiredInt(object, "block");
  bound.blockHash = requiredText(object, "block_hash");
  bound.chain = optionalText(object, "chain").value_or(std::string(kDefaultChain));
  return bound;
}

Json ProofLowerBound::toJson() const {
  Json object = Json::object();
  object["block"] = block;
  object["block_hash"] = text::toLower(text::trim(blockHash));
  object["chain"] = chain;
  return object;
}

ProofManifest ProofManifest::fromJson(const Json& object) {
  ProofManifest manifest;
  // Points into object and is used only within this call. It stays null when "lower_bound" is
  // absent or is not an object, such as null or a string; that value is then dropped without an
  // error.
  const Json* lowerBound = nullptr;
  if (object.is_object()) {
    const auto& members = object.get_ref<const Json::object_t&>();
    if (const auto it = members.find("lower_bound");
        it != members.end() && it->second.is_object()) {
      lowerBound = &it->second;
    }
  }
  manifest.v = optionalInt(object, "v").value_or(1);
  manifest.mediaSha256 = requiredText(object, "media_sha256");
  manifest.mediaLen = requiredInt(object, "media_len");
  manifest.mime = requiredText(object, "mime");
  manifest.capturedAt = requiredText(object, "captured_at");
  if (!isCapturedAtForm(manifest.capturedAt)) {
    throw FormatError("Invalid date format: \"" + manifest.capturedAt + "\".");
  }
  manifest.ownerAddress = requiredText(object, "owner_address");
  manifest.deviceKeyClass =
      optionalText(object, "device_key_class").value_or(std::string(kDefaultDeviceKeyClass));
  if (lowerBound != nullptr) {
    manifest.lowerBound = ProofLowerBound::fromJson(*lowerBound);
  }
  return manifest;
}

Json ProofManifest::toJson() const {
  Json object = Json::object();
  object["captured_at"] = capturedAt;
  object["device_key_class"] = deviceKeyClass;
  // Without a lower bound the key is left out, not written as null as ProofRecord::toJson does for
  // its optional fields; a null here would change the canonical text and with it the manifest
  // hash.
  if (lowerBound) {
    object["lower_bound"] = lowerBound->toJson();
  }
  object["media_len"] = mediaLen;
  object["media_sha256"] = hex::normalizeHex64(mediaSha256);
  object["mime"] = mime;
  object["owner_address"] = text::toLower(text::trim(ownerAddress));
  object["v"] = v;
  return object;
}

std::string ProofManifest::toCanonicalJson() const {
  return canonicalizeJson(toJson());
}

ProofRecord ProofRecord::fromJson(const Json& object) {
  ProofRecord record;
  // Must come before get_ref, which on a non-object would throw the JSON library's own exception
  // type instead of TypeError.
  if (!object.is_object()) {
    throw TypeError(std::string("Expected a JSON object for the proof record, got ") +
                    object.type_name() + ".");
  }
  const auto& members = object.get_ref<const Json::object_t&>();
  const auto manifest = members.find("manifest");
  if (manifest == members.end() || !manifest->second.is_object()) {
    throw TypeError("Expected a JSON object for \"manifest\".");
  }
  record.manifest = ProofManifest::fromJson(manifest->second);
  record.manifestHash = requiredText(object, "manifest_hash");
  record.ownerSignature = requiredText(object, "owner_signature");
  record.deviceSignature = optionalText(object, "device_signature");
  record.chainTxHash = optionalText(object, "chain_tx_hash");
  record.anchorBlockNumber = optionalInt(object, "anchor_block_number");
  record.contractAddress =
      optionalText(object, "contract_address").value_or(defaultContractAddress());
  record.chainId = optionalInt(object, "chain_id").value_or(kDefaultChainId);
  return record;
}

Json ProofRecord::toJson() const {
  Json object = Json::object();
  // Both arms are wrapped in Json because the conditional needs one common type; an empty optional
  // becomes null, so the key is present either way.
  object["anchor_block_number"] = anchorBlockNumber ? Json(*anchorBlockNumber) : Json(nullptr);
  object["chain_id"] = chainId;
  object["chain_tx_hash"] = chainTxHash ? Json(*chainTxHash) : Json(nullptr);
  object["contract_address"] = text::toLower(contractAddress);
  object["device_signature"] = deviceSignature ? Json(*deviceSignature) : Json(nullptr);
  object["manifest"] = manifest.toJson();
  object["manifest_hash"] = manifestHash;
  object["owner_signature"] = ownerSignature;
  // A fixed number that fromJson does not read back; the manifest's own v is separate and is
  // written as it was read.
  object["v"] = 1;
  return object;
}

}  // namespace sigilmark::proof
