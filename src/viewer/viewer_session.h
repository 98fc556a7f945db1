// ViewerSession: everything the screen shows about the open package, and the
// four things a user does with it (open, unlock, check the date stamp, save).
//
// Guarantees:
//   - The session lives on one owner thread: the thread that built it. Every
//     public call must come from there (debug builds check it). Each operation
//     does its quick steps there, hands the heavy part (inspection, key
//     derivation, decryption, the date-stamp request, copying, reading the
//     key note) to the injected Worker, and applies the outcome back on the
//     owner thread.
//   - One operation runs at a time; `operation()` names it and `busy()` is
//     true while it runs. `openPackage`, `unlock`, `checkPublicRecord`,
//     `saveVerifiedMedia`, `rememberSigner` and `forgetSigner` notify the busy listeners exactly
//     twice when they run: once after the operation is set, once after it is cleared, failures and
//     cancellations included. Fields changed in between are visible at the second notification.
//     (Saving notifies too, so that a window disables its controls while a copy runs.)
//   - Completions: every operation's completion is called exactly once, later
//     (handed to the worker's `post`; the inline worker runs it at once), on
//     the owner thread, after the second notification, and never once the
//     session is gone. A call refused because another operation runs
//     completes with SessionStateError (check_text::kBusy) and changes nothing.
//     Failures the session does not show (file-system errors, type and
//     argument errors from a malformed meta) reach the caller there; a
//     cancelled operation completes with CancelledError.
//   - Listeners are called on the owner thread, in the order they were added.
//     A listener removed during a notification is not called again, not even
//     later in the same round; one added during a round is first called at the
//     next. Listeners must not throw: if one does, the exception leaves the
//     call that notified, with the operation already cleared.
//   - Progress of a running unlock (stages deriveKey, decrypt, verify) or save
//     (stage copy) reaches the progress listeners on the owner thread, and
//     never the busy listeners. `progress()` is none when neither runs.
//   - `cancel` stops the running unlock, date-stamp check or save:
//       unlock: the package stays open and locked, with the three lines of a
//         freshly opened package and no error, and no media file or directory
//         of that attempt remains;
//       date-stamp check: ends at once (the request under way is aborted in
//         the background) and line three is "not checked yet" again;
//       save: the destination is left as it was.
//   - Decrypted media lives in per-unlock directories (media_files'
//     makeUnlockDirectory: "sigilmark_viewer_…", mode 0700) under the
//     temporary folder. The media of the last unlock is
//     deleted at the next open or unlock. When the session is destroyed it
//     cancels its running jobs, waits for them to end, and removes every
//     directory it or its jobs created, whatever the worker did with their
//     continuations.
//   - Saving copies the media byte for byte with media_files::saveMediaCopy:
//     the destination holds its old content or the whole copy, never a part;
//     the open package and its unlock-key note are refused as targets.
//   - An unlock told where the media will be saved (UnlockOptions::saveTo)
//     writes it straight into that destination's staging file, a
//     media_files::PreparedSave, instead of the temporary folder: the media
//     is written once, on the destination's file system. It stays unnamed
//     there (or hidden, where the file system has no unnamed files) until a
//     saveVerifiedMedia of that same path commits it, judging the target
//     again by the same rules, with the same errors and report as a copy;
//     a save to any other path copies it as usual. A failed or cancelled
//     unlock, a cancelled date-stamp check, a refused target, the next open
//     or unlock and the session's end all leave the destination as it was.
//     Where that staging file cannot be set up (the target is refused, its
//     folder is missing or not writable) or the destination's disk fails
//     during the unlock, the unlock silently goes the usual way, so that the
//     save reports the fault as it always does.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/async/progress.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "domain/export/proof_attest.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/verified_proof_media.h"
#include "viewer/check_status.h"
#include "viewer/date_stamp.h"
#include "viewer/known_signers.h"
#include "viewer/media_files.h"
#include "viewer/proof_checks.h"
#include "viewer/public_record_lookup.h"
#include "viewer/settings.h"

