// The sender's attestation over the inner metadata of a package.
//
// The owner of the proof record signs, as an EIP-191 personal message, the
// SHA-256 of a canonical JSON text that binds the descriptive fields sealed
// with the media (description, download name, GPS pair, sender name, title)
// to the record's manifest hash and a UTC time stamp. `verifyAttest` sums up
// what a package carries as an AttestState: absent, valid with the signer's
// address, or invalid with one fixed reason. It never throws; the helpers
// below it raise for bad input and are what it builds on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"

namespace sigilmark::package {

enum class AttestStatus : std::uint8_t { absent, valid, invalid };

// The member name: "absent", "valid" or "invalid".
std::string_view toString(AttestStatus status) noexcept;

// The enumeration's text form: "AttestStatus." followed by the member name.
std::string_view qualifiedName(AttestStatus status) noexcept;

struct AttestState {
  AttestStatus status = AttestStatus::absent;
  // Set only when valid: "0x" and 40 lower-case hex digits.
  std::optional<std::string> signer;
  // Set only when invalid: one of the fixed reasons of verifyAttest.
  std::optional<std::string> reason;

  // The one absent state every check line and fresh session starts with.
  static const AttestState& absent() noexcept;
  static AttestState valid(std::string signerAddress);
  static AttestState invalid(std::string why);

  bool operator==(const AttestState&) const = default;

  // For logs: "AttestState(valid, signer: 0x…, reason: null)".
  std::string toString() const;
};

// The domain text that separates attestation signatures from any other use of the key.
inline constexpr std::string_view kAttestDomain = "dvnproof-attest-v1";

// Judges the attestation under "attest" in `innerMeta` against `record`.
// Never throws: every problem becomes an invalid state with its reason.
[[nodiscard]] AttestState verifyAttest(const proof::Json& innerMeta,
                                       const std::optional<proof::ProofRecord>& record) noexcept;

// The canonical JSON text the owner signs. Raises InvalidArgumentError with
// the reason text, checking in this order: the attested-at form
// (YYYY-MM-DDTHH:MM:SSZ, exactly), the attested fields' types, the manifest hash.
std::string attestSignedText(std::string_view attestedAt, const proof::Json& innerMeta,
                             std::string_view manifestHash);

// The attested fields of `innerMeta` that are present and not null, as an
// object of texts. Raises InvalidArgumentError naming the first non-text field.
proof::Json attestFields(const proof::Json& innerMeta);

// The address that signed the personal message over the digest, "0x" and 40
// lower-case hex digits. Both arguments are hex texts, normalised as
// hex::normalized does and then read a byte per two digits.
// Raises FormatError for text that is not hex, InvalidArgumentError for a
// digest that is not 32 bytes or a signature that is not 65 bytes, and for a
// signature from which no key can be recovered; every message is
// "signature could not be checked".
std::string recoverAttestSigner(std::string_view digestHex, std::string_view signatureHex);

}  // namespace sigilmark::package
