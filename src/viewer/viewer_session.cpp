#include "viewer/viewer_session.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>

#include "core/crypto/secret_text.h"
#include "core/hex.h"
#include "core/text.h"
#include "domain/export/unlock_key_note.h"
#include "viewer/damage_text.h"
#include "viewer/media_files.h"

namespace sigilmark::viewer {

namespace fs = std::filesystem;

namespace {

struct MimeExtension {
  std::string_view mime;
  std::string_view extension;
};

constexpr std::array<MimeExtension, 14> kMediaExtensions{{
    {"video/mp4", ".mp4"},
    {"video/quicktime", ".mov"},
    {"video/x-m4v", ".m4v"},
    {"audio/mp4", ".m4a"},
    {"audio/x-m4a", ".m4a"},
    {"audio/aac", ".m4a"},
    {"audio/mpeg", ".mp3"},
    {"audio/wav", ".wav"},
    {"audio/x-wav", ".wav"},
    {"image/jpeg", ".jpg"},
    {"image/png", ".png"},
    {"image/heic", ".heic"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
}};
constexpr std::string_view kUnknownExtension = ".bin";

using crypto::WipedText;
using crypto::WipeOnExit;
using media_files::makeUnlockDirectory;
using media_files::removeQuietly;
using media_files::removeTreeQuietly;

}  // namespace

std::string mediaExtension(std::string_view mime) {
  const std::string lowered = text::toLower(mime);
  for (const MimeExtension& entry : kMediaExtensions) {
    if (lowered == entry.mime) {
      return std::string(entry.extension);
    }
  }
  return std::string(kUnknownExtension);
}

// The jobs the session handed to its worker. Shared with the jobs, so that it
// outlives the session: the session closes it in its destructor, after which
// no job of it starts, and waits until the running ones have ended. It also
// keeps the directories the unlock jobs made, so that they can be removed
// even when a continuation never runs.
class ViewerSession::Jobs {
 public:
  // Worker thread: false when the session is gone and the job must not run.
  bool start() {
    std::lock_guard lock(_mutex);
    if (_closed) {
      return false;
    }
    ++_running;
    return true;
  }
  void finish() {
    std::lock_guard lock(_mutex);
    if (--_running == 0) {
      _idle.notify_all();
    }
  }
  void addDirectory(const std::string& directory) {
    std::lock_guard lock(_mutex);
    _directories.push_back(directory);
  }
  void removeDirectory(const std::string& directory) noexcept {
    removeTreeQuietly(directory);
    std::lock_guard lock(_mutex);
    _directories.erase(std::remove(_directories.begin(), _directories.end(), directory),
                       _directories.end());
  }
  // Owner thread, once: lets no further job start, waits for the running ones
  // and removes every directory they made.
  void close() noexcept {
    std::vector<std::string> directories;
    {
      std::unique_lock lock(_mutex);
      _closed = true;
      _idle.wait(lock, [this] { return _running == 0; });
      directories.swap(_directories);
    }
    for (const std::string& directory : directories) {
      removeTreeQuietly(directory);
    }
  }

  // Runs `job` as one of these jobs: not at all once the session is gone
  // (CancelledError), and counted while it runs.
  template <typename Job>
  static auto guarded(std::shared_ptr<Jobs> jobs, Job job) {
    return [jobs = std::move(jobs), job = std::move(job)]() mutable {
      if (!jobs->start()) {
        throw CancelledError();
      }
      struct Finish {
        Jobs& jobs;
        ~Finish() { jobs.finish(); }
      } finish{*jobs};
      return job();
    };
  }

 private:
  std::mutex _mutex;
  std::condition_variable _idle;
  int _running = 0;
  bool _closed = false;
  std::vector<std::string> _directories;
};

// Carries progress figures from the worker thread to the owner thread. Only
// the latest figure matters, so at most one hand-over is queued at a time.
// The worker pointer stays valid while a job reports: the worker outlives the
// session, and the session outlives its running jobs.
class ViewerSession::ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
 public:
  ProgressRelay(ViewerSession& session, Worker& worker)
      : _session(&session), _alive(session._alive), _worker(&worker) {}