namespace sigilmark::viewer {

// The prefix of the decrypted media file inside it.
inline constexpr std::string_view kMediaFilePrefix = "verified-";
// The prefix of the authentic part of damaged media kept beside it.
inline constexpr std::string_view kAuthenticFilePrefix = "authentic-";

// The extension (leading dot included) of the temporary media file for a MIME
// type, compared whole after lower-casing (not trimming); ".bin" when unknown.
std::string mediaExtension(std::string_view mime);

// An operation was asked for in a state that does not allow it.
class SessionStateError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// Which operation of the session runs now.
enum class SessionOperation : std::uint8_t {
  none,
  opening,
  unlocking,
  checkingDateStamp,
  saving,
  changingSigners,  // rememberSigner or forgetSigner writes the known-signers book
};

// The latest progress figure of a running unlock or save.
struct OperationProgress {
  ProgressStage stage = ProgressStage::deriveKey;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const OperationProgress&) const = default;
};

// How an unlock keeps its media.
struct UnlockOptions {
  // The path the media will be saved to next, if known. The media is then
  // staged beside it instead of in the temporary folder (see above), and
  // `verified()->mediaPath` is empty: nothing can show it. Leave it unset
  // when the media must be shown.
  std::optional<std::string> saveTo;
};

// How a date-stamp check runs.
struct DateStampOptions {
  // After a confirmed verdict, also ask for the block's time (one more
  // request to the endpoint that confirmed it; see PublicRecordLookup).
  bool blockTime = false;
};

// Where the last save went.
struct SavedMedia {
  std::string path;
  bool replaced = false;  // a file was there before and was replaced

  bool operator==(const SavedMedia&) const = default;
};

class ViewerSession {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;
  // Called once an operation has finished, on the owner thread, with the
  // failure passed on (null when there is none).
  using Completion = std::function<void(std::exception_ptr failure)>;
  // Called with the key of an unlock-key note (none when there is no note or
  // no key in it), or the failure that stopped reading it.
  using KeyCompletion =
      std::function<void(std::optional<std::string> key, std::exception_ptr failure)>;

  // `worker` must outlive the session. The calling thread becomes the owner.
  ViewerSession(package::ProofPackageRestorer restorer, PublicRecordLookup lookup, Worker& worker);
  // Cancels the running jobs and waits for them (see the guarantees above).
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // State, read by the screens; they keep no copy of it.
  const std::optional<package::ProofPackagePreview>& preview() const noexcept { return _preview; }
  const std::optional<package::VerifiedProofMedia>& verified() const noexcept { return _verified; }
  const std::vector<ProofCheckResult>& checks() const noexcept { return _checks; }
  const package::AttestState& attest() const noexcept { return _attest; }
  const std::optional<std::string>& error() const noexcept { return _error; }
  SessionOperation operation() const noexcept { return _operation; }
  bool busy() const noexcept { return _operation != SessionOperation::none; }
  // The latest figure of the running unlock or save; none when neither runs.
  const std::optional<OperationProgress>& progress() const noexcept { return _progress; }
  // Where the last successful save went; cleared by the next open or unlock.
  const std::optional<SavedMedia>& lastSave() const noexcept { return _lastSave; }
  // The block of a confirmed date stamp (a check asked with blockTime); none
  // whenever line three is anything else.
  const std::optional<DateStamp>& dateStamp() const noexcept { return _dateStamp; }

  // Known signers. The address of a confirmed Signature line ("0x" and 40
  // lower-case hex digits), none otherwise; its label in the known-signers
  // book, none when it has none; and the sentence of a book that could not
  // be read. All three are set by each unlock (which reads the book again)
  // and by rememberSigner and forgetSigner; opening a package clears them.
  const std::optional<std::string>& signerAddress() const noexcept { return _signerAddress; }
  const std::optional<std::string>& signerLabel() const noexcept { return _signerLabel; }
  const std::optional<std::string>& signerBookProblem() const noexcept {
    return _signerBookProblem;
  }
  // The book the session reads and writes; none (the default) for no book.
  void setKnownSignersPath(std::optional<std::string> path);
  const std::optional<std::string>& knownSignersPath() const noexcept { return _signersPath; }
  // Where the media of the last unlock is damaged, when it failed on its
  // media (a fingerprint mismatch, a version 2 chunk that does not open, a
  // frame out of place, a package cut short); cleared by the next open or
  // unlock. The failure itself is still `error` and the File line.
  const std::optional<package::MediaDamage>& damage() const noexcept { return _damage; }
  // Whether the authentic part before the first damage is at hand to save.
  bool hasAuthenticPart() const noexcept { return _authenticPart.has_value(); }
  // Where the last saved authentic part went; cleared by the next open or unlock.
  const std::optional<SavedMedia>& lastAuthenticSave() const noexcept { return _lastAuthenticSave; }

