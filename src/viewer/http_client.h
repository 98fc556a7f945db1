// The one network call the viewer makes: an HTTP POST of a small text body.
//
// `HttpTransport` is the seam: the date-stamp lookup talks to it, the
// default implementation is libcurl, and tests may inject their own. The
// libcurl transport guarantees, for every request:
//   - only http and https URLs are used, redirects are never followed (a 3xx
//     comes back as an ordinary status);
//   - TLS peers are verified (certificate chain and host name), against the
//     system store or, when given, the request's CA file;
//   - one overall deadline covers connecting, sending and receiving;
//   - the response body is held in memory up to `maxResponseBytes`; a longer
//     one aborts the transfer at once, so memory stays bounded;
//   - every request uses a connection of its own, closed when it ends;
//   - no process signals are used (safe on worker threads), no proxy is used;
//   - a request whose cancel token is cancelled is aborted within a fraction
//     of a second, wherever it is (resolving, connecting, waiting, reading),
//     and raises CancelledError.
// Transport failures are raised as `HttpError`; an HTTP status of any value
// is a response, not a failure, and the caller decides what it means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async/progress.h"
#include "core/errors.h"

namespace sigilmark::viewer {

// Largest response body a request keeps by default.
inline constexpr std::size_t kDefaultMaxResponseBytes = std::size_t{4} * 1024 * 1024;

struct HttpRequest {
  std::string url;
  std::string body;
  std::string contentType = "application/json";
  // Overall deadline for the whole exchange.
  std::chrono::milliseconds timeout{12000};
  // A PEM file of trusted certificate authorities in place of the system store.
  std::optional<std::string> caFile;
  std::size_t maxResponseBytes = kDefaultMaxResponseBytes;
  // Aborts the exchange once cancelled.
  CancelToken cancel;
};

struct HttpResponse {
  long status = 0;
  // The Content-Type header as received, empty when there was none.
  std::string contentType;
  std::string body;
};

// A request that produced no complete response.
class HttpError : public SigilmarkError {
 public:
  enum class Kind : std::uint8_t {
    timeout,     // the overall deadline passed
    tooLarge,    // the body grew past maxResponseBytes
    badUrl,      // not an http or https URL
    connection,  // name resolution, connect, reset, TLS or protocol failure
  };
  HttpError(Kind kind, const std::string& message) : SigilmarkError(message), _kind(kind) {}
  Kind kind() const noexcept { return _kind; }

 private:
  Kind _kind;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends `request` as a POST and returns the complete response, whatever its
  // status. Raises HttpError when no complete response arrived, and
  // CancelledError when the request's token was cancelled first.
  virtual HttpResponse post(const HttpRequest& request) = 0;
};

// The libcurl transport described above. Stateless; one instance may serve
// concurrent requests from several threads.
class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport();
  HttpResponse post(const HttpRequest& request) override;
};

}  // namespace sigilmark::viewer
