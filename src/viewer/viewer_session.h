// ViewerSession: everything the screen shows about the open package, and the
// four things a user does with it (open, unlock, check the date stamp, save).
//
// Guarantees:
//   - The session lives on one owner thread. Each operation does its quick
//     steps there, hands the heavy part (inspection, key derivation,
//     decryption, the date-stamp request, copying) to the injected Worker, and
//     applies the outcome back on the owner thread.
//   - `openPackage`, `unlock` and `checkPublicRecord` notify the listeners
//     exactly twice when they run: once after setting `busy`, once after
//     clearing it, failures included. Fields changed in between are visible at
//     the second notification. `saveVerifiedMedia` never notifies.
//   - Failures the session does not show (file-system errors, type and
//     argument errors from a malformed meta) reach the caller through the
//     operation's completion, after `busy` was cleared.
//   - Unlock progress reaches the progress listeners on the owner thread and
//     never the busy listeners. `cancelUnlock` stops a running unlock: the
//     package stays open and locked, its lines and error as they were, and no
//     media file or directory of that attempt remains.
//   - Decrypted media lives in per-unlock directories ("sigilmark_viewer_…",
//     mode 0700) under the temporary folder. The media of the last unlock is
//     deleted at the next open or unlock, and the session removes every
//     directory it created when it is destroyed.
//   - Saving copies the media byte for byte under media_files' rules: never
//     onto the open package or its unlock-key note, never onto anything that is
//     not a regular file, and through a staging file that is synced and renamed
//     into place, so the destination never holds a partial copy.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/progress.h"
#include "core/async/worker.h"
#include "core/errors.h"
#include "domain/export/proof_attest.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/verified_proof_media.h"
#include "viewer/media_files.h"
#include "viewer/proof_checks.h"
#include "viewer/public_record_lookup.h"
#include "viewer/settings.h"

namespace sigilmark::viewer {

// The sentences the session puts in `error` and in its own check lines.
namespace session_text {
inline constexpr std::string_view kFileLabel = "File";
inline constexpr std::string_view kSignatureLabel = "Signature";
inline constexpr std::string_view kDateStampLabel = "Date stamp (Polygon)";
inline constexpr std::string_view kUnchecked = "unchecked";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kFileNotUnlocked = "Unlock the package to check the file.";
inline constexpr std::string_view kSignatureNotUnlocked =
    "Unlock the package to check the signature.";
inline constexpr std::string_view kDateStampNotChecked =
    "Not checked yet. This does not upload media.";
inline constexpr std::string_view kDidNotUnlock = "The package did not unlock.";
inline constexpr std::string_view kWrongKey = "That unlock key does not open this file.";
inline constexpr std::string_view kFingerprintMismatch =
    "The unlocked media does not match the fingerprint recorded in this backup.";
inline constexpr std::string_view kNothingUnlocked = "Unlock a package before saving media.";
inline constexpr std::string_view kBusy = "Another operation of the viewer is still running.";
}  // namespace session_text

// The prefix of every directory the session makes for decrypted media.
inline constexpr std::string_view kTempDirectoryPrefix = media_files::kUnlockDirectoryPrefix;
// The prefix of the decrypted media file inside it.
inline constexpr std::string_view kMediaFilePrefix = "verified-";

// The extension (leading dot included) of the temporary media file for a MIME
// type, compared whole after lower-casing (not trimming); ".bin" when unknown.
std::string mediaExtension(std::string_view mime);

// An operation was asked for in a state that does not allow it.
class SessionStateError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

// The latest progress figure of a running unlock.
struct UnlockProgress {
  ProgressStage stage = ProgressStage::deriveKey;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const UnlockProgress&) const = default;
};

class ViewerSession {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;
  // Called once an operation has finished, on the owner thread, with the
  // failure passed on (null when there is none).
  using Completion = std::function<void(std::exception_ptr failure)>;

  // `worker` must outlive the session.
  ViewerSession(package::ProofPackageRestorer restorer, PublicRecordLookup lookup, Worker& worker);
  ~ViewerSession();
  ViewerSession(const ViewerSession&) = delete;
  ViewerSession& operator=(const ViewerSession&) = delete;

