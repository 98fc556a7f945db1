// Every fixed sentence of the home screen and its media view, in one table.
#pragma once

#include <QString>

namespace sigilmark::ui::home_text {

inline const QString kTitle = QStringLiteral("SigilmarkFile Viewer");
inline const QString kTagLine = QStringLiteral("Free. No account.");
inline const QString kSubTitle = QStringLiteral("Media is never uploaded or stored by Derravon.");

inline const QString kOpenHeading = QStringLiteral("Open a proof package");
inline const QString kNoPackage = QStringLiteral("Choose a .dvnproof file, or double-click one.");
inline const QString kChoose = QStringLiteral("Choose a .dvnproof file");
inline const QString kKeyLabel = QStringLiteral("Unlock key");
inline const QString kKeyHint = QStringLiteral(
    "Paste the key from the sender, or the whole note. A Sigilmarked backup uses its password.");
inline const QString kOpen = QStringLiteral("Open");
inline const QString kWorking = QStringLiteral("Working…");

inline const QString kVerificationHeading = QStringLiteral("Verification");
inline const QString kCheckDateStamp = QStringLiteral("Check date stamp");
inline const QString kLineSeparator = QStringLiteral(" — ");

inline const QString kSave = QStringLiteral("Save verified media");
inline const QString kFooter = QStringLiteral(
    "A passing check confirms this file and its signed record. It does not prove the physical "
    "scene was true.");

// The media view.
inline const QString kPlay = QStringLiteral("Play");
inline const QString kPlayingAudio = QStringLiteral("Playing audio.");
inline const QString kDoesNotPlay = QStringLiteral(
    "This viewer does not play this file type. Save the verified media to open it in another "
    "app.");
inline const QString kPlaybackFailed = QStringLiteral(
    "This computer could not play the video here. The check above still stands. Save the file "
    "and open it in your video player.");
inline const QString kImageNotShown =
    QStringLiteral("This image could not be shown here. The check above still stands.");
inline const QString kImageLoading = QStringLiteral("Loading the image…");
inline const QString kVideoLabel = QStringLiteral("Video");

// Beyond the fixed rows: the key field's controls, progress and the
// sentences for failures that would otherwise pass without a word.
inline const QString kShowKey = QStringLiteral("Show key");
inline const QString kHideKey = QStringLiteral("Hide key");
inline const QString kCapsLockOn = QStringLiteral("Caps Lock is on");
inline const QString kCancel = QStringLiteral("Cancel");
inline const QString kProgressLabel = QStringLiteral("Progress");
inline const QString kStageDeriveKey = QStringLiteral("Deriving the key from the unlock key…");
inline const QString kStageDecrypt = QStringLiteral("Decrypting the media…");
inline const QString kStageVerify = QStringLiteral("Checking the media's fingerprint…");
inline const QString kStageCopy = QStringLiteral("Copying the verified media…");
inline const QString kCancelled =
    QStringLiteral("Unlocking was cancelled. The package is still locked.");
inline const QString kSaveCancelled = QStringLiteral("Saving was cancelled. Nothing was written.");
inline const QString kPackageUnreadable = QStringLiteral("This file could not be read: %1");
inline const QString kNoteUnreadable =
    QStringLiteral("The unlock-key note beside this package could not be read: %1");
inline const QString kUnlockFailed = QStringLiteral("The package could not be unlocked: %1");
inline const QString kDateStampFailed = QStringLiteral("The date stamp could not be checked: %1");
inline const QString kSaveFailed = QStringLiteral("The media could not be saved: %1");
inline const QString kSavedTo = QStringLiteral("Saved to %1");
inline const QString kSavedReplacing =
    QStringLiteral("Saved to %1, in place of the file that was there.");
inline const QString kNotAPackageDrop = QStringLiteral("Only a .dvnproof file can be opened here.");

}  // namespace sigilmark::ui::home_text