  // Worker thread.
  void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) {
    {
      std::lock_guard lock(_mutex);
      if (_finished) {
        return;
      }
      _latest = OperationProgress{stage, done, total};
      if (_queued) {
        return;
      }
      _queued = true;
    }
    _worker->post([self = shared_from_this()] { self->_deliver(); });
  }

  // Owner thread: figures that arrive after this are dropped.
  void finish() {
    std::lock_guard lock(_mutex);
    _finished = true;
  }

 private:
  // Owner thread.
  void _deliver() {
    OperationProgress figure;
    {
      std::lock_guard lock(_mutex);
      _queued = false;
      if (_finished || _alive.expired()) {
        return;
      }
      figure = _latest;
    }
    _session->_progress = figure;
    _session->_notifyProgressListeners();
  }

  ViewerSession* _session;
  std::weak_ptr<int> _alive;
  Worker* _worker;
  std::mutex _mutex;
  OperationProgress _latest;
  bool _queued = false;
  bool _finished = false;
};

// What the unlock job hands back: the directory it made, the output path, and
// the media or the restorer's failure.
struct ViewerSession::UnlockAttempt {
  std::string directory;
  std::string outputPath;
  std::optional<package::VerifiedProofMedia> media;
  // Where the media went instead, when the unlock was told where it will be saved.
  std::shared_ptr<media_files::PreparedSave> preparedSave;
  std::exception_ptr failure;
  // The known-signers book as read for this unlock; none without a book.
  std::optional<KnownSignersRead> signers;
  // What the restorer found out about damaged media, and where it kept the
  // authentic part.
  package::DamageProbe probe;
};

ViewerSession::ViewerSession(package::ProofPackageRestorer restorer, PublicRecordLookup lookup,
                             Worker& worker)
    : _restorer(std::make_shared<const package::ProofPackageRestorer>(std::move(restorer))),
      _lookup(std::make_shared<const PublicRecordLookup>(std::move(lookup))),
      _worker(worker),
      _owner(std::this_thread::get_id()),
      _jobs(std::make_shared<Jobs>()) {}

ViewerSession::~ViewerSession() {
  _checkOwnerThread();
  _alive.reset();
  if (_relay) {
    _relay->finish();
  }
  if (_cancel) {
    _cancel->cancel();
  }
  _jobs->close();
}

void ViewerSession::_checkOwnerThread() const noexcept {
  // The session has no lock: a call from another thread races with the
  // continuations. Caught here in debug builds.
  assert(std::this_thread::get_id() == _owner && "ViewerSession used off its owner thread");
}

std::vector<ProofCheckResult> ViewerSession::initialChecks() {
  using namespace check_text;
  return {ProofCheckResult::line(kFileLabel, CheckStatus::unchecked, kFileNotUnlocked),
          ProofCheckResult::line(kSignatureLabel, CheckStatus::unchecked, kSignatureNotUnlocked),
          uncheckedDateStamp()};
}

ProofCheckResult ViewerSession::uncheckedDateStamp() {
  using namespace check_text;
  return ProofCheckResult::line(kDateStampLabel, CheckStatus::unchecked, kDateStampNotChecked);
}

// ---------------------------------------------------------------------------
// Listeners

