/*
 * Builds one HomeView from the session's current state and the presenter's own notices, and turns
 * user actions into session calls. A typical action checks its guard, clears the notices of its
 * row, announces the change and starts the operation; its completion stores a new notice and
 * announces again, so that the listener can ask for a fresh view. Completions hold a weak pointer
 * because they may arrive after the presenter has gone, and the _shutDown flag silences those that
 * arrive while it still exists but its screen is closing. Unlock keys pass through as plain
 * strings and are wiped wherever this code still owns them.
 */
#include "viewer/home_presenter.h"

#include <algorithm>
#include <utility>

#include "core/crypto/secret_text.h"
#include "core/errors.h"
#include "domain/export/unlock_key_note.h"
#include "domain/export/verified_proof_media.h"
#include "viewer/damage_text.h"
#include "viewer/date_stamp.h"
#include "viewer/display_text.h"
#include "viewer/home_text.h"
#include "viewer/save_name.h"

namespace sigilmark::viewer {

namespace {

std::string_view stageText(ProgressStage stage) {
  switch (stage) {
    case ProgressStage::deriveKey:
      return home_text::kStageDeriveKey;
    case ProgressStage::decrypt:
      return home_text::kStageDecrypt;
    case ProgressStage::verify:
      return home_text::kStageVerify;
    case ProgressStage::copy:
      return home_text::kStageCopy;
  }
  return {};
}

// The row of a running unlock or save, with its latest figure.
ProgressView progressRow(bool running, const std::optional<OperationProgress>& progress) {
  ProgressView row;
  row.shown = running;
  // A running operation without a figure yet leaves the fraction unset, which the screen draws as
  // a busy indicator rather than as 0.
  if (!running || !progress) {
    return row;
  }
  row.stage = std::string(stageText(progress->stage));
  // A total of 0 gives 0.0 instead of a division by zero, and a count past the total is held at
  // 1.0: 30 of 120 gives 0.25, 130 of 120 gives 1.0.
  row.fraction = progress->total == 0 ? 0.0
                                      : std::min(1.0, static_cast<double>(progress->done) /
                                                          static_cast<double>(progress->total));
  return row;
}

// Both unchecked and absent stay neutral: neither says that a check went wrong.
Tone lineTone(CheckStatus status) {
  switch (status) {
    case CheckStatus::confirmed:
      return Tone::confirmed;
    case CheckStatus::failed:
      return Tone::warning;
    case CheckStatus::unchecked:
    case CheckStatus::absent:
      break;
  }
  return Tone::neutral;
}

LineView lineView(const ProofCheckResult& line) {
  // label — status. detail
  std::string text = line.label;
  text += home_text::kLineSeparator;
  text += toString(line.status);
  text += ". ";
  text += line.detail;
  // The assembled line is escaped as a whole, so the label and the detail cannot bring in a line
  // break or a hidden character.
  return LineView{displayText(text), lineTone(line.status)};
}

// The type behind an exception_ptr can be seen only by throwing it again. The pointer must not be
// null, since rethrowing a null one is undefined; callers test it first.
bool isCancelled(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string joined(std::string_view first, std::string_view second) {
  std::string text(first);
  text += second;
  return text;
}

}  // namespace

// Needs a non-null pointer, as isCancelled does. The result is already escaped, so callers join it
// to their own prefix without a second pass.
std::string failureReason(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SigilmarkError& error) {
    return displayText(error.message());
  } catch (...) {
    // A library's own text (std::bad_alloc's "std::bad_alloc") says nothing
    // to a user.
    return std::string(home_text::kUnknownFailure);
  }
}

// Cancellation is tested first because the user asked for it: it gets its own sentence in a plain
// tone and no reason.
Notice failureNotice(std::exception_ptr failure, std::string_view failedPrefix,
                     std::string_view cancelled) {
  if (isCancelled(failure)) {
    return Notice{std::string(cancelled), Tone::plain};
  }
  return Notice{joined(failedPrefix, failureReason(failure)), Tone::warning};
}

// The cut is made before escaping: "/home/x/clip.dvnproof" gives "clip.dvnproof". A path without a
// slash is shown whole, and one that ends in a slash gives an empty name.
std::string shownFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return displayText(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The constructor is private so that a presenter is always owned by a shared_ptr; without that
// owner weak_from_this would give an empty pointer and completions would be dropped. Listening
// starts once the object is complete and owned.
std::shared_ptr<HomePresenter> HomePresenter::create(ViewerSession& session, FileDialogs& dialogs,
                                                     KeyFieldPort& keyField, ReportPort* reports) {
  std::shared_ptr<HomePresenter> presenter(new HomePresenter(session, dialogs, keyField, reports));
  presenter->_listen();
  return presenter;
}

HomePresenter::HomePresenter(ViewerSession& session, FileDialogs& dialogs, KeyFieldPort& keyField,
                             ReportPort* reports)
    : _session(session), _dialogs(dialogs), _keyField(keyField), _reports(reports) {}

// The session listeners capture a bare this, so they must be removed before the object goes. A
// screen that has already called shutDown makes this a no-op.
HomePresenter::~HomePresenter() {
  shutDown();
}

void HomePresenter::_listen() {
  // Both listeners are removed in shutDown, before the presenter goes.
  _listener = _session.addListener([this] { _changed(); });
  _progressListener = _session.addProgressListener([this] { _changed(); });
}

void HomePresenter::setChangeListener(ChangeListener listener) {
  _onChange = std::move(listener);
}

// The single way out to the screen, used by the session's listeners and by the presenter's own
// changes. The listener may be unset, for instance before the screen attaches one.
void HomePresenter::_changed() {
  if (!_shutDown && _onChange) {
    _onChange();
  }
}

void HomePresenter::shutDown() {
  if (_shutDown) {
    return;
  }
  // Set first, so a notification during the rest of the shutdown finds the presenter silent. The
  // early return above keeps the listener ids from being removed twice.
  _shutDown = true;
  _onChange = nullptr;
  _session.removeListener(_listener);
  _session.removeProgressListener(_progressListener);
}

bool HomePresenter::_canOpen() const {
  return !_shutDown && !_session.busy();
}

// Computed afresh on each call and changes nothing, so it can be called at any time, even after
// shutDown, when the enabled flags set here come out false.
HomeView HomePresenter::view() const {
  HomeView view;
  const bool busy = _session.busy();
  const SessionOperation operation = _session.operation();
  const auto& preview = _session.preview();
  const bool open = preview.has_value();

  // A preview can exist without a path, and the package line then reads as if no package were
  // open, although openEnabled still follows the preview.
  view.packageLine =
      preview && preview->path ? shownFileName(*preview->path) : std::string(home_text::kNoPackage);
  view.chooseEnabled = _canOpen();
  view.openText = std::string(busy ? home_text::kWorking : home_text::kOpen);
  view.openEnabled = !_shutDown && !busy && open;
  view.unlockProgress = progressRow(operation == SessionOperation::unlocking, _session.progress());
  if (const auto& error = _session.error()) {
    view.error = displayText(*error);
  }
  view.openNotice = _openNotice;
  if (const auto& damage = _session.damage()) {
    // Damage may be present without a preview; the sentences are then built with an empty MIME
    // type.
    const std::string mime = preview ? preview->mime : std::string();
    for (const std::string& sentence : damageSentences(*damage, mime)) {
      view.damage.sentences.push_back(displayText(sentence));
    }
    view.damage.spans = damageSpans(*damage);
    view.damage.saveShown = _session.hasAuthenticPart();
    view.damage.saveEnabled = view.damage.saveShown && !_shutDown && !busy;
    // While a save runs, the result of the previous one is withheld rather than cleared.
    if (operation != SessionOperation::saving) {
      view.damage.saveNotice = _authenticNotice;
    }
  }

  for (const ProofCheckResult& line : _session.checks()) {
    view.lines.push_back(lineView(line));
  }
  // The date-stamp check needs the same as "Open": a package, an idle session and a live
  // presenter.
  view.dateStampEnabled = view.openEnabled;
  view.dateStampProgress.shown = operation == SessionOperation::checkingDateStamp;
  if (view.dateStampProgress.shown) {
    view.dateStampProgress.stage = std::string(home_text::kStageDateStamp);
  }
  view.dateStampNotice = _dateStampNotice;
  view.signer = _signerRow();
  view.stamp = _stampRow();

  if (_reports != nullptr && open) {
    view.report.shown = true;
    // Report writing is tracked by the presenter's own flag, because the port receives a const
    // session and the session's operation does not tell of it.
    view.report.writing = _writingReport;
    view.report.enabled = !_shutDown && !busy && !_writingReport;
    if (!_writingReport) {
      view.report.notice = _reportNotice;
    }
  }

  if (const auto& verified = _session.verified()) {
    MediaPanelView& media = view.media;
    media.shown = true;
    media.title = displayText(verified->title);
    media.description = displayText(verified->description, TextShape::paragraph);
    media.descriptionShown = !verified->description.empty();
    media.mime = verified->preview.mime;
    media.mediaPath = verified->mediaPath;
    media.saveEnabled = !_shutDown && !busy;
    const bool saving = operation == SessionOperation::saving;
    // The session has one progress figure for its operations, so the row takes it only while the
    // operation is a save.
    media.saveProgress = progressRow(saving, _session.progress());
    // A save under way hides what the last one said.
    if (!saving) {
      media.saveNotice = _saveNotice;
    }
  }

  view.aboutShown = _aboutShown;
  view.acceptsPackage = _canOpen();
  view.unlocksWithMedia = _unlocksWithMedia;
  return view;
}

// The row offers either "Forget" or "Remember", never both: the first needs a label from the book,
// the second needs that there is none. Both need a confirmed signer and a path for the book.
SignerRowView HomePresenter::_signerRow() const {
  SignerRowView row;
  const bool confirmed = _session.signerAddress().has_value();
  const bool book = _session.knownSignersPath().has_value();
  const auto& label = _session.signerLabel();
  const auto& problem = _session.signerBookProblem();
  if (confirmed && label) {
    row.knownSigner = joined(home_text::kKnownSigner, displayText(*label));
    row.forgetShown = book;
  }
  const bool mayRemember = confirmed && !label && book && !problem;
  // The asking flag counts only while remembering is possible, so a flag left set cannot show the
  // field once the signer has become known or is no longer confirmed.
  row.askingLabel = mayRemember && _askingSignerLabel;
  row.rememberShown = mayRemember && !_askingSignerLabel;
  row.enabled = !_shutDown && !_session.busy();
  // The outcome of the user's last action comes before a standing problem with the book, which
  // shows again once that notice is cleared.
  if (_signerNotice) {
    row.notice = _signerNotice;
  } else if (problem) {
    row.notice = Notice{displayText(*problem), Tone::warning};
  }
  return row;
}

StampRowView HomePresenter::_stampRow() const {
  StampRowView row;
  const auto& stamp = _session.dateStamp();
  if (!stamp) {
    return row;
  }
  // Empty when the stamp has no block number; the note is set independently, so a row can hold a
  // note alone.
  row.stamped = stampedSentence(*stamp);
  if (stamp->note) {
    // A block that cannot be fetched leaves the stamp as it is; a block that
    // contradicts the record is worth a warning.
    row.note = Notice{displayText(*stamp->note), stamp->fetchFailed ? Tone::plain : Tone::warning};
  }
  return row;
}

void HomePresenter::askSignerLabel() {
  // Asks the row itself whether the button is shown, so the rule lives in one place. It is also
  // false while the field is already open, which makes a second call do nothing.
  if (_shutDown || !_signerRow().rememberShown) {
    return;
  }
  _askingSignerLabel = true;
  _signerNotice.reset();
  _changed();
}

void HomePresenter::cancelSignerLabel() {
  if (_shutDown || !_askingSignerLabel) {
    return;
  }
  _askingSignerLabel = false;
  _signerNotice.reset();
  _changed();
}

// Takes a label only while the field is open, so a late press of "Remember" after "Cancel" stores
// nothing.
void HomePresenter::rememberSigner(std::string label) {
  if (_shutDown || !_askingSignerLabel || _session.busy()) {
    return;
  }
  _changeSigners(true, std::move(label));
}

void HomePresenter::forgetSigner() {
  if (_shutDown || _session.busy() || !_signerRow().forgetShown) {
    return;
  }
  _changeSigners(false, {});
}

// Shared by remember and forget. The old notice is cleared and drawn before the session is called,
// so it is not taken for the result of the new attempt.
void HomePresenter::_changeSigners(bool remember, std::string label) {
  _signerNotice.reset();
  _changed();
  auto done = [weak = weak_from_this(), remember](std::exception_ptr failure) {
    const auto self = weak.lock();
    if (!self || self->_shutDown) {
      return;
    }
    if (failure) {
      // The prefix and the cancellation text are the same sentence, so a cancelled change says
      // just that nothing changed. The label field stays open after a failure and the user can try
      // again.
      self->_signerNotice =
          failureNotice(failure, home_text::kSignerNotChanged, home_text::kSignerNotChanged);
    } else if (remember && self->_session.signerLabel()) {
      // Closed only once the session really reports a label; a completion without one leaves the
      // field open.
      self->_askingSignerLabel = false;
    }
    self->_changed();
  };
  if (remember) {
    _session.rememberSigner(std::move(label), std::move(done));
  } else {
    _session.forgetSigner(std::move(done));
  }
}

void HomePresenter::toggleAbout() {
  if (_shutDown) {
    return;
  }
  _aboutShown = !_aboutShown;
  _changed();
}

void HomePresenter::choosePackage() {
  if (!_canOpen()) {
    return;
  }
  ViewerFileBridge::pickProofPackage(_dialogs,
                                     [weak = weak_from_this()](std::optional<std::string> path) {
                                       const auto self = weak.lock();
                                       if (!self || !path || path->empty()) {
                                         return;
                                       }
                                       // Goes through openChosen so that its guard runs again: the
                                       // session may have become busy, or the presenter shut down,
                                       // while the dialog was open.
                                       self->openChosen(*path);
                                     });
}

void HomePresenter::openChosen(const std::string& path) {
  if (!_canOpen() || path.empty()) {
    return;
  }
  _open(path, true);
}

void HomePresenter::refuseDrop() {
  if (_shutDown) {
    return;
  }
  // Busy is reported first, whatever was dropped, since even a proper package would be refused
  // then.
  const std::string_view reason = _session.busy() ? check_text::kBusy : home_text::kNotAPackageDrop;
  _openNotice = Notice{std::string(reason), Tone::warning};
  _changed();
}

void HomePresenter::showOpenFailure(std::exception_ptr failure) {
  // A null failure means success and must stop here, before failureNotice rethrows it.
  if (!failure || _shutDown) {
    return;
  }
  _openNotice = failureNotice(failure, home_text::kPackageUnreadable, home_text::kCancelled);
  _changed();
}

// Notices of the previous package are cleared before the session starts, so none of them can
// appear beside the new one. The presenter's fields are reset even if the open then fails.
void HomePresenter::_open(const std::string& path, bool readNote) {
  _signerNotice.reset();
  _askingSignerLabel = false;
  _openNotice.reset();
  _dateStampNotice.reset();
  _saveNotice.reset();
  _reportNotice.reset();
  _authenticNotice.reset();
  _changed();
  _session.openPackage(path, [weak = weak_from_this(), path, readNote](std::exception_ptr failure) {
    const auto self = weak.lock();
    if (!self || self->_shutDown) {
      return;
    }
    if (failure) {
      self->showOpenFailure(failure);
      return;
    }
    // The note is looked for only after the package has opened and has a preview; a failed open
    // leaves the key field untouched.
    if (readNote && self->_session.preview()) {
      self->_readNote(path);
    }
  });
}

// The callback owns the key and wipes it on each path that received one, including when the
// presenter has gone.
void HomePresenter::_readNote(const std::string& path) {
  _session.readSiblingUnlockKey(
      path, [weak = weak_from_this()](std::optional<std::string> key, std::exception_ptr failure) {
        const auto self = weak.lock();
        if (!self || self->_shutDown) {
          if (key) {
            crypto::wipe(*key);
          }
          return;
        }
        if (failure) {
          self->_openNotice =
              Notice{joined(home_text::kNoteUnreadable, failureReason(failure)), Tone::warning};
          self->_changed();
        } else if (key && self->_keyField.isBlank()) {
          // The note fills a blank field only; typed text is never replaced.
          self->_keyField.fill(*key);
          self->_changed();
        }
        if (key) {
          crypto::wipe(*key);
        }
      });
}

// The key is extracted before the field text is wiped, and the wipe comes before the guard, so a
// refused unlock leaves neither string behind. The text arrives by value: the widget's own content
// is not touched here.
void HomePresenter::unlock(std::string fieldText) {
  std::string key = package::extractUnlockKey(fieldText);
  crypto::wipe(fieldText);
  // Enter follows the same rule as the "Open" button.
  if (_shutDown || _session.busy() || !_session.preview()) {
    crypto::wipe(key);
    return;
  }
  _openNotice.reset();
  _dateStampNotice.reset();
  _saveNotice.reset();
  _reportNotice.reset();
  _signerNotice.reset();
  _askingSignerLabel = false;
  _authenticNotice.reset();
  _changed();
  // Ownership of the key moves to the session, so there is nothing left to wipe here.
  _session.unlock(std::move(key), [weak = weak_from_this()](std::exception_ptr failure) {
    const auto self = weak.lock();
    if (!self || self->_shutDown) {
      return;
    }
    if (failure) {
      self->_openNotice = failureNotice(failure, home_text::kUnlockFailed, home_text::kCancelled);
    } else if (self->_session.verified()) {
      // A counter rather than a flag, so that two successful unlocks in a row still give different
      // views: 1, then 2. An unlock that ends without media leaves it unchanged.
      ++self->_unlocksWithMedia;
    }
    self->_changed();
  });
}

void HomePresenter::checkDateStamp() {
  if (_shutDown || _session.busy() || !_session.preview()) {
    return;
  }
  _dateStampNotice.reset();
  _changed();
  DateStampOptions options;
  // Asks for the block's time as well, which the row under the date-stamp line shows.
  options.blockTime = true;
  _session.checkPublicRecord(
      [weak = weak_from_this()](std::exception_ptr failure) {
        // Success needs no notice: the result is in the session's checks and date stamp, which
        // view() reads.
        const auto self = weak.lock();
        if (!self || self->_shutDown || !failure) {
          return;
        }
        self->_dateStampNotice =
            failureNotice(failure, home_text::kDateStampFailed, home_text::kDateStampCancelled);
        self->_changed();
      },
      options);
}

void HomePresenter::cancel() {
  _session.cancel();
}

// Gives an empty name until there is verified media. The sender's download name goes through
// safeSaveName, because it comes from outside.
std::string HomePresenter::suggestedSaveName() const {
  const auto& verified = _session.verified();
  if (!verified) {
    return {};
  }
  return safeSaveName(verified->downloadName,
                      package::downloadNameFor(verified->preview.mime, std::string_view()));
}

std::string HomePresenter::suggestedAuthenticName() const {
  const auto& damage = _session.damage();
  const auto& preview = _session.preview();
  if (!damage || !preview) {
    return {};
  }
  // A preview without a path passes an empty one, so the name is then built from the MIME type and
  // the damage alone.
  return safeSaveName(
      suggestedAuthenticPartName(preview->path.value_or(std::string()), preview->mime, *damage),
      "media" + mediaExtension(preview->mime));
}

void HomePresenter::saveAuthentic() {
  if (_shutDown || _session.busy() || !_session.hasAuthenticPart()) {
    return;
  }
  ViewerFileBridge::chooseSavePath(
      _dialogs, suggestedAuthenticName(),
      [weak = weak_from_this()](std::optional<std::string> path) {
        const auto self = weak.lock();
        if (!self || self->_shutDown || !path || path->empty()) {
          return;
        }
        // Cleared only after a path was chosen, so closing the dialog keeps the previous result in
        // view.
        self->_authenticNotice.reset();
        self->_changed();
        // Captures the weak pointer and not self, so a long save does not keep the presenter
        // alive.
        self->_session.saveAuthenticPart(*path, [weak](std::exception_ptr failure) {
          const auto owner = weak.lock();
          if (!owner || owner->_shutDown) {
            return;
          }
          if (failure) {
            owner->_authenticNotice =
                failureNotice(failure, home_text::kSaveAuthenticFailed, home_text::kSaveCancelled);
          } else if (const auto& saved = owner->_session.lastAuthenticSave()) {
            owner->_authenticNotice =
                Notice{joined(home_text::kSavedAuthenticTo, displayText(saved->path)), Tone::plain};
          }
          owner->_changed();
        });
      });
}

// Follows the same steps as saveAuthentic, but with the verified media and its own notice, so
// neither result replaces the other.
void HomePresenter::save() {
  if (_shutDown || _session.busy() || !_session.verified()) {
    return;
  }
  ViewerFileBridge::chooseSavePath(
      _dialogs, suggestedSaveName(), [weak = weak_from_this()](std::optional<std::string> path) {
        const auto self = weak.lock();
        if (!self || self->_shutDown || !path || path->empty()) {
          return;
        }
        self->_saveNotice.reset();
        self->_changed();
        self->_session.saveVerifiedMedia(*path, [weak](std::exception_ptr failure) {
          const auto owner = weak.lock();
          if (!owner || owner->_shutDown) {
            return;
          }
          if (failure) {
            owner->_saveNotice =
                failureNotice(failure, home_text::kSaveFailed, home_text::kSaveCancelled);
          } else if (const auto& saved = owner->_session.lastSave()) {
            std::string text = joined(home_text::kSavedTo, displayText(saved->path));
            // Tells the user when the save took the place of an existing file.
            if (saved->replaced) {
              text += home_text::kSavedReplacing;
            }
            owner->_saveNotice = Notice{std::move(text), Tone::plain};
          }
          owner->_changed();
        });
      });
}

std::string HomePresenter::suggestedReportName() const {
  const auto& preview = _session.preview();
  if (!preview || !preview->path) {
    return {};
  }
  std::string base = shownFileName(*preview->path);
  // Only the last extension is dropped: "trip.v2.dvnproof" gives "trip.v2-report.pdf". A dot in
  // first place is kept, since removing from there would leave an empty base.
  if (const std::size_t dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) {
    base.erase(dot);
  }
  return safeSaveName(base + "-report.pdf", "report.pdf");
}

void HomePresenter::saveReport() {
  if (_reports == nullptr || _shutDown || _session.busy() || _writingReport ||
      !_session.preview()) {
    return;
  }
  ViewerFileBridge::chooseSavePath(
      _dialogs, suggestedReportName(), [weak = weak_from_this()](std::optional<std::string> path) {
        const auto self = weak.lock();
        // The session may have started something while the dialog was open.
        if (!self || self->_shutDown || !path || path->empty() || self->_session.busy() ||
            !self->_session.preview()) {
          return;
        }
        self->_reportNotice.reset();
        // Set before the port is called, so the button is already disabled when the change is
        // drawn.
        self->_writingReport = true;
        self->_changed();
        // A copy for the completion, which runs later, when the dialog's own path has gone.
        const std::string destination = *path;
        self->_reports->writeReport(
            self->_session, destination, [weak, destination](std::exception_ptr failure) {
              const auto owner = weak.lock();
              if (!owner) {
                return;
              }
              // Reset as soon as the write ends, whether it failed or not; otherwise the button
              // would stay disabled for good.
              owner->_writingReport = false;
              if (owner->_shutDown) {
                return;
              }
              owner->_reportNotice =
                  failure
                      ? failureNotice(failure, home_text::kReportFailed, home_text::kReportFailed)
                      : Notice{joined(home_text::kReportSavedTo, displayText(destination)),
                               Tone::plain};
              owner->_changed();
            });
      });
}

}  // namespace sigilmark::viewer
