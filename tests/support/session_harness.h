// A viewer session set up for a test: its temporary folder (TMPDIR) a fresh
// directory of its own, packages written to a work directory, a canned
// date-stamp transport, and short ways to run an operation to its end.
// Shared by the session's, the fault and the window's tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/worker.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "support/test_workers.h"
#include "viewer/http_client.h"
#include "viewer/viewer_session.h"

namespace sigilmark::testing {

// Points TMPDIR at a fresh directory while it lives, and puts the old value back.
class TmpdirScope {
 public:
  TmpdirScope();
  ~TmpdirScope();
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

  const std::filesystem::path& path() const { return _dir.path(); }
  std::filesystem::path operator/(const std::string& name) const { return _dir / name; }
  // The session's unlock directories in it ("sigilmark_viewer_…").
  std::vector<std::filesystem::path> sessionDirectories() const;
  // Regular files anywhere below it (media, staging files).
  std::size_t filesBelow() const;

 private:
  TempDir _dir{"sigilmark_tmpdir_"};
  std::optional<std::string> _old;
};

// Answers every request with one canned body and records what was asked.
// With `holdUntilCancelled`, a request waits until its cancel token is
// cancelled and then raises CancelledError, as a hung endpoint would.
// Safe to use from worker threads.
class CannedTransport final : public viewer::HttpTransport {
 public:
  viewer::HttpResponse post(const viewer::HttpRequest& request) override;

  void setBody(std::string body);
  void holdUntilCancelled(bool hold);
  std::vector<viewer::HttpRequest> requests() const;
  // Waits until `count` requests have arrived; false after ten seconds.
  bool waitForRequests(std::size_t count) const;

 private:
  mutable std::mutex _mutex;
  mutable std::condition_variable _arrived;
  std::string _body = R"({"jsonrpc":"2.0","id":1,"result":null})";
  bool _hold = false;
  std::vector<viewer::HttpRequest> _requests;
};

class SessionHarness {
 public:
  // A session on an inline worker of the harness.
  SessionHarness();
  virtual ~SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // Replaces the session with a new one on `worker` (which must outlive it).
  void rebuild(Worker& worker);

  // Seals `media` by `recipe` into work/`name` and gives its path.
  std::string writePackage(const std::string& name, const PackageRecipe& recipe,
                           std::string_view media);

  // Each runs one operation to its end on an inline or held worker and gives
  // what it passed on.
  std::exception_ptr open(const std::string& path);
  std::exception_ptr unlock(const std::string& key);
  std::exception_ptr checkDateStamp();
  std::exception_ptr save(const std::string& path);

  InlineWorker inlineWorker;
  // Made before TMPDIR moves, so that packages are not among the session's files.
  TempDir work{"sigilmark_session_work_"};
  TmpdirScope tmp;
  std::shared_ptr<CannedTransport> transport = std::make_shared<CannedTransport>();
  std::unique_ptr<viewer::ViewerSession> session;
};

// The message of `failure` when it is an `Error`, else a text saying what it was.
template <typename Error>
std::string messageOf(std::exception_ptr failure) {
  if (!failure) {
    return "no failure";
  }
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& other) {
    return std::string("unexpected failure: ") + other.what();
  } catch (...) {
    return "unexpected failure";
  }
}

// True when `failure` is an `Error`.
template <typename Error>
bool failedWith(std::exception_ptr failure) {
  if (!failure) {
    return false;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace sigilmark::testing