ViewerSession::ListenerId ViewerSession::_addTo(ListenerMap& listeners, Listener listener) {
  _checkOwnerThread();
  const ListenerId id = _nextListenerId++;
  listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void ViewerSession::_removeFrom(ListenerMap& listeners, ListenerId id) {
  _checkOwnerThread();
  listeners.erase(id);
}

ViewerSession::ListenerId ViewerSession::addListener(Listener listener) {
  return _addTo(_listeners, std::move(listener));
}

void ViewerSession::removeListener(ListenerId id) {
  _removeFrom(_listeners, id);
}

ViewerSession::ListenerId ViewerSession::addProgressListener(Listener listener) {
  return _addTo(_progressListeners, std::move(listener));
}

void ViewerSession::removeProgressListener(ListenerId id) {
  _removeFrom(_progressListeners, id);
}

void ViewerSession::_notify(const ListenerMap& listeners) {
  // The round covers the listeners registered when it starts. Each is looked
  // up again just before its turn, so one removed meanwhile (its widget
  // deleted by an earlier listener) is skipped; the shared pointer keeps a
  // listener alive while it runs, even if it removes itself.
  std::vector<ListenerId> ids;
  ids.reserve(listeners.size());
  for (const auto& entry : listeners) {
    ids.push_back(entry.first);
  }
  const std::weak_ptr<int> alive = _alive;
  for (const ListenerId id : ids) {
    if (alive.expired()) {
      return;
    }
    const auto found = listeners.find(id);
    if (found == listeners.end()) {
      continue;
    }
    const std::shared_ptr<Listener> listener = found->second;
    (*listener)();
  }
}

void ViewerSession::_notifyListeners() {
  _notify(_listeners);
}

void ViewerSession::_notifyProgressListeners() {
  _notify(_progressListeners);
}

// ---------------------------------------------------------------------------
// The operation guard

void ViewerSession::_complete(Completion done, std::exception_ptr failure) {
  if (!done) {
    return;
  }
  _worker.post([alive = std::weak_ptr<int>(_alive), done = std::move(done), failure] {
    if (!alive.expired()) {
      done(failure);
    }
  });
}

bool ViewerSession::_refuseWhileBusy(const Completion& done) {
  if (!busy()) {
    return false;
  }
  _complete(done, std::make_exception_ptr(SessionStateError(std::string(check_text::kBusy))));
  return true;
}

bool ViewerSession::_begin(SessionOperation operation, const Completion& done) {
  if (_refuseWhileBusy(done)) {
    return false;
  }
  _operation = operation;
  try {
    _notifyListeners();
  } catch (...) {
    // A listener broke its contract; the session must not stay busy for it.
    _end();
    throw;
  }
  return true;
}

void ViewerSession::_end() noexcept {
  _operation = SessionOperation::none;
  _progress.reset();
  _cancel.reset();
  _endOnCancel = nullptr;
  if (_relay) {
    _relay->finish();
    _relay.reset();
  }
}

// Ends the running operation on every path of its continuation: clears it,
// notifies, then hands on the completion. Created when the outcome arrives.
class ViewerSession::OperationScope {
 public:
  OperationScope(ViewerSession& session, Completion done)
      : _session(session), _done(std::move(done)) {}
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  ~OperationScope() {
    if (!_finished) {
      // Applying the outcome threw; the operation still ends.
      _session._end();
    }
  }

  // Runs `apply` (which gives the failure to pass on, or throws it), then ends.
  template <typename Apply>
  void finish(Apply apply) {
    std::exception_ptr passOn;
    try {
      passOn = apply();
    } catch (...) {
      passOn = std::current_exception();
    }
    _finished = true;
    _session._end();
    try {
      _session._notifyListeners();
    } catch (...) {
      _session._complete(std::move(_done), passOn);
      throw;
    }
    _session._complete(std::move(_done), passOn);
  }

 private:
  ViewerSession& _session;
  Completion _done;
  bool _finished = false;
};

Progress ViewerSession::_startProgress(CancelToken cancel) {
  _progress.reset();
  _cancel = cancel;
  _relay = std::make_shared<ProgressRelay>(*this, _worker);
  return Progress{
      [relay = _relay](ProgressStage stage, std::uint64_t doneUnits, std::uint64_t totalUnits) {
        relay->report(stage, doneUnits, totalUnits);
      },
      cancel};
}

void ViewerSession::cancel() noexcept {
  _checkOwnerThread();
  if (!_cancel) {
    return;
  }
  _cancel->cancel();
  if (_endOnCancel) {
    const std::function<void()> end = std::move(_endOnCancel);
    _endOnCancel = nullptr;
    end();
  }
}

// ---------------------------------------------------------------------------
// Operations

void ViewerSession::_discardVerified() {
  _preparedSave.reset();
  std::optional<package::VerifiedProofMedia> previous = std::exchange(_verified, std::nullopt);
  if (previous) {
    previous->deleteMedia();
  }
}

bool ViewerSession::_startOver(const Completion& done) {
  try {
    _discardVerified();
  } catch (...) {
    _complete(done, std::current_exception());
    return false;
  }
  _error.reset();
  _attest = package::AttestState::absent();
  _lastSave.reset();
  _signerAddress.reset();
  _signerLabel.reset();
  _signerBookProblem.reset();
  _damage.reset();
  _lastAuthenticSave.reset();
  if (const std::optional<std::string> part = std::exchange(_authenticPart, std::nullopt)) {
    removeQuietly(*part);
  }
  return true;
}

void ViewerSession::openPackage(const std::string& path, Completion done) {
  _checkOwnerThread();
  if (_refuseWhileBusy(done)) {
    return;
  }
  if (!_startOver(done) || !_begin(SessionOperation::opening, done)) {
    return;
  }

  _worker.submit<package::ProofPackagePreview>(
      Jobs::guarded(_jobs, [restorer = _restorer, path] { return restorer->inspectFile(path); }),
      [this, alive = std::weak_ptr<int>(_alive),
       done = std::move(done)](Outcome<package::ProofPackagePreview> outcome) mutable {
        if (alive.expired()) {
          return;
        }
        OperationScope scope(*this, std::move(done));
        scope.finish([&]() -> std::exception_ptr {
          _dateStamp.reset();
          if (outcome.ok()) {
            _preview = std::move(outcome.get());
            _checks = initialChecks();
            return nullptr;
          }
          try {
            std::rethrow_exception(outcome.error());
          } catch (const ProofPackageFormatException& failure) {
            _preview.reset();
            // No package is open, so no lines describe one.
            _checks.clear();
            _error = failure.message();
          }
          return nullptr;
        });
      });
}

std::uint64_t ViewerSession::_nextMediaStamp() {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(now.count(), 0));
  // Strictly increasing within a session, even for two unlocks in one microsecond.
  _lastMediaStamp = std::max(micros, _lastMediaStamp + 1);
  return _lastMediaStamp;
}

