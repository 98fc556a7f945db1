// The home screen's fixed sentences as QStrings, for the widgets. The table
// itself is viewer/home_text.h (the presenter builds the screen's state from
// it); nothing is written here twice.
#pragma once

#include <QString>

#include "viewer/home_text.h"

namespace sigilmark::ui::home_text {

// Decodes the view as UTF-8 into a QString that owns its text. The length is passed along because
// a string view need not end in a zero byte; without it Qt would read on until it found one.
inline QString fromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// `inline` gives the whole program one object per sentence, however many files include this
// header, and each is converted once at start-up. Widgets that take a copy share its characters,
// since QString copies only on write. The `viewer::` prefix is needed: inside this namespace a
// bare `home_text::kTitle` would name the constant being defined.
inline const QString kTitle = fromView(viewer::home_text::kTitle);
inline const QString kTagLine = fromView(viewer::home_text::kTagLine);
inline const QString kSubTitle = fromView(viewer::home_text::kSubTitle);
inline const QString kOpenHeading = fromView(viewer::home_text::kOpenHeading);
inline const QString kNoPackage = fromView(viewer::home_text::kNoPackage);
inline const QString kChoose = fromView(viewer::home_text::kChoose);
// The key field's accessible name, so a screen reader announces it even though the field itself
// draws no label.
inline const QString kKeyLabel = fromView(viewer::home_text::kKeyLabel);
inline const QString kKeyHint = fromView(viewer::home_text::kKeyHint);
inline const QString kOpen = fromView(viewer::home_text::kOpen);
inline const QString kWorking = fromView(viewer::home_text::kWorking);
inline const QString kVerificationHeading = fromView(viewer::home_text::kVerificationHeading);
inline const QString kCheckDateStamp = fromView(viewer::home_text::kCheckDateStamp);
inline const QString kLineSeparator = fromView(viewer::home_text::kLineSeparator);
inline const QString kMediaHeading = fromView(viewer::home_text::kMediaHeading);
inline const QString kSave = fromView(viewer::home_text::kSave);
inline const QString kSaveReport = fromView(viewer::home_text::kSaveReport);
inline const QString kWritingReport = fromView(viewer::home_text::kWritingReport);
inline const QString kFooter = fromView(viewer::home_text::kFooter);
inline const QString kAbout = fromView(viewer::home_text::kAbout);
inline const QString kAboutText = fromView(viewer::home_text::kAboutText);
inline const QString kPlay = fromView(viewer::home_text::kPlay);
// Shown for audio only after the player has reported that it is ready, not as soon as the button
// is pressed.
inline const QString kPlayingAudio = fromView(viewer::home_text::kPlayingAudio);
// Shown for any type that does not begin with "image/", "video/" or "audio/" in lower case, so
// "Video/mp4" gets this sentence too.
inline const QString kDoesNotPlay = fromView(viewer::home_text::kDoesNotPlay);
// Covers two cases: the player answered that it could not prepare the file, or the player library
// or its video widget was not available.
inline const QString kPlaybackFailed = fromView(viewer::home_text::kPlaybackFailed);
inline const QString kImageNotShown = fromView(viewer::home_text::kImageNotShown);
inline const QString kVideoLabel = fromView(viewer::home_text::kVideoLabel);
inline const QString kImageLabel = fromView(viewer::home_text::kImageLabel);
// The label names what the next press does, not the present state: a masked key has this one, a
// readable key has `kHideKey`.
inline const QString kShowKey = fromView(viewer::home_text::kShowKey);
inline const QString kHideKey = fromView(viewer::home_text::kHideKey);
// Serves as the warning icon's tooltip and as the start of the field's accessible description. The
// field appends ". " and its hint, so a full stop at the end of this sentence would be doubled.
inline const QString kCapsLockOn = fromView(viewer::home_text::kCapsLockOn);
inline const QString kCancel = fromView(viewer::home_text::kCancel);
inline const QString kProgressLabel = fromView(viewer::home_text::kProgressLabel);
inline const QString kStageDeriveKey = fromView(viewer::home_text::kStageDeriveKey);
inline const QString kStageDecrypt = fromView(viewer::home_text::kStageDecrypt);
inline const QString kStageVerify = fromView(viewer::home_text::kStageVerify);
inline const QString kStageCopy = fromView(viewer::home_text::kStageCopy);
inline const QString kStageDateStamp = fromView(viewer::home_text::kStageDateStamp);
inline const QString kCancelled = fromView(viewer::home_text::kCancelled);
inline const QString kDateStampCancelled = fromView(viewer::home_text::kDateStampCancelled);
inline const QString kSaveCancelled = fromView(viewer::home_text::kSaveCancelled);
inline const QString kPackageUnreadable = fromView(viewer::home_text::kPackageUnreadable);
inline const QString kNoteUnreadable = fromView(viewer::home_text::kNoteUnreadable);
inline const QString kUnlockFailed = fromView(viewer::home_text::kUnlockFailed);
inline const QString kDateStampFailed = fromView(viewer::home_text::kDateStampFailed);
inline const QString kSaveFailed = fromView(viewer::home_text::kSaveFailed);
inline const QString kUnknownFailure = fromView(viewer::home_text::kUnknownFailure);
inline const QString kSavedTo = fromView(viewer::home_text::kSavedTo);
inline const QString kSavedReplacing = fromView(viewer::home_text::kSavedReplacing);
inline const QString kSaveAuthentic = fromView(viewer::home_text::kSaveAuthentic);
inline const QString kNotAPackageDrop = fromView(viewer::home_text::kNotAPackageDrop);
inline const QString kRememberSigner = fromView(viewer::home_text::kRememberSigner);
inline const QString kForgetSigner = fromView(viewer::home_text::kForgetSigner);
inline const QString kSignerLabel = fromView(viewer::home_text::kSignerLabel);
// A sentence added to the table needs a line here before widgets can use it as a QString; a name
// removed there stops this header from compiling.
inline const QString kRemember = fromView(viewer::home_text::kRemember);

}  // namespace sigilmark::ui::home_text
