// Every fixed sentence of the home screen and its media view, in one table.
// The presenter (home_presenter.h) builds the screen's state from them; the
// window reads the same table (src/ui/home_text.h gives it as QStrings).
#pragma once

#include <string_view>

namespace sigilmark::viewer::home_text {

inline constexpr std::string_view kTitle = "SigilmarkFile Viewer";
inline constexpr std::string_view kTagLine = "Free. No account.";
inline constexpr std::string_view kSubTitle = "Media is never uploaded or stored by Derravon.";

inline constexpr std::string_view kOpenHeading = "Open a proof package";
inline constexpr std::string_view kNoPackage = "Choose a .dvnproof file, or double-click one.";
inline constexpr std::string_view kChoose = "Choose a .dvnproof file";
inline constexpr std::string_view kKeyLabel = "Unlock key";
inline constexpr std::string_view kKeyHint =
    "Paste the key from the sender, or the whole note. A Sigilmarked backup uses its password.";
inline constexpr std::string_view kOpen = "Open";
inline constexpr std::string_view kWorking = "Working…";

inline constexpr std::string_view kVerificationHeading = "Verification";
inline constexpr std::string_view kCheckDateStamp = "Check date stamp";
inline constexpr std::string_view kLineSeparator = " — ";

// Under the Signature line: a confirmed signer and the known-signers book.
inline constexpr std::string_view kKnownSigner = "Known signer: ";
inline constexpr std::string_view kRememberSigner = "Remember this signer…";
inline constexpr std::string_view kForgetSigner = "Forget";
inline constexpr std::string_view kSignerLabel = "A name for this signer";
inline constexpr std::string_view kRemember = "Remember";
inline constexpr std::string_view kSignerNotChanged = "The known-signers book was not changed: ";

// The report row.
inline constexpr std::string_view kSaveReport = "Save report…";
inline constexpr std::string_view kWritingReport = "Writing the report…";
inline constexpr std::string_view kReportSavedTo = "Report saved to ";
inline constexpr std::string_view kReportFailed = "The report could not be saved: ";

inline constexpr std::string_view kMediaHeading = "Verified media";
inline constexpr std::string_view kSave = "Save verified media";
inline constexpr std::string_view kFooter =
    "A passing check confirms this file and its signed record. It does not prove the physical "
    "scene was true.";
// "About" (the button and F1) shows or hides the licence text under the footer.
inline constexpr std::string_view kAbout = "About";
inline constexpr std::string_view kAboutText =
    "SigilmarkFile Viewer is free software under the Apache License 2.0. It embeds the fonts "
    "Inter (copyright 2016-2022 The Inter Project Authors) and Space Mono (copyright 2016 The "
    "Space Mono Project Authors), both under the SIL Open Font License 1.1.";

// The media view.
inline constexpr std::string_view kPlay = "Play";
inline constexpr std::string_view kPlayingAudio = "Playing audio.";
inline constexpr std::string_view kDoesNotPlay =
    "This viewer does not play this file type. Save the verified media to open it in another "
    "app.";
inline constexpr std::string_view kPlaybackFailed =
    "This computer could not play the video here. The check above still stands. Save the file "
    "and open it in your video player.";
inline constexpr std::string_view kImageNotShown =
    "This image could not be shown here. The check above still stands.";
inline constexpr std::string_view kVideoLabel = "Video";
inline constexpr std::string_view kImageLabel = "Verified image";

// Beyond the fixed rows: the key field's controls, progress and the
// sentences for failures that would otherwise pass without a word.
inline constexpr std::string_view kShowKey = "Show key";
inline constexpr std::string_view kHideKey = "Hide key";
inline constexpr std::string_view kCapsLockOn = "Caps Lock is on";
inline constexpr std::string_view kCancel = "Cancel";
inline constexpr std::string_view kProgressLabel = "Progress";
inline constexpr std::string_view kStageDeriveKey = "Deriving the key from the unlock key…";
inline constexpr std::string_view kStageDecrypt = "Decrypting the media…";
inline constexpr std::string_view kStageVerify = "Checking the media's fingerprint…";
inline constexpr std::string_view kStageCopy = "Copying the verified media…";
inline constexpr std::string_view kStageDateStamp = "Checking the date stamp…";
inline constexpr std::string_view kCancelled =
    "Unlocking was cancelled. The package is still locked.";
inline constexpr std::string_view kDateStampCancelled =
    "Checking the date stamp was cancelled. It is not checked yet.";
inline constexpr std::string_view kSaveCancelled = "Saving was cancelled. Nothing was written.";
// Each is followed by the reason, a sentence of its own.
inline constexpr std::string_view kPackageUnreadable = "This file could not be read: ";
inline constexpr std::string_view kNoteUnreadable =
    "The unlock-key note beside this package could not be read: ";
inline constexpr std::string_view kUnlockFailed = "The package could not be unlocked: ";
inline constexpr std::string_view kDateStampFailed = "The date stamp could not be checked: ";
inline constexpr std::string_view kSaveFailed = "The media could not be saved: ";
// The reason of a failure that is none of the program's own.
inline constexpr std::string_view kUnknownFailure = "An unexpected error occurred.";
// "Saved to " + path + "." or kSavedReplacing after the path.
inline constexpr std::string_view kSavedTo = "Saved to ";
inline constexpr std::string_view kSavedReplacing = ", in place of the file that was there.";
// Damaged media: its authentic part before the first damage, saved apart.
inline constexpr std::string_view kSaveAuthentic = "Save the authentic part\u2026";
inline constexpr std::string_view kSaveAuthenticFailed = "The authentic part could not be saved: ";
// "Saved the authentic part (not verified media) to " + path + "."
inline constexpr std::string_view kSavedAuthenticTo =
    "Saved the authentic part (not verified media) to ";
inline constexpr std::string_view kNotAPackageDrop = "Only a .dvnproof file can be opened here.";

}  // namespace sigilmark::viewer::home_text