void ViewerSession::unlock(std::string key, Completion done, UnlockOptions options) {
  _checkOwnerThread();
  // Every path out of this call wipes the caller's key; the job's copy is
  // wiped when the job lets go of it.
  const WipeOnExit wipeKey(key);
  if (!_preview) {
    _complete(std::move(done), nullptr);
    return;
  }
  if (_refuseWhileBusy(done)) {
    return;
  }
  if (!_startOver(done)) {
    return;
  }
  const auto secret = std::make_shared<const WipedText>(key);
  const CancelToken cancel;
  Progress progress = _startProgress(cancel);
  if (!_begin(SessionOperation::unlocking, done)) {
    return;
  }
  const std::string stamp = std::to_string(_nextMediaStamp());
  const std::string fileName =
      std::string(kMediaFilePrefix) + stamp + mediaExtension(_preview->mime);
  // Not "verified-": what this holds is never verified media.
  const std::string authenticName =
      std::string(kAuthenticFilePrefix) + stamp + mediaExtension(_preview->mime);
  std::optional<std::string> saveTo = std::move(options.saveTo);
  media_files::SaveRules rules = _saveRules();

  _worker.submit<UnlockAttempt>(
      Jobs::guarded(_jobs,
                    [restorer = _restorer, jobs = _jobs, preview = *_preview, secret, fileName,
                     authenticName, saveTo = std::move(saveTo), rules = std::move(rules),
                     progress = std::move(progress), signersPath = _signersPath]() {
                      progress.throwIfCancelled();
                      // Read at each unlock, so that a book edited meanwhile is seen.
                      std::optional<KnownSignersRead> signers;
                      if (signersPath) {
                        signers = readKnownSigners(*signersPath);
                      }
                      if (saveTo) {
                        if (std::optional<UnlockAttempt> staged = _unlockForSave(
                                *restorer, preview, secret->get(), *saveTo, rules, progress)) {
                          staged->signers = std::move(signers);
                          return std::move(*staged);
                        }
                      }
                      UnlockAttempt attempt;
                      attempt.signers = std::move(signers);
                      attempt.directory = makeUnlockDirectory();
                      try {
                        // Registered before anything is written into it.
                        jobs->addDirectory(attempt.directory);
                      } catch (...) {
                        removeTreeQuietly(attempt.directory);
                        throw;
                      }
                      attempt.outputPath = (fs::path(attempt.directory) / fileName).string();
                      attempt.probe.keepAuthenticAt =
                          (fs::path(attempt.directory) / authenticName).string();
                      try {
                        attempt.media = restorer->unlockToFile(
                            attempt.outputPath, secret->get(), preview, progress,
                            package::MediaDurability::temporary, &attempt.probe);
                      } catch (...) {
                        attempt.failure = std::current_exception();
                      }
                      return attempt;
                    }),
      [this, alive = std::weak_ptr<int>(_alive),
       done = std::move(done)](Outcome<UnlockAttempt> outcome) mutable {
        if (alive.expired()) {
          // The session's destructor removed the directory with the rest.
          return;
        }
        OperationScope scope(*this, std::move(done));
        scope.finish([&]() -> std::exception_ptr {
          if (!outcome.ok()) {
            // No directory was made (or it could not be kept); nothing was attempted.
            try {
              std::rethrow_exception(outcome.error());
            } catch (const CancelledError&) {
              _checks = initialChecks();
              _dateStamp.reset();
              throw;
            }
          }
          UnlockAttempt& attempt = outcome.get();
          if (attempt.media) {
            _applyUnlocked(std::move(*attempt.media));
            _preparedSave = std::move(attempt.preparedSave);
            _applySigner(attempt.signers);
            return nullptr;
          }
          std::exception_ptr passOn = _applyUnlockFailure(attempt);
          _applySigner(attempt.signers);
          return passOn;
        });
      });
}

