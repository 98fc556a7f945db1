// The sentences and lines the viewer shows, typed out once for every test
// that checks them (the session, the lookup, the verifier and the window).
// They are written here by hand, not taken from the code's own table, so a
// changed sentence fails the tests.
#pragma once

#include <string>

#include "viewer/proof_checks.h"

namespace sigilmark::testing::expected {

inline const std::string kFileLabel = "File";
inline const std::string kSignatureLabel = "Signature";
inline const std::string kDateStampLabel = "Date stamp (Polygon)";

inline const std::string kFileNotUnlocked = "Unlock the package to check the file.";
inline const std::string kSignatureNotUnlocked = "Unlock the package to check the signature.";
inline const std::string kDateStampNotChecked = "Not checked yet. This does not upload media.";

inline const std::string kFileConfirmed =
    "Decrypted media matches the fingerprint recorded in this package.";
inline const std::string kFilePackageMismatch =
    "Decrypted media does not match the fingerprint in the package.";
inline const std::string kFileManifestMismatch =
    "Decrypted media does not match the signed manifest.";
inline const std::string kNoSignature = "This package has no owner signature.";
inline const std::string kManifestHashMismatch =
    "Canonical manifest hash does not match the embedded manifest hash.";
inline const std::string kSignatureNotOwner =
    "Owner signature does not recover to the manifest owner address.";
inline const std::string kSignatureUncheckable = "Owner signature could not be checked.";

inline const std::string kNoDateStamp = "This package has no date stamp on Polygon.";
inline const std::string kNoRecordToCompare = "This package has no signed record to compare.";
inline const std::string kDateStampMismatch =
    "What Polygon holds does not match the signed record.";
inline const std::string kDateStampPending = "The date stamp is not in a block yet.";
inline const std::string kDateStampConfirmed =
    "The signed record was found in a date stamp on Polygon.";
inline const std::string kUnreachable =
    "Could not reach a Polygon endpoint. Media was not uploaded.";
inline const std::string kNotFound = "Transaction was not found on Polygon.";

inline const std::string kDidNotUnlock = "The package did not unlock.";
inline const std::string kWrongKey = "That unlock key does not open this file.";
inline const std::string kFingerprintMismatch =
    "The unlocked media does not match the fingerprint recorded in this backup.";
inline const std::string kNothingUnlocked = "Unlock a package before saving media.";
inline const std::string kBusy = "Another operation of the viewer is still running.";

// A line without an attestation.
inline viewer::ProofCheckResult line(const std::string& label, viewer::CheckStatus status,
                                     const std::string& detail) {
  return viewer::ProofCheckResult{label, status, detail, package::AttestState::absent()};
}

// The three lines of a freshly opened package.
inline const viewer::ProofCheckResult kFileUnchecked =
    line(kFileLabel, viewer::CheckStatus::unchecked, kFileNotUnlocked);
inline const viewer::ProofCheckResult kSignatureUnchecked =
    line(kSignatureLabel, viewer::CheckStatus::unchecked, kSignatureNotUnlocked);
inline const viewer::ProofCheckResult kDateStampUnchecked =
    line(kDateStampLabel, viewer::CheckStatus::unchecked, kDateStampNotChecked);

}  // namespace sigilmark::testing::expected
