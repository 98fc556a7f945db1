#include "viewer/viewer_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <utility>

#include <openssl/crypto.h>

#include "core/text.h"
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

ProofCheckResult line(std::string_view label, std::string_view status, std::string_view detail) {
  return ProofCheckResult{std::string(label), std::string(status), std::string(detail),
                          package::AttestState::absent()};
}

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

// Owns `busy` for one operation: setting it notifies once, and clearing it,
// explicitly or when the last holder lets go, notifies exactly once more.
class ViewerSession::BusyScope {
 public:
  explicit BusyScope(ViewerSession& session) : _session(&session), _alive(session._alive) {
    _session->_busy = true;
    _session->notifyListeners();
  }
  ~BusyScope() { release(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  void release() {
    if (_released) {
      return;
    }
    _released = true;
    if (_alive.expired()) {
      return;
    }
    _session->_busy = false;
    _session->notifyListeners();
  }

 private:
  ViewerSession* _session;
  std::weak_ptr<int> _alive;
  bool _released = false;
};

// Carries progress figures from the worker thread to the owner thread. Only
// the latest figure matters, so at most one hand-over is queued at a time.
class ViewerSession::ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
 public:
  ProgressRelay(ViewerSession& session, Worker& worker)
      : _session(&session), _alive(session._alive), _worker(&worker) {}

  // Worker thread.
  void report(ProgressStage stage, std::uint64_t done, std::uint64_t total) {
    {
      std::lock_guard lock(_mutex);
      _latest = UnlockProgress{stage, done, total};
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
  void _deliver() {
    UnlockProgress figure;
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
  UnlockProgress _latest;
  bool _queued = false;
  bool _finished = false;
};

// What the unlock job hands back: the directory it made (so the session can
// account for it whatever happened), the output path, and the media or the
// restorer's failure.
struct ViewerSession::UnlockAttempt {
  std::string directory;
  std::string outputPath;
  std::optional<package::VerifiedProofMedia> media;
  std::exception_ptr failure;
};

ViewerSession::ViewerSession(package::ProofPackageRestorer restorer, PublicRecordLookup lookup,
                             Worker& worker)
    : _restorer(std::make_shared<const package::ProofPackageRestorer>(std::move(restorer))),
      _lookup(std::make_shared<const PublicRecordLookup>(std::move(lookup))),
      _worker(worker) {}

ViewerSession::~ViewerSession() {
  _alive.reset();
  if (_cancel) {
    _cancel->cancel();
  }
  if (_verified) {
    try {
      _verified->deleteMedia();
    } catch (...) {
      // The directory removal below takes the file with it.
    }
  }
  for (const std::string& directory : _directories) {
    media_files::removeTreeQuietly(directory);
  }
}

std::vector<ProofCheckResult> ViewerSession::initialChecks() {
  using namespace session_text;
  return {line(kFileLabel, kUnchecked, kFileNotUnlocked),
          line(kSignatureLabel, kUnchecked, kSignatureNotUnlocked), uncheckedDateStamp()};
}

ProofCheckResult ViewerSession::uncheckedDateStamp() {
  using namespace session_text;
  return line(kDateStampLabel, kUnchecked, kDateStampNotChecked);
}

namespace {

// Calls every listener of `listeners` in the order they were added. It walks a
// copy, so that a listener may add or remove listeners while it runs.
void callEach(const std::map<ViewerSession::ListenerId, ViewerSession::Listener>& listeners) {
  const auto copy = listeners;
  for (const auto& [id, listener] : copy) {
    listener();
  }
}

}  // namespace

ViewerSession::ListenerId ViewerSession::addListener(Listener listener) {
  const ListenerId id = _nextListenerId++;
  _listeners.emplace(id, std::move(listener));
  return id;
}

void ViewerSession::removeListener(ListenerId id) {
  _listeners.erase(id);
}

void ViewerSession::notifyListeners() {
  callEach(_listeners);
}

ViewerSession::ListenerId ViewerSession::addProgressListener(Listener listener) {
  const ListenerId id = _nextListenerId++;
  _progressListeners.emplace(id, std::move(listener));
  return id;
}

void ViewerSession::removeProgressListener(ListenerId id) {
  _progressListeners.erase(id);
}

void ViewerSession::_notifyProgressListeners() {
  callEach(_progressListeners);
}

std::shared_ptr<ViewerSession::BusyScope> ViewerSession::_beginBusy() {
  return std::make_shared<BusyScope>(*this);
}

bool ViewerSession::_rejectWhileBusy(const Completion& done) {
  if (!_busy) {
    return false;
  }
  if (done) {
    done(std::make_exception_ptr(SessionStateError(std::string(session_text::kBusy))));
  }
  return true;
}

void ViewerSession::_discardVerified() {
  std::optional<package::VerifiedProofMedia> previous = std::exchange(_verified, std::nullopt);
  if (previous) {
    previous->deleteMedia();
  }
}

bool ViewerSession::_startOver(const Completion& done) {
  if (_rejectWhileBusy(done)) {
    return false;
  }
  try {
    _discardVerified();
  } catch (...) {
    if (done) {
      done(std::current_exception());
    }
    return false;
  }
  _error.reset();
  _attest = package::AttestState::absent();
  return true;
}

void ViewerSession::openPackage(const std::string& path, Completion done) {
  if (!_startOver(done)) {
    return;
  }
  auto busy = _beginBusy();

  _worker.submit<package::ProofPackagePreview>(
      [restorer = _restorer, path] { return restorer->inspectFile(path); },
      [this, alive = std::weak_ptr<int>(_alive), busy,
       done = std::move(done)](Outcome<package::ProofPackagePreview> outcome) {
        if (alive.expired()) {
          return;
        }
        std::exception_ptr passOn;
        if (outcome.ok()) {
          _preview = std::move(outcome.get());
          _checks = initialChecks();
        } else {
          try {
            std::rethrow_exception(outcome.error());
          } catch (const ProofPackageFormatException& failure) {
            _preview.reset();
            // No package is open, so no lines describe one.
            _checks.clear();
            _error = failure.message();
          } catch (...) {
            passOn = std::current_exception();
          }
        }
        busy->release();
        if (done) {
          done(passOn);
        }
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

void ViewerSession::unlock(std::string key, Completion done) {
  if (!_preview) {
    OPENSSL_cleanse(key.data(), key.size());
    if (done) {
      done(nullptr);
    }
    return;
  }
  if (!_startOver(done)) {
    OPENSSL_cleanse(key.data(), key.size());
    return;
  }
  _progress.reset();
  auto busy = _beginBusy();

  CancelToken cancel;
  _cancel = cancel;
  auto relay = std::make_shared<ProgressRelay>(*this, _worker);
  Progress progress{
      [relay](ProgressStage stage, std::uint64_t doneUnits, std::uint64_t totalUnits) {
        relay->report(stage, doneUnits, totalUnits);
      },
      cancel};
  const std::string fileName = std::string(kMediaFilePrefix) + std::to_string(_nextMediaStamp()) +
                               mediaExtension(_preview->mime);

  _worker.submit<UnlockAttempt>(
      [restorer = _restorer, preview = *_preview, key = std::move(key), fileName,
       progress = std::move(progress)]() mutable {
        UnlockAttempt attempt;
        attempt.directory = media_files::makeUnlockDirectory();
        attempt.outputPath = (fs::path(attempt.directory) / fileName).string();
        try {
          progress.throwIfCancelled();
          attempt.media = restorer->unlockToFile(attempt.outputPath, key, preview, progress);
        } catch (...) {
          attempt.failure = std::current_exception();
        }
        OPENSSL_cleanse(key.data(), key.size());
        return attempt;
      },
      [this, alive = std::weak_ptr<int>(_alive), busy, relay,
       done = std::move(done)](Outcome<UnlockAttempt> outcome) {
        relay->finish();
        if (alive.expired()) {
          // Nobody is left to show or delete this media.
          if (outcome.ok()) {
            media_files::removeTreeQuietly(outcome.get().directory);
          }
          return;
        }
        _progress.reset();
        _cancel.reset();
        std::exception_ptr passOn;
        if (!outcome.ok()) {
          // The temporary directory could not be made; nothing was attempted.
          passOn = outcome.error();
        } else {
          UnlockAttempt& attempt = outcome.get();
          _directories.push_back(attempt.directory);
          if (attempt.media) {
            _applyUnlocked(std::move(*attempt.media));
          } else {
            passOn = _applyUnlockFailure(attempt);
          }
        }
        busy->release();
        if (done) {
          done(passOn);
        }
      });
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
}

std::exception_ptr ViewerSession::_applyUnlockFailure(const UnlockAttempt& attempt) {
  using namespace session_text;
  // The restorer leaves nothing unverified behind; make sure of it, since the
  // file sits where only this session looks.
  media_files::removeQuietly(attempt.outputPath);
  try {
    std::rethrow_exception(attempt.failure);
  } catch (const ProofPackagePasswordException&) {
    _error = std::string(kWrongKey);
    _checks = {line(kFileLabel, kUnchecked, kDidNotUnlock),
               line(kSignatureLabel, kUnchecked, kDidNotUnlock), uncheckedDateStamp()};
  } catch (const ProofPackageIntegrityException&) {
    _error = std::string(kFingerprintMismatch);
    _checks = {line(kFileLabel, kFailed, kFingerprintMismatch),
               ProofChecks::signature(_preview->record), uncheckedDateStamp()};
  } catch (const ProofPackageFormatException& failure) {
    _error = failure.message();
  } catch (const CancelledError&) {
    // A cancelled attempt leaves no trace, not even its empty directory.
    media_files::removeTreeQuietly(attempt.directory);
    _forgetDirectory(attempt.directory);
    return std::current_exception();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void ViewerSession::_forgetDirectory(const std::string& directory) {
  _directories.erase(std::remove(_directories.begin(), _directories.end(), directory),
                     _directories.end());
}

void ViewerSession::cancelUnlock() noexcept {
  if (_cancel) {
    _cancel->cancel();
  }
}

void ViewerSession::checkPublicRecord(Completion done) {
  if (!_preview) {
    if (done) {
      done(nullptr);
    }
    return;
  }
  if (_rejectWhileBusy(done)) {
    return;
  }
  auto busy = _beginBusy();
  std::optional<std::string> txHash;
  std::optional<std::string> manifestHash;
  if (_preview->record) {
    txHash = _preview->record->chainTxHash;
    manifestHash = _preview->record->manifestHash;
  }

  _worker.submit<ProofCheckResult>(
      [lookup = _lookup, txHash, manifestHash] { return lookup->check(txHash, manifestHash); },
      [this, alive = std::weak_ptr<int>(_alive), busy,
       done = std::move(done)](Outcome<ProofCheckResult> outcome) {
        if (alive.expired()) {
          return;
        }
        std::exception_ptr passOn;
        if (outcome.ok()) {
          std::vector<ProofCheckResult> lines(
              _checks.begin(),
              _checks.begin() +
                  std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(_checks.size())));
          lines.push_back(std::move(outcome.get()));
          _checks = std::move(lines);
        } else {
          passOn = outcome.error();
        }
        busy->release();
        if (done) {
          done(passOn);
        }
      });
}

void ViewerSession::saveVerifiedMedia(const std::string& path, Completion done) {
  if (!_verified) {
    if (done) {
      done(std::make_exception_ptr(SessionStateError(std::string(session_text::kNothingUnlocked))));
    }
    return;
  }
  media_files::SaveRules rules;
  if (_preview && _preview->path) {
    rules = media_files::SaveRules::forPackage(*_preview->path);
  }
  _worker.run([source = _verified->mediaPath, path,
               rules = std::move(rules)] { media_files::saveMediaCopy(source, path, rules); },
              [done = std::move(done)](std::exception_ptr failure) {
                if (done) {
                  done(failure);
                }
              });
}

std::unique_ptr<ViewerSession> buildViewerSession(package::ProofPackageRestorer restorer,
                                                  Worker& worker, Settings settings) {
  return std::make_unique<ViewerSession>(std::move(restorer),
                                         PublicRecordLookup(std::move(settings)), worker);
}

}  // namespace sigilmark::viewer