std::optional<ViewerSession::UnlockAttempt> ViewerSession::_unlockForSave(
    const package::ProofPackageRestorer& restorer, const package::ProofPackagePreview& preview,
    std::string_view key, const std::string& destination, const media_files::SaveRules& rules,
    const Progress& progress) {
  std::shared_ptr<media_files::PreparedSave> save;
  try {
    save = std::make_shared<media_files::PreparedSave>(destination, rules);
  } catch (const SigilmarkError&) {
    // A refused target, a missing or read-only folder: the save says so later.
    return std::nullopt;
  }
  UnlockAttempt attempt;
  try {
    attempt.media = restorer.unlockInto(*save, key, preview, progress, &attempt.probe);
    attempt.preparedSave = std::move(save);
  } catch (const FileSystemError&) {
    // Not a verdict on the package; the usual way finds out what it is.
    return std::nullopt;
  } catch (...) {
    attempt.failure = std::current_exception();
  }
  return attempt;
}

void ViewerSession::_applyUnlocked(package::VerifiedProofMedia media) {
  _verified = std::move(media);
  const std::optional<proof::ProofRecord>& record = _preview->record;
  _attest = package::verifyAttest(_verified->innerMeta, record);
  ProofCheckResult signature = ProofChecks::signature(record);
  std::optional<std::string> manifestFingerprint;
  if (record) {
    manifestFingerprint = record->manifest.mediaSha256;
  }
  // The restorer has proven that the written media hashes to the package
  // fingerprint, so it stands for the computed digest too.
  ProofCheckResult file =
      ProofChecks::file(_preview->fingerprint, _preview->fingerprint, manifestFingerprint);
  signature.attestState = _attest;
  _checks = {std::move(file), std::move(signature), uncheckedDateStamp()};
  _dateStamp.reset();
}

