/*
 * Drives a viewer session against a private TMPDIR and a transport that answers from memory. The
 * harness builds the session from its own transport and a worker, and each operation passes
 * through `awaitInline`, which gives back the failure the session reported. The transport's mutex
 * guards its body, hold flag and request list, because requests may come from worker threads while
 * the test looks on.
 */
#include "support/session_harness.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <utility>

namespace sigilmark::testing {

namespace fs = std::filesystem;

TmpdirScope::TmpdirScope() {
  if (const char* old = std::getenv("TMPDIR"); old != nullptr) {
    // When TMPDIR was unset, `_old` stays empty and the destructor unsets the variable instead of
    // restoring a value.
    _old = old;
  }
  ::setenv("TMPDIR", _dir.path().c_str(), 1);
}

TmpdirScope::~TmpdirScope() {
  if (_old) {
    ::setenv("TMPDIR", _old->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

std::vector<fs::path> TmpdirScope::sessionDirectories() const {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(path())) {
    if (entry.path().filename().string().starts_with("sigilmark_viewer_")) {
      out.push_back(entry.path());
    }
  }
  return out;
}

std::size_t TmpdirScope::filesBelow() const {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(path())) {
    count += entry.is_regular_file() ? 1 : 0;
  }
  return count;
}

viewer::HttpResponse CannedTransport::post(const viewer::HttpRequest& request) {
  std::unique_lock lock(_mutex);
  // Recorded before any holding, so `waitForRequests` also sees a request that is still hanging.
  _requests.push_back(request);
  _arrived.notify_all();
  // The flag is read once per request: turning it off later does not release a request already
  // waiting.
  if (_hold) {
    while (!request.cancel.cancelled()) {
      // Waiting gives up the mutex, so other calls can proceed. The short time-out makes the loop
      // look at the token again, since no code here notifies `_arrived` on a cancel.
      _arrived.wait_for(lock, std::chrono::milliseconds(5));
    }
    throw CancelledError();
  }
  return viewer::HttpResponse{200, "application/json", _body};
}

void CannedTransport::setBody(std::string body) {
  std::lock_guard lock(_mutex);
  _body = std::move(body);
}

void CannedTransport::holdUntilCancelled(bool hold) {
  std::lock_guard lock(_mutex);
  _hold = hold;
}

std::vector<viewer::HttpRequest> CannedTransport::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

bool CannedTransport::waitForRequests(std::size_t count) const {
  std::unique_lock lock(_mutex);
  return _arrived.wait_for(lock, std::chrono::seconds(10),
                           [&] { return _requests.size() >= count; });
}

SessionHarness::SessionHarness() {
  rebuild(inlineWorker);
}

SessionHarness::~SessionHarness() {
  session.reset();
}

void SessionHarness::rebuild(Worker& worker) {
  // The old session goes first, so two never share the temporary folder.
  session.reset();
  viewer::Settings settings;
  // Names under .invalid never resolve, so no request can reach a real host through them.
  settings.polygonEndpoints = {"https://rpc-one.invalid/", "https://rpc-two.invalid/"};
  session = std::make_unique<viewer::ViewerSession>(
      package::ProofPackageRestorer{}, viewer::PublicRecordLookup(settings, transport), worker);
}

std::string SessionHarness::writePackage(const std::string& name, const PackageRecipe& recipe,
                                         std::string_view media) {
  const fs::path path = work / name;
  const SealedPackage sealed = sealPackage(
      recipe, std::span(reinterpret_cast<const std::uint8_t*>(media.data()), media.size()));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed.bytes.data()),
             static_cast<std::streamsize>(sealed.bytes.size()));
  return path.string();
}

std::exception_ptr SessionHarness::open(const std::string& path) {
  // The callback refers to locals of `awaitInline`, so it must run before this call returns; a
  // session on a ThreadedWorker needs `awaitThreaded`.
  return awaitInline([&](auto done) { session->openPackage(path, done); });
}

std::exception_ptr SessionHarness::unlock(const std::string& key) {
  return awaitInline([&](auto done) { session->unlock(key, done); });
}

std::exception_ptr SessionHarness::checkDateStamp() {
  return awaitInline([&](auto done) { session->checkPublicRecord(done); });
}

std::exception_ptr SessionHarness::save(const std::string& path) {
  return awaitInline([&](auto done) { session->saveVerifiedMedia(path, done); });
}

}  // namespace sigilmark::testing
