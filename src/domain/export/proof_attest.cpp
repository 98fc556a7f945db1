/*
 * Judges an attestation in a fixed sequence where the first failing step supplies the reason:
 * version, record, signed text, signature, signer. The signed text is rebuilt from the package's
 * metadata, the stated time and the record's manifest hash, so a change to one of them no longer
 * leads back to the owner's address. Errors thrown by the helpers become invalid states in
 * `judge`, and `verifyAttest` catches whatever is left, which is what lets it be noexcept.
 */
#include "domain/export/proof_attest.h"

#include <array>
#include <span>
#include <utility>

#include "core/crypto/personal_message.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/text.h"
#include "domain/proof/canonical_json.h"

namespace sigilmark::package {

std::string_view toString(AttestStatus status) noexcept {
  switch (status) {
    case AttestStatus::absent:
      return "absent";
    case AttestStatus::valid:
      return "valid";
    case AttestStatus::invalid:
      return "invalid";
  }
  // Reached only by a value outside the three members, such as one cast from an integer.
  return "absent";
}

std::string_view qualifiedName(AttestStatus status) noexcept {
  switch (status) {
    case AttestStatus::absent:
      return "AttestStatus.absent";
    case AttestStatus::valid:
      return "AttestStatus.valid";
    case AttestStatus::invalid:
      return "AttestStatus.invalid";
  }
  return "AttestStatus.absent";
}

const AttestState& AttestState::absent() noexcept {
  // Built once, on the first call, even when threads race for it; callers share this one object.
  static const AttestState kAbsent{};
  return kAbsent;
}

AttestState AttestState::valid(std::string signerAddress) {
  // The values follow the member order status, signer, reason. Swapping those two optionals in the
  // struct would still compile and mix up the texts.
  return AttestState{AttestStatus::valid, std::move(signerAddress), std::nullopt};
}

AttestState AttestState::invalid(std::string why) {
  return AttestState{AttestStatus::invalid, std::nullopt, std::move(why)};
}

std::string AttestState::toString() const {
  std::string out = "AttestState(";
  // The qualification is needed: inside the member function, a plain `toString` finds the member
  // itself, which takes no argument.
  out += package::toString(status);
  out += ", signer: ";
  out += signer.value_or("null");
  out += ", reason: ";
  out += reason.value_or("null");
  out += ")";
  return out;
}

namespace {

constexpr std::string_view kUnknownVersion = "unknown attest version";
constexpr std::string_view kNoRecord = "no signed record to bind to";
constexpr std::string_view kBadAttestedAt = "attested_at must be YYYY-MM-DDTHH:MM:SSZ";
constexpr std::string_view kBadManifestHash = "manifest_hash must be 64 hex characters";
// Shared by a missing signature, bad hex, wrong lengths and a failed recovery, so the reason does
// not tell them apart.
constexpr std::string_view kUncheckable = "signature could not be checked";
constexpr std::string_view kNotOwner = "signer is not the owner";

// The attested siblings of "attest", in the order their types are checked.
constexpr std::array<std::string_view, 6> kAttestedFields = {
    "description", "download_name", "gps_latitude", "gps_longitude", "sender_name", "title"};

bool isAsciiDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// YYYY-MM-DDTHH:MM:SSZ exactly: UTC, whole seconds, no blanks. The values are
// not checked as a calendar date.
bool isAttestedAtForm(std::string_view text) noexcept {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // Equal lengths keep `text[i]` in bounds below. An offset of "+00:00" instead of "Z" makes 25
  // characters, not 20, and fails here.
  if (text.size() != kShape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !isAsciiDigit(text[i]) : text[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

// Accepts 1 in either integer storage; a floating-point number, a text or a boolean is not version
// 1.
bool isIntegerOne(const proof::Json& value) noexcept {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() == 1;
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>() == 1;
  }
  return false;
}

AttestState judge(const proof::Json& innerMeta, const std::optional<proof::ProofRecord>& record) {
  const auto attestIt = innerMeta.find("attest");
  if (attestIt == innerMeta.end() || attestIt->is_null()) {
    return AttestState::absent();
  }
  const proof::Json& attest = *attestIt;
  if (!attest.is_object()) {
    return AttestState::invalid(std::string(kUnknownVersion));
  }
  const auto versionIt = attest.find("v");
  if (versionIt == attest.end() || !isIntegerOne(*versionIt)) {
    return AttestState::invalid(std::string(kUnknownVersion));
  }

  // Bound to the record as stated, before any of the attestation's own fields.
  if (!record || text::trim(record->manifestHash).empty() ||
      text::trim(record->manifest.ownerAddress).empty()) {
    return AttestState::invalid(std::string(kNoRecord));
  }

  const auto attestedAtIt = attest.find("attested_at");
  // A missing or non-text time stamp becomes an empty text, which fails the form check in
  // `attestSignedText` and so gets the attested_at reason.
  const std::string attestedAt = (attestedAtIt != attest.end() && attestedAtIt->is_string())
                                     ? attestedAtIt->get<std::string>()
                                     : std::string();
  std::string signedText;
  try {
    signedText = attestSignedText(attestedAt, innerMeta, record->manifestHash);
  } catch (const InvalidArgumentError& error) {
    return AttestState::invalid(error.message());
  }

  const auto signatureIt = attest.find("owner_signature");
  // Looked at only after the signed text is built, so a malformed field or hash is reported ahead
  // of a missing signature.
  if (signatureIt == attest.end() || !signatureIt->is_string()) {
    return AttestState::invalid(std::string(kUncheckable));
  }

  std::string signer;
  try {
    signer = recoverAttestSigner(proof::sha256HexUtf8(signedText),
                                 signatureIt->get_ref<const std::string&>());
  } catch (...) {
    return AttestState::invalid(std::string(kUncheckable));
  }

  // Both sides are normalised because the owner's address is text from the record and may be
  // spelled differently from the recovered one.
  if (hex::normalized(signer) != hex::normalized(record->manifest.ownerAddress)) {
    return AttestState::invalid(std::string(kNotOwner));
  }
  return AttestState::valid(std::move(signer));
}

}  // namespace

AttestState verifyAttest(const proof::Json& innerMeta,
                         const std::optional<proof::ProofRecord>& record) noexcept {
  try {
    return judge(innerMeta, record);
  } catch (...) {
    // Only resource exhaustion can get here; it must not read as a good attestation.
    try {
      return AttestState::invalid(std::string(kUncheckable));
    } catch (...) {
      // Building the reason text can itself fail for lack of memory, and an exception leaving a
      // noexcept function ends the program. This state needs no text, so an invalid state can come
      // without a reason.
      return AttestState{AttestStatus::invalid, std::nullopt, std::nullopt};
    }
  }
}

std::string attestSignedText(std::string_view attestedAt, const proof::Json& innerMeta,
                             std::string_view manifestHash) {
  if (!isAttestedAtForm(attestedAt)) {
    throw InvalidArgumentError(std::string(kBadAttestedAt), "attestedAt", std::string(attestedAt));
  }
  // Must stay ahead of the hash check, so that a non-text field is reported before a bad manifest
  // hash.
  proof::Json fields = attestFields(innerMeta);
  std::string hash = hex::normalized(manifestHash);
  if (!hex::isHex64(hash)) {
    throw InvalidArgumentError(std::string(kBadManifestHash), "manifestHash",
                               std::string(manifestHash));
  }

  // These members and their values are what the signature covers: adding, renaming or retyping one
  // changes the digest, and signatures made over the former text stop matching. "fields" is
  // present even when empty.
  proof::Json payload = proof::Json::object();
  payload["attested_at"] = std::string(attestedAt);
  payload["domain"] = std::string(kAttestDomain);
  payload["fields"] = std::move(fields);
  payload["manifest_hash"] = std::move(hash);
  payload["v"] = std::int64_t{1};
  return proof::canonicalizeJson(payload);
}

proof::Json attestFields(const proof::Json& innerMeta) {
  proof::Json fields = proof::Json::object();
  if (!innerMeta.is_object()) {
    return fields;
  }
  for (const std::string_view key : kAttestedFields) {
    const auto it = innerMeta.find(key);
    // Null and missing give the same signed text. An empty text is kept, so a title of "" signs
    // differently from no title.
    if (it == innerMeta.end() || it->is_null()) {
      continue;
    }
    if (!it->is_string()) {
      throw InvalidArgumentError("attest field " + std::string(key) + " must be a string",
                                 std::string(key), it->dump());
    }
    fields[std::string(key)] = *it;
  }
  return fields;
}

std::string recoverAttestSigner(std::string_view digestHex, std::string_view signatureHex) {
  const auto digest = hex::decode(hex::normalized(digestHex));
  const auto signature = hex::decode(hex::normalized(signatureHex));
  if (!digest || !signature) {
    throw FormatError(std::string(kUncheckable));
  }
  // The fixed-size spans below take their lengths on trust, so a shorter buffer would be read past
  // its end. 65 bytes correspond to 130 hex digits.
  if (digest->size() != 32 || signature->size() != 65) {
    throw InvalidArgumentError(std::string(kUncheckable));
  }
  const std::optional<crypto::Address20> signer =
      crypto::recoverPersonalSigner(std::span<const std::uint8_t, 32>(digest->data(), 32),
                                    std::span<const std::uint8_t, 65>(signature->data(), 65));
  if (!signer) {
    throw InvalidArgumentError(std::string(kUncheckable));
  }
  return crypto::addressToHex(*signer);
}

}  // namespace sigilmark::package