void ViewerSession::_applySigner(const std::optional<KnownSignersRead>& book) {
  _signerAddress.reset();
  _signerLabel.reset();
  _signerBookProblem = book ? book->problem : std::nullopt;
  const std::optional<proof::ProofRecord>& record = _preview->record;
  if (_checks.size() < 2 || _checks[1].status != CheckStatus::confirmed || !record) {
    return;
  }
  // A confirmed Signature line recovered exactly the manifest's owner address.
  _signerAddress = "0x" + hex::normalized(record->manifest.ownerAddress);
  if (book) {
    _signerLabel = book->signers.labelFor(*_signerAddress);
  }
}

void ViewerSession::_applyDamage(UnlockAttempt& attempt) {
  _damage = std::move(attempt.probe.damage);
  if (attempt.probe.keptAuthentic && attempt.probe.keepAuthenticAt) {
    _authenticPart = std::move(attempt.probe.keepAuthenticAt);
  }
}

std::exception_ptr ViewerSession::_applyUnlockFailure(UnlockAttempt& attempt) {
  using namespace check_text;
  // The restorer leaves nothing unverified behind; make sure of it, since the
  // file sits where only this session looks.
  if (!attempt.outputPath.empty()) {
    removeQuietly(attempt.outputPath);
  }
  try {
    std::rethrow_exception(attempt.failure);
  } catch (const ProofPackagePasswordException&) {
    _error = std::string(kWrongKey);
    _checks = {ProofCheckResult::line(kFileLabel, CheckStatus::unchecked, kDidNotUnlock),
               ProofCheckResult::line(kSignatureLabel, CheckStatus::unchecked, kDidNotUnlock),
               uncheckedDateStamp()};
    _dateStamp.reset();
  } catch (const ProofPackageIntegrityException&) {
    _error = std::string(kFingerprintMismatch);
    _checks = {ProofCheckResult::line(kFileLabel, CheckStatus::failed, kFingerprintMismatch),
               ProofChecks::signature(_preview->record), uncheckedDateStamp()};
    _dateStamp.reset();
    _applyDamage(attempt);
  } catch (const ProofPackageFormatException& failure) {
    _error = failure.message();
    _applyDamage(attempt);
  } catch (const CancelledError&) {
    // A cancelled attempt leaves no trace, not even its empty directory, and
    // no line of the unlock it replaced: the package is open and locked.
    if (!attempt.directory.empty()) {
      _jobs->removeDirectory(attempt.directory);
    }
    _checks = initialChecks();
    _dateStamp.reset();
    return std::current_exception();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void ViewerSession::checkPublicRecord(Completion done, DateStampOptions options) {
  _checkOwnerThread();
  if (!_preview) {
    _complete(std::move(done), nullptr);
    return;
  }
  const CancelToken cancel;
  if (!_begin(SessionOperation::checkingDateStamp, done)) {
    return;
  }
  _cancel = cancel;
  std::optional<std::string> txHash;
  std::optional<std::string> manifestHash;
  std::optional<std::string> capturedAt;
  if (_preview->record) {
    txHash = _preview->record->chainTxHash;
    manifestHash = _preview->record->manifestHash;
    capturedAt = _preview->record->manifest.capturedAt;
  }

  // Both the cancel and the outcome may end the check; the first one wins.
  auto pending = std::make_shared<Completion>(std::move(done));
  const auto putBackUnchecked = [this] {
    if (_checks.size() == 3) {
      _checks[2] = uncheckedDateStamp();
    }
    _dateStamp.reset();
  };
  _endOnCancel = [this, pending, putBackUnchecked] {
    OperationScope scope(*this, std::exchange(*pending, nullptr));
    scope.finish([&]() -> std::exception_ptr {
      putBackUnchecked();
      return std::make_exception_ptr(CancelledError());
    });
  };

  _worker.submit<DateStampCheck>(
      Jobs::guarded(
          _jobs,
          [lookup = _lookup, txHash, manifestHash, capturedAt, cancel,
           blockTime = options.blockTime] {
            if (blockTime) {
              return lookup->checkWithBlockTime(txHash, manifestHash, capturedAt, cancel);
            }
            return DateStampCheck{lookup->check(txHash, manifestHash, cancel), std::nullopt};
          }),
      [this, alive = std::weak_ptr<int>(_alive), pending, cancel,
       putBackUnchecked](Outcome<DateStampCheck> outcome) mutable {
        if (alive.expired() || cancel.cancelled()) {
          // Gone, or already ended by `cancel`.
          return;
        }
        OperationScope scope(*this, std::exchange(*pending, nullptr));
        scope.finish([&]() -> std::exception_ptr {
          if (!outcome.ok()) {
            return outcome.error();
          }
          DateStampCheck& result = outcome.get();
          if (_checks.size() == 3) {
            _checks[2] = std::move(result.line);
          } else {
            std::vector<ProofCheckResult> lines(
                _checks.begin(),
                _checks.begin() + std::min<std::ptrdiff_t>(2, std::ssize(_checks)));
            lines.push_back(std::move(result.line));
            _checks = std::move(lines);
          }
          _dateStamp = std::move(result.stamp);
          return nullptr;
        });
      });
}

void ViewerSession::setKnownSignersPath(std::optional<std::string> path) {
  _checkOwnerThread();
  _signersPath = std::move(path);
}

void ViewerSession::rememberSigner(std::string label, Completion done) {
  _changeSigners(std::move(label), true, std::move(done));
}

void ViewerSession::forgetSigner(Completion done) {
  _changeSigners({}, false, std::move(done));
}

void ViewerSession::_changeSigners(std::string label, bool remember, Completion done) {
  _checkOwnerThread();
  if (_refuseWhileBusy(done)) {
    return;
  }
  if (!_signerAddress || !_signersPath) {
    _complete(
        std::move(done),
        std::make_exception_ptr(SessionStateError(
            "Only a confirmed signer can be remembered, and only with a known-signers book.")));
    return;
  }
  if (!_begin(SessionOperation::changingSigners, done)) {
    return;
  }
  struct Changed {
    std::optional<std::string> label;
    std::optional<std::string> problem;
  };
  _worker.submit<Changed>(
      Jobs::guarded(
          _jobs,
          [path = *_signersPath, address = *_signerAddress, label = std::move(label), remember] {
            Changed changed;
            try {
              const KnownSigners book = changeKnownSigners(path, [&](KnownSigners& signers) {
                if (remember) {
                  signers.remember(address, label);
                } else {
                  signers.forget(address);
                }
              });
              changed.label = book.labelFor(address);
            } catch (const KnownSignersError& error) {
              changed.problem = error.what();
            }
            return changed;
          }),
      [this, alive = std::weak_ptr<int>(_alive),
       done = std::move(done)](Outcome<Changed> outcome) mutable {
        if (alive.expired()) {
          return;
        }
        OperationScope scope(*this, std::move(done));
        scope.finish([&]() -> std::exception_ptr {
          if (!outcome.ok()) {
            return outcome.error();
          }
          Changed& changed = outcome.get();
          _signerBookProblem = std::move(changed.problem);
          if (!_signerBookProblem) {
            _signerLabel = std::move(changed.label);
          }
          return nullptr;
        });
      });
}

media_files::SaveRules ViewerSession::_saveRules() const {
  if (_preview && _preview->path) {
    return media_files::SaveRules::forPackage(*_preview->path);
  }
  return {};
}

void ViewerSession::saveVerifiedMedia(const std::string& path, Completion done) {
  _checkOwnerThread();
  if (_refuseWhileBusy(done)) {
    return;
  }
  if (!_verified) {
    _complete(std::move(done), std::make_exception_ptr(
                                   SessionStateError(std::string(check_text::kNothingUnlocked))));
    return;
  }
  _save(
      path,
      [source = _verified->mediaPath, prepared = _preparedSave, path,
       rules = _saveRules()](const Progress& progress) {
        if (prepared && prepared->pending() && prepared->destination() == path) {
          return prepared->commit(progress).replaced;
        }
        if (source.empty() && prepared) {
          return prepared->copyTo(path, rules, progress).replaced;
        }
        return media_files::saveMediaCopy(source, path, rules, progress).replaced;
      },
      &ViewerSession::_lastSave, std::move(done));
}

void ViewerSession::saveAuthenticPart(const std::string& path, Completion done) {
  _checkOwnerThread();
  if (_refuseWhileBusy(done)) {
    return;
  }
  if (!_authenticPart || !_damage) {
    _complete(std::move(done), std::make_exception_ptr(
                                   SessionStateError(std::string(check_text::kNoAuthenticPart))));
    return;
  }
  const std::string destination = authenticPartPath(path, *_damage);
  _save(
      destination,
      [source = *_authenticPart, destination, rules = _saveRules()](const Progress& progress) {
        return media_files::saveMediaCopy(source, destination, rules, progress).replaced;
      },
      &ViewerSession::_lastAuthenticSave, std::move(done));
}

void ViewerSession::_save(std::string destination, SaveJob copy,
                          std::optional<SavedMedia> ViewerSession::*record, Completion done) {
  const CancelToken cancel;
  Progress progress = _startProgress(cancel);
  if (!_begin(SessionOperation::saving, done)) {
    return;
  }
  _worker.submit<bool>(
      Jobs::guarded(_jobs, [copy = std::move(copy),
                            progress = std::move(progress)] { return copy(progress); }),
      [this, alive = std::weak_ptr<int>(_alive), destination = std::move(destination), record,
       done = std::move(done)](Outcome<bool> outcome) mutable {
        if (alive.expired()) {
          return;
        }
        OperationScope scope(*this, std::move(done));
        scope.finish([&]() -> std::exception_ptr {
          if (!outcome.ok()) {
            return outcome.error();
          }
          this->*record = SavedMedia{destination, outcome.get()};
          return nullptr;
        });
      });
}

// Holds the key read from a note and wipes it once it has been handed on.
struct NoteKey {
  std::optional<std::string> key;
  ~NoteKey() {
    if (key) {
      crypto::wipe(*key);
    }
  }
};

void ViewerSession::readSiblingUnlockKey(const std::string& packagePath, KeyCompletion done) {
  _checkOwnerThread();
  auto result = std::make_shared<NoteKey>();
  _worker.run(
      Jobs::guarded(_jobs, [packagePath,
                            result] { result->key = package::readSiblingUnlockKey(packagePath); }),
      [alive = std::weak_ptr<int>(_alive), result,
       done = std::move(done)](std::exception_ptr failure) {
        if (alive.expired() || !done) {
          return;
        }
        if (failure) {
          done(std::nullopt, failure);
        } else {
          done(result->key, nullptr);
        }
      });
}

std::unique_ptr<ViewerSession> buildViewerSession(package::ProofPackageRestorer restorer,
                                                  Worker& worker, Settings settings) {
  return std::make_unique<ViewerSession>(std::move(restorer),
                                         PublicRecordLookup(std::move(settings)), worker);
}

}  // namespace sigilmark::viewer
