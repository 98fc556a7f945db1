/*
 * Builds the two local lines of the verification panel from strings and a record already in
 * memory. file() compares fingerprints as text. signature() hands a record with a non-blank
 * signature to checkSignature, which rehashes the manifest and, once that agrees with the stated
 * hash, recovers the signing address and compares it with the owner. The helpers report bad input
 * by throwing; the two public checks catch that and answer with a result instead.
 */
#include "viewer/proof_checks.h"

#include <vector>

#include "core/crypto/personal_message.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/text.h"
#include "domain/proof/canonical_json.h"

namespace sigilmark::viewer {
namespace {

using namespace check_text;

// Trims and lower-cases, nothing more: " AB12 " equals "ab12", but "0xab12" does not.
std::string normalised(std::string_view fingerprint) {
  return text::toLower(text::trim(fingerprint));
}

// Hex exactly as stored in the record: one leading lower-case "0x" is dropped,
// digits of either case are read in pairs; blanks, "0X", an odd count or any
// other character make the text unreadable.
std::vector<std::uint8_t> decodeStoredHex(std::string_view stored) {
  std::optional<std::vector<std::uint8_t>> bytes = hex::decode(hex::withoutPrefix(stored));
  if (!bytes) {
    throw FormatError("Stored hex is not readable.");
  }
  return std::move(*bytes);
}

ProofCheckResult checkSignature(const proof::ProofRecord& record) {
  const std::string computedHash = proof::sha256HexUtf8(record.manifest.toCanonicalJson());
  // Comes before the signature, since a signature over a hash that is not the manifest's would say
  // nothing about its content.
  if (computedHash != normalised(record.manifestHash)) {
    return ProofCheckResult::line(kSignatureLabel, CheckStatus::failed, kManifestHashMismatch);
  }
  const std::vector<std::uint8_t> hash = decodeStoredHex(record.manifestHash);
  const std::vector<std::uint8_t> signature = decodeStoredHex(record.ownerSignature);
  const std::string address = ProofChecks::recoverPersonalAddress(hash, signature);
  if (hex::normalized(address) != hex::normalized(record.manifest.ownerAddress)) {
    return ProofCheckResult::line(kSignatureLabel, CheckStatus::failed, kSignatureNotOwner);
  }
  return ProofCheckResult::line(kSignatureLabel, CheckStatus::confirmed,
                                std::string(kSignatureRecoversTo) + address + ".");
}

}  // namespace

ProofCheckResult ProofCheckResult::line(std::string_view label, CheckStatus status,
                                        std::string_view detail) {
  return ProofCheckResult{std::string(label), status, std::string(detail),
                          package::AttestState::absent()};
}

ProofCheckResult ProofChecks::file(
    std::string_view mediaDigest, std::string_view packageFingerprint,
    const std::optional<std::string>& manifestMediaFingerprint) noexcept {
  // The function is noexcept, so an exception leaving it, such as bad_alloc, would end the
  // program.
  try {
    const std::string media = normalised(mediaDigest);
    if (media != normalised(packageFingerprint)) {
      return ProofCheckResult::line(kFileLabel, CheckStatus::failed, kFilePackageMismatch);
    }
    // Without a manifest fingerprint the package match alone confirms the file.
    if (manifestMediaFingerprint && normalised(*manifestMediaFingerprint) != media) {
      return ProofCheckResult::line(kFileLabel, CheckStatus::failed, kFileManifestMismatch);
    }
    return ProofCheckResult::line(kFileLabel, CheckStatus::confirmed, kFileConfirmed);
  } catch (...) {
    // A comparison that could not finish must never read as a match.
    return ProofCheckResult{};
  }
}

ProofCheckResult ProofChecks::signature(const std::optional<proof::ProofRecord>& record) noexcept {
  try {
    // A signature of nothing but blanks counts as absent, not as failed.
    if (!record || text::trim(record->ownerSignature).empty()) {
      return ProofCheckResult::line(kSignatureLabel, CheckStatus::absent, kNoSignature);
    }
    // The inner try turns bad hex, wrong lengths and unrecoverable keys into a failed line. The
    // outer one covers a failure while building a line, and falls back to an unchecked result
    // without texts.
    try {
      return checkSignature(*record);
    } catch (...) {
      return ProofCheckResult::line(kSignatureLabel, CheckStatus::failed, kSignatureUncheckable);
    }
  } catch (...) {
    return ProofCheckResult{};
  }
}

std::string ProofChecks::recoverPersonalAddress(std::span<const std::uint8_t> hash,
                                                std::span<const std::uint8_t> signature) {
  if (hash.size() != 32) {
    throw InvalidArgumentError("Manifest hash must be 32 bytes.", "hash",
                               std::to_string(hash.size()));
  }
  if (signature.size() != 65) {
    throw InvalidArgumentError("Owner signature must be 65 bytes.", "signature",
                               std::to_string(signature.size()));
  }
  // first<32>() and first<65>() need spans at least that long, so the size checks above must stay
  // ahead of them.
  const std::optional<crypto::Address20> signer =
      crypto::recoverPersonalSigner(hash.first<32>(), signature.first<65>());
  if (!signer) {
    throw InvalidArgumentError("No public key can be recovered from this signature.", "signature");
  }
  return crypto::addressToHex(*signer);
}

}  // namespace sigilmark::viewer
