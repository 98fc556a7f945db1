#include "viewer/proof_checks.h"

#include <vector>

#include "core/crypto/personal_message.h"
#include "core/errors.h"
#include "core/text.h"

namespace sigilmark::viewer {
namespace {

constexpr std::string_view kFileLabel = "File";
constexpr std::string_view kSignatureLabel = "Signature";

constexpr std::string_view kFailed = "failed";
constexpr std::string_view kConfirmed = "confirmed";
constexpr std::string_view kAbsent = "absent";

constexpr std::string_view kPackageMismatch =
    "Decrypted media does not match the fingerprint in the package.";
constexpr std::string_view kManifestMismatch =
    "Decrypted media does not match the signed manifest.";
constexpr std::string_view kFileConfirmed =
    "Decrypted media matches the fingerprint recorded in this package.";

constexpr std::string_view kNoSignature = "This package has no owner signature.";
constexpr std::string_view kHashMismatch =
    "Canonical manifest hash does not match the embedded manifest hash.";
constexpr std::string_view kNotOwner =
    "Owner signature does not recover to the manifest owner address.";
constexpr std::string_view kUncheckable = "Owner signature could not be checked.";

ProofCheckResult line(std::string_view label, std::string_view status, std::string detail) {
  return ProofCheckResult{std::string(label), std::string(status), std::move(detail),
                          package::AttestState::absent()};
}

std::string normalised(std::string_view fingerprint) {
  return text::toLower(text::trim(fingerprint));
}

// Hex exactly as stored in the record: one leading lower-case "0x" is dropped,
// digits of either case are read in pairs; blanks, "0X", an odd count or any
// other character make the text unreadable.
std::vector<std::uint8_t> decodeStoredHex(std::string_view hex) {
  if (hex.starts_with("0x")) {
    hex.remove_prefix(2);
  }
  if (hex.size() % 2 != 0) {
    throw FormatError("Odd number of hex digits.");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = text::hexDigitValue(hex[i]);
    const int low = text::hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) {
      throw FormatError("Not a hex digit.");
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

ProofCheckResult checkSignature(const proof::ProofRecord& record) {
  const std::string computedHash = proof::sha256HexUtf8(record.manifest.toCanonicalJson());
  if (computedHash != normalised(record.manifestHash)) {
    return line(kSignatureLabel, kFailed, std::string(kHashMismatch));
  }
  const std::vector<std::uint8_t> hash = decodeStoredHex(record.manifestHash);
  const std::vector<std::uint8_t> signature = decodeStoredHex(record.ownerSignature);
  const std::string address = ProofChecks::recoverPersonalAddress(hash, signature);
  if (package::detail::strip0x(address) != package::detail::strip0x(record.manifest.ownerAddress)) {
    return line(kSignatureLabel, kFailed, std::string(kNotOwner));
  }
  return line(kSignatureLabel, kConfirmed, "Signature recovers to " + address + ".");
}

}  // namespace

ProofCheckResult ProofChecks::file(
    std::string_view mediaDigest, std::string_view packageFingerprint,
    const std::optional<std::string>& manifestMediaFingerprint) noexcept {
  try {
    const std::string media = normalised(mediaDigest);
    if (media != normalised(packageFingerprint)) {
      return line(kFileLabel, kFailed, std::string(kPackageMismatch));
    }
    if (manifestMediaFingerprint && normalised(*manifestMediaFingerprint) != media) {
      return line(kFileLabel, kFailed, std::string(kManifestMismatch));
    }
    return line(kFileLabel, kConfirmed, std::string(kFileConfirmed));
  } catch (...) {
    // A comparison that could not finish must never read as a match.
    return ProofCheckResult{};
  }
}

ProofCheckResult ProofChecks::signature(const std::optional<proof::ProofRecord>& record) noexcept {
  try {
    if (!record || text::trim(record->ownerSignature).empty()) {
      return line(kSignatureLabel, kAbsent, std::string(kNoSignature));
    }
    try {
      return checkSignature(*record);
    } catch (...) {
      return line(kSignatureLabel, kFailed, std::string(kUncheckable));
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
  const std::optional<crypto::Address20> signer =
      crypto::recoverPersonalSigner(hash.first<32>(), signature.first<65>());
  if (!signer) {
    throw InvalidArgumentError("No public key can be recovered from this signature.", "signature");
  }
  return crypto::addressToHex(*signer);
}

}  // namespace sigilmark::viewer
