// The vocabulary of the verification panel: the status of a line, the three
// labels, and every fixed sentence the checks, the date-stamp lookup and the
// session show. The command-line verifier and the window read the same table,
// so a sentence is written once and compared as a value, never retyped.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace sigilmark::viewer {

// What a line says about its check.
enum class CheckStatus : std::uint8_t {
  unchecked,  // not checked (yet), or no verdict could be reached
  absent,     // there is nothing to check
  failed,     // checked, and it does not hold
  confirmed,  // checked, and it holds
};

// The wire word of a status: "unchecked", "absent", "failed" or "confirmed".
// These words are part of the verifier's output and never change.
std::string_view toString(CheckStatus status) noexcept;
// The status a wire word names; none for any other text.
std::optional<CheckStatus> checkStatusFromString(std::string_view word) noexcept;
// Writes the wire word (test failure messages read it).
std::ostream& operator<<(std::ostream& out, CheckStatus status);

// Every status, in declaration order.
inline constexpr std::array<CheckStatus, 4> kAllCheckStatuses{
    CheckStatus::unchecked, CheckStatus::absent, CheckStatus::failed, CheckStatus::confirmed};

// The labels of the three lines and the fixed sentences, in one place.
namespace check_text {

inline constexpr std::string_view kFileLabel = "File";
inline constexpr std::string_view kSignatureLabel = "Signature";
inline constexpr std::string_view kDateStampLabel = "Date stamp (Polygon)";

// Lines of a package that is open and not unlocked.
inline constexpr std::string_view kFileNotUnlocked = "Unlock the package to check the file.";
inline constexpr std::string_view kSignatureNotUnlocked =
    "Unlock the package to check the signature.";
inline constexpr std::string_view kDateStampNotChecked =
    "Not checked yet. This does not upload media.";

// The File line.
inline constexpr std::string_view kFileConfirmed =
    "Decrypted media matches the fingerprint recorded in this package.";
inline constexpr std::string_view kFilePackageMismatch =
    "Decrypted media does not match the fingerprint in the package.";
inline constexpr std::string_view kFileManifestMismatch =
    "Decrypted media does not match the signed manifest.";

// The Signature line ("Signature recovers to 0x….": kSignatureRecoversTo, the
// address, then a full stop).
inline constexpr std::string_view kSignatureRecoversTo = "Signature recovers to ";
inline constexpr std::string_view kNoSignature = "This package has no owner signature.";
inline constexpr std::string_view kManifestHashMismatch =
    "Canonical manifest hash does not match the embedded manifest hash.";
inline constexpr std::string_view kSignatureNotOwner =
    "Owner signature does not recover to the manifest owner address.";
inline constexpr std::string_view kSignatureUncheckable = "Owner signature could not be checked.";

// The Date stamp line.
inline constexpr std::string_view kNoDateStamp = "This package has no date stamp on Polygon.";
inline constexpr std::string_view kNoRecordToCompare =
    "This package has no signed record to compare.";
inline constexpr std::string_view kDateStampMismatch =
    "What Polygon holds does not match the signed record.";
inline constexpr std::string_view kDateStampPending = "The date stamp is not in a block yet.";
inline constexpr std::string_view kDateStampConfirmed =
    "The signed record was found in a date stamp on Polygon.";
inline constexpr std::string_view kEndpointUnreachable =
    "Could not reach a Polygon endpoint. Media was not uploaded.";
inline constexpr std::string_view kTransactionNotFound = "Transaction was not found on Polygon.";

// Notes beside a confirmed date stamp, about the block that holds it. A block
// that could not be fetched is kBlockNotFetched and one of the reasons after it.
inline constexpr std::string_view kBlockDoesNotListTransaction =
    "The endpoint's block does not list this transaction.";
inline constexpr std::string_view kCapturedAfterStamp =
    "The record claims a capture time after its own date stamp, which cannot be.";
inline constexpr std::string_view kBlockNotFetched = "The block's time could not be fetched: ";
inline constexpr std::string_view kBlockNumberUnreadable =
    "the transaction's block number is not a number.";
inline constexpr std::string_view kBlockTimedOut = "the endpoint did not answer in time.";
inline constexpr std::string_view kBlockUnreachable = "the endpoint could not be reached.";
inline constexpr std::string_view kBlockHttpError = "the endpoint answered with an HTTP error.";
inline constexpr std::string_view kBlockRpcError = "the endpoint answered with an error.";
inline constexpr std::string_view kBlockMissing = "the endpoint does not have this block.";
inline constexpr std::string_view kBlockUnreadable = "the endpoint's answer could not be read.";

// Outcomes of an unlock, in the lines and in the session's error.
inline constexpr std::string_view kDidNotUnlock = "The package did not unlock.";
inline constexpr std::string_view kWrongKey = "That unlock key does not open this file.";
inline constexpr std::string_view kFingerprintMismatch =
    "The unlocked media does not match the fingerprint recorded in this backup.";

// Refusals of the session (messages of SessionStateError).
inline constexpr std::string_view kNothingUnlocked = "Unlock a package before saving media.";
inline constexpr std::string_view kNoAuthenticPart =
    "There is no authentic part of damaged media to save.";
inline constexpr std::string_view kBusy = "Another operation of the viewer is still running.";

}  // namespace check_text

}  // namespace sigilmark::viewer