  // Busy listeners: called at the two notifications of each operation.
  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);

  // Progress listeners: called whenever `progress` changes.
  ListenerId addProgressListener(Listener listener);
  void removeProgressListener(ListenerId id);

  // Inspects the package at `path`. A format failure is shown in `error`;
  // other failures pass on.
  void openPackage(const std::string& path, Completion done = {});

  // Decrypts the open package with `key` (passed on unchanged, empty allowed)
  // and builds the File and Signature lines. Without a package nothing
  // changes and nothing is notified. Every copy of the key the session makes
  // is wiped once the attempt ends, whichever way.
  void unlock(std::string key, Completion done = {}, UnlockOptions options = {});

  // Looks the record's date stamp up and replaces the third line. Without a
  // package nothing changes and nothing is notified.
  void checkPublicRecord(Completion done = {}, DateStampOptions options = {});

  // Adds the confirmed signer to the known-signers book with `label`, or
  // removes it, and sets `signerLabel` to match. Fails with
  // SessionStateError when there is no confirmed signer or no book. A book
  // that is damaged or cannot be read is left untouched: its sentence goes to
  // `signerBookProblem` and the operation completes without failure. A blank
  // label fails with InvalidArgumentError, a failed write with
  // FileSystemError; the book on disk is then as it was.
  void rememberSigner(std::string label, Completion done = {});
  void forgetSigner(Completion done = {});

  // Copies the verified media to `path`, replacing a regular file there
  // (commits the staged media when the unlock was told this very path).
  // Fails with SessionStateError when nothing is unlocked, media_files::SaveTargetError
  // for a target that must not be replaced (the open package, its unlock-key
  // note, anything that is not a regular file), FileSystemError when copying
  // fails. On success `lastSave` names the destination.
  void saveVerifiedMedia(const std::string& path, Completion done = {});

  // Saves the authentic part of damaged media (the chunks before the first
  // damage, nothing after) at authenticPartPath(path, damage): a name that
  // says what it holds, never the download name. The same refusals, staging
  // and durability as saveVerifiedMedia; the File line stays failed and
  // nothing of it becomes verified media. Fails with SessionStateError when
  // there is no authentic part. On success `lastAuthenticSave` names it.
  void saveAuthenticPart(const std::string& path, Completion done = {});

  // Stops the running unlock, date-stamp check or save; does nothing
  // otherwise (opening is quick and is not cancelled).
  void cancel() noexcept;

  // Reads the unlock-key note beside the package at `packagePath` off the
  // owner thread. Does not make the session busy and does not notify; `done`
  // follows the completion rule above.
  void readSiblingUnlockKey(const std::string& packagePath, KeyCompletion done);

  // The three lines of a freshly opened package.
  static std::vector<ProofCheckResult> initialChecks();
  // The third line for a date stamp that is not checked yet.
  static ProofCheckResult uncheckedDateStamp();

 private:
  class OperationScope;
  class ProgressRelay;
  class Jobs;
  struct UnlockAttempt;
  using ListenerMap = std::map<ListenerId, std::shared_ptr<Listener>>;

  void _checkOwnerThread() const noexcept;
  // Both kinds of listener are kept the same way, ids shared between them.
  ListenerId _addTo(ListenerMap& listeners, Listener listener);
  void _removeFrom(ListenerMap& listeners, ListenerId id);
  void _notify(const ListenerMap& listeners);
  void _notifyListeners();
  void _notifyProgressListeners();
  // Hands `done` to the worker, to be called on the owner thread while the session lives.
  void _complete(Completion done, std::exception_ptr failure);
  // True (and `done` told) when another operation runs.
  bool _refuseWhileBusy(const Completion& done);
  // Sets the operation and notifies; false (and `done` told) when another runs.
  bool _begin(SessionOperation operation, const Completion& done);
  void _end() noexcept;
  void _discardVerified();
  // Clears what the previous package or unlock left (its media, error,
  // attestation and last save) before new work starts. False when the old
  // media could not be deleted; `done` has then been told why.
  bool _startOver(const Completion& done);
  // Starts a fresh progress relay for the operation about to begin; the
  // returned Progress reports through it and stops on `cancel`.
  Progress _startProgress(CancelToken cancel);
  // The rules a save of the open package's media follows.
  media_files::SaveRules _saveRules() const;
  // Worker thread: one save's copy; true when it replaced a file.
  using SaveJob = std::function<bool(const Progress& progress)>;
  // What both saves do once the session's state allows one: `copy` runs on
  // the worker as the saving operation, and on success `record` says that
  // `destination` was written.
  void _save(std::string destination, SaveJob copy,
             std::optional<SavedMedia> ViewerSession::*record, Completion done);
  // Worker thread: the unlock straight into the staging file of `destination`
  // (UnlockOptions::saveTo). None when that staging file cannot be set up or
  // the destination's disk failed under the unlock: the caller then unlocks
  // the usual way, and the save reports the fault as it always does.
  static std::optional<UnlockAttempt> _unlockForSave(const package::ProofPackageRestorer& restorer,
                                                     const package::ProofPackagePreview& preview,
                                                     std::string_view key,
                                                     const std::string& destination,
                                                     const media_files::SaveRules& rules,
                                                     const Progress& progress);
  void _applyUnlocked(package::VerifiedProofMedia media);
  // The signer fields after an unlock, from the Signature line and `book`.
  void _applySigner(const std::optional<KnownSignersRead>& book);
  void _changeSigners(std::string label, bool remember, Completion done);
  void _applyDamage(UnlockAttempt& attempt);
  std::exception_ptr _applyUnlockFailure(UnlockAttempt& attempt);
  std::uint64_t _nextMediaStamp();

  std::shared_ptr<const package::ProofPackageRestorer> _restorer;
  std::shared_ptr<const PublicRecordLookup> _lookup;
  std::optional<package::ProofPackagePreview> _preview;
  std::optional<package::VerifiedProofMedia> _verified;
  std::vector<ProofCheckResult> _checks;
  package::AttestState _attest = package::AttestState::absent();
  std::optional<std::string> _error;
  SessionOperation _operation = SessionOperation::none;
  std::optional<OperationProgress> _progress;
  std::optional<SavedMedia> _lastSave;
  std::optional<package::MediaDamage> _damage;
  // The kept authentic part of damaged media, in the unlock's directory.
  std::optional<std::string> _authenticPart;
  std::optional<SavedMedia> _lastAuthenticSave;
  // The verified media staged for a save (UnlockOptions::saveTo): committed
  // by a save to its destination, the source of a copy to any other.
  std::shared_ptr<media_files::PreparedSave> _preparedSave;
  std::optional<DateStamp> _dateStamp;
  std::optional<std::string> _signersPath;
  std::optional<std::string> _signerAddress;
  std::optional<std::string> _signerLabel;
  std::optional<std::string> _signerBookProblem;

  Worker& _worker;
  std::thread::id _owner;
  // Continuations and posted tasks hold a weak reference: one that runs after
  // the session is gone touches nothing of it.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  // The jobs this session handed to the worker, and the directories they made.
  std::shared_ptr<Jobs> _jobs;
  // Cancels the running operation; none when nothing cancellable runs.
  std::optional<CancelToken> _cancel;
  // Called by `cancel` when cancelling ends the operation at once.
  std::function<void()> _endOnCancel;
  std::shared_ptr<ProgressRelay> _relay;
  ListenerMap _listeners;
  ListenerMap _progressListeners;
  ListenerId _nextListenerId = 1;
  std::uint64_t _lastMediaStamp = 0;
};

// A session around `restorer` with the initial state, a lookup over
// `settings`, and `worker` for its heavy work.
std::unique_ptr<ViewerSession> buildViewerSession(package::ProofPackageRestorer restorer,
                                                  Worker& worker,
                                                  Settings settings = Settings::fromEnvironment());

}  // namespace sigilmark::viewer
