// The File and Signature lines of the verification panel, computed locally
// from data already in memory: no file, network or clock is touched.
//
// Neither check throws. Every outcome, malformed input included, is one of a
// fixed set of lines; the texts of internal failures never reach a line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/export/proof_attest.h"
#include "viewer/check_status.h"

namespace sigilmark::viewer {

// One line of the verification panel. Treated as immutable once built.
struct ProofCheckResult {
  std::string label;  // one of the labels of check_text
  CheckStatus status = CheckStatus::unchecked;
  std::string detail;  // one sentence for the user
  package::AttestState attestState = package::AttestState::absent();

  // A line without an attestation.
  static ProofCheckResult line(std::string_view label, CheckStatus status, std::string_view detail);

  bool operator==(const ProofCheckResult&) const = default;
};

struct ProofChecks {
  ProofChecks() = delete;

  // Compares the decrypted media's digest with the package fingerprint and,
  // when given, with the signed manifest's media fingerprint (trimmed and
  // lower-cased; a "0x" prefix is not removed).
  static ProofCheckResult file(std::string_view mediaDigest, std::string_view packageFingerprint,
                               const std::optional<std::string>& manifestMediaFingerprint) noexcept;

  // Recomputes the manifest hash, compares it with the stated one, and checks
  // that the owner signature over it recovers to the manifest's owner address.
  static ProofCheckResult signature(const std::optional<proof::ProofRecord>& record) noexcept;

  // The address that signed the EIP-191 personal message over `hash`, "0x" and
  // 40 lower-case hex digits. Raises InvalidArgumentError for a hash that is
  // not 32 bytes or a signature that is not 65 bytes, and when no key can be
  // recovered.
  static std::string recoverPersonalAddress(std::span<const std::uint8_t> hash,
                                            std::span<const std::uint8_t> signature);
};

}  // namespace sigilmark::viewer
