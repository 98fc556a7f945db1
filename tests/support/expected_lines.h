// The sentences and lines the viewer shows and the errors it reports, typed
// out once for every test that checks them (the package reader, the unlock,
// the session, the lookup, the verifier and the window). They are written
// here by hand, not taken from the code's own tables, so a changed sentence
// fails the tests.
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

// Notes beside a confirmed date stamp about its block.
inline const std::string kBlockDoesNotListTransaction =
    "The endpoint's block does not list this transaction.";
inline const std::string kCapturedAfterStamp =
    "The record claims a capture time after its own date stamp, which cannot be.";
inline const std::string kBlockNotFetched = "The block's time could not be fetched: ";
inline const std::string kBlockNumberUnreadable = "the transaction's block number is not a number.";
inline const std::string kBlockTimedOut = "the endpoint did not answer in time.";
inline const std::string kBlockUnreachable = "the endpoint could not be reached.";
inline const std::string kBlockHttpError = "the endpoint answered with an HTTP error.";
inline const std::string kBlockRpcError = "the endpoint answered with an error.";
inline const std::string kBlockMissing = "the endpoint does not have this block.";
inline const std::string kBlockUnreadable = "the endpoint's answer could not be read.";

inline const std::string kDidNotUnlock = "The package did not unlock.";
inline const std::string kWrongKey = "That unlock key does not open this file.";
inline const std::string kFingerprintMismatch =
    "The unlocked media does not match the fingerprint recorded in this backup.";
inline const std::string kNothingUnlocked = "Unlock a package before saving media.";
inline const std::string kBusy = "Another operation of the viewer is still running.";

// The Signature line of a signature that recovers to `address`.
inline std::string signatureRecoversTo(const std::string& address) {
  return "Signature recovers to " + address + ".";
}

// Refusals of a save onto `path`.
inline std::string refusedAsThePackage(const std::string& path) {
  return "Refusing to save onto the open package " + path + ".";
}
inline std::string refusedAsTheKeyNote(const std::string& path) {
  return "Refusing to save onto the unlock-key note " + path + ".";
}
inline std::string refusedAsNotRegular(const std::string& path) {
  return "Refusing to save onto " + path + ": it is not a regular file.";
}

// Why a package cannot be read: its container. The error sentences are
// character arrays, so that they also stand where a table holds C strings.
inline constexpr char kFileTooSmall[] = "File is too small to be a Derravon proof package.";
inline constexpr char kNotAPackage[] = "Not a Derravon proof package (missing DVNPROOF header).";
inline constexpr char kHeaderTruncated[] = "Proof package header is truncated.";
inline constexpr char kHeaderTooLarge[] = "Proof package header is too large.";
inline constexpr char kPackageTruncated[] = "Proof package is truncated.";
inline constexpr char kMetaNotJson[] = "Proof package meta is not JSON.";
inline constexpr char kMetaNotObject[] = "Proof package meta is not an object.";
inline constexpr char kMetaNotCanonical[] = "Proof package meta is not canonical.";
inline constexpr char kVersionMismatch[] = "Proof package version does not match its meta.";
inline constexpr char kMissingKdfOrMedia[] = "Proof package meta is missing kdf or media.";
inline constexpr char kMissingChunking[] = "Chunked proof package is missing chunking.";
inline constexpr char kUnsupportedChunkedMode[] = "Unsupported chunked proof mode.";
inline constexpr char kUnsupportedChunkSize[] = "Unsupported plain chunk size.";
inline constexpr char kChunkCountMismatch[] = "Chunk count does not match the media length.";
inline constexpr char kInvalidFingerprint[] =
    "Sigilmarked backup header carries an invalid media fingerprint.";
inline constexpr char kExpectedHex32[] = "Expected 32-byte hex.";

// Why a package cannot be read: its version 2 frames.
inline constexpr char kChunkTooLarge[] = "Chunk ciphertext is larger than the v2 maximum.";
inline constexpr char kNonceNotCounter[] = "Chunk nonce does not match the v2 counter.";
inline constexpr char kTrailingBytes[] = "Proof package has trailing bytes after the last chunk.";
inline constexpr char kMetadataChunkTooLarge[] = "Sigilmarked metadata chunk exceeds the v2 limit.";
inline constexpr char kMetadataNotJson[] = "Sigilmarked metadata is not JSON.";
inline constexpr char kPasswordDidNotUnlock[] = "The password did not unlock this package.";
inline constexpr char kMediaChunkFailedAuthentication[] = "A media chunk failed authentication.";

// Why a package cannot be read: its version 1 inner envelope.
inline constexpr char kEnvelopeTruncated[] = "Sigilmarked inner envelope is truncated.";
inline constexpr char kEnvelopeHeaderTruncated[] =
    "Sigilmarked inner envelope header is truncated.";
inline constexpr char kInnerMetaNotObject[] = "Sigilmarked inner meta is not an object.";

// Arguments the signature check refuses.
inline constexpr char kManifestHashSize[] = "Manifest hash must be 32 bytes.";
inline constexpr char kSignatureSize[] = "Owner signature must be 65 bytes.";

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