  // State, read by the screens; they keep no copy of it.
  const package::ProofPackageRestorer& restorer() const noexcept { return *_restorer; }
  const PublicRecordLookup& lookup() const noexcept { return *_lookup; }
  const std::optional<package::ProofPackagePreview>& preview() const noexcept { return _preview; }
  const std::optional<package::VerifiedProofMedia>& verified() const noexcept { return _verified; }
  const std::vector<ProofCheckResult>& checks() const noexcept { return _checks; }
  const package::AttestState& attest() const noexcept { return _attest; }
  const std::optional<std::string>& error() const noexcept { return _error; }
  bool busy() const noexcept { return _busy; }
  // The latest figure of the running unlock; none when no unlock runs.
  const std::optional<UnlockProgress>& progress() const noexcept { return _progress; }

  // Busy listeners: called at the two notifications of each operation.
  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);
  void notifyListeners();

  // Progress listeners: called whenever `progress` changes during an unlock.
  ListenerId addProgressListener(Listener listener);
  void removeProgressListener(ListenerId id);

  // Inspects the package at `path`. A format failure is shown in `error`;
  // other failures pass on.
  void openPackage(const std::string& path, Completion done = {});

  // Decrypts the open package with `key` (passed on unchanged, empty allowed)
  // and builds the File and Signature lines. Does nothing without a package.
  // A cancelled unlock completes with CancelledError.
  void unlock(std::string key, Completion done = {});

  // Asks the running unlock, if any, to stop at its next progress step.
  void cancelUnlock() noexcept;

  // Looks the record's date stamp up and replaces the third line. Does
  // nothing without a package.
  void checkPublicRecord(Completion done = {});

  // Copies the verified media to `path`, replacing a regular file there.
  // Fails with SessionStateError when nothing is unlocked, SaveTargetError
  // when `path` is the open package, its unlock-key note or not a regular
  // file, FileSystemError when copying fails.
  void saveVerifiedMedia(const std::string& path, Completion done = {});

  // The three lines of a freshly opened package.
  static std::vector<ProofCheckResult> initialChecks();
  // The third line for a date stamp that is not checked yet.
  static ProofCheckResult uncheckedDateStamp();

 private:
  class BusyScope;
  class ProgressRelay;
  struct UnlockAttempt;

  void _discardVerified();
  std::shared_ptr<BusyScope> _beginBusy();
  bool _rejectWhileBusy(const Completion& done);
  // Clears what the previous package or unlock left (its media, error and
  // date stamp) before new work starts. False when the work cannot start:
  // the session is busy, or the old media could not be deleted; `done` has
  // then been told why.
  bool _startOver(const Completion& done);
  void _notifyProgressListeners();
  void _applyUnlocked(package::VerifiedProofMedia media);
  std::exception_ptr _applyUnlockFailure(const UnlockAttempt& attempt);
  void _forgetDirectory(const std::string& directory);
  std::uint64_t _nextMediaStamp();

  std::shared_ptr<const package::ProofPackageRestorer> _restorer;
  std::shared_ptr<const PublicRecordLookup> _lookup;
  std::optional<package::ProofPackagePreview> _preview;
  std::optional<package::VerifiedProofMedia> _verified;
  std::vector<ProofCheckResult> _checks;
  package::AttestState _attest = package::AttestState::absent();
  std::optional<std::string> _error;
  bool _busy = false;
  std::optional<UnlockProgress> _progress;

  Worker& _worker;
  // Continuations hold a weak reference: one that runs after the session is
  // gone touches nothing of it.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  std::optional<CancelToken> _cancel;
  std::map<ListenerId, Listener> _listeners;
  std::map<ListenerId, Listener> _progressListeners;
  ListenerId _nextListenerId = 1;
  std::vector<std::string> _directories;
  std::uint64_t _lastMediaStamp = 0;
};

// A session around `restorer` with the initial state, a lookup over
// `settings`, and `worker` for its heavy work.
std::unique_ptr<ViewerSession> buildViewerSession(package::ProofPackageRestorer restorer,
                                                  Worker& worker,
                                                  Settings settings = Settings::fromEnvironment());

}  // namespace sigilmark::viewer
