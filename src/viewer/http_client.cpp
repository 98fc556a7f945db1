#include "viewer/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace sigilmark::viewer {
namespace {

void initCurlOnce() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, and a failed call may be retried.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpError(HttpError::Kind::connection, "the HTTP library could not be initialised");
    }
  });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A scheme-less URL would otherwise be guessed as plain http by libcurl.
bool hasHttpScheme(std::string_view url) {
  return startsWithNoCase(url, "https://") || startsWithNoCase(url, "http://");
}

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool overflowed = false;
};

std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (length > sink->limit - sink->body.size()) {
    // Returning a short count makes libcurl abort with CURLE_WRITE_ERROR.
    sink->overflowed = true;
    return 0;
  }
  try {
    sink->body.append(data, length);
  } catch (...) {
    sink->overflowed = true;
    return 0;
  }
  return length;
}

// libcurl calls this at least once a second while a transfer waits, and at
// every bit of progress; a non-zero answer aborts with CURLE_ABORTED_BY_CALLBACK.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const CancelToken*>(user)->cancelled() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// Raises when setting an option fails, which only happens when libcurl was
// built without a feature this transport relies on.
template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
  if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK) {
    throw HttpError(HttpError::Kind::connection,
                    std::string("HTTP client option rejected: ") + curl_easy_strerror(code));
  }
}

HttpError::Kind kindOf(CURLcode code, bool overflowed) {
  if (overflowed || code == CURLE_FILESIZE_EXCEEDED) {
    return HttpError::Kind::tooLarge;
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::badUrl;
    default:
      return HttpError::Kind::connection;
  }
}

}  // namespace

CurlHttpTransport::CurlHttpTransport() = default;

HttpResponse CurlHttpTransport::post(const HttpRequest& request) {
  if (!hasHttpScheme(request.url)) {
    throw HttpError(HttpError::Kind::badUrl, "only http and https URLs are supported");
  }
  initCurlOnce();

  if (request.cancel.cancelled()) {
    throw CancelledError();
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    throw HttpError(HttpError::Kind::connection, "the HTTP client could not be created");
  }
  CURL* curl = handle.get();

  curl_slist* list = nullptr;
  for (const std::string& header :
       {"Content-Type: " + request.contentType, std::string("Expect:")}) {
    curl_slist* appended = curl_slist_append(list, header.c_str());
    if (appended == nullptr) {
      curl_slist_free_all(list);
      throw HttpError(HttpError::Kind::connection, "out of memory building request headers");
    }
    list = appended;
  }
  const std::unique_ptr<curl_slist, SlistDeleter> headers(list);

  BodySink sink;
  sink.limit = request.maxResponseBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  const long timeoutMs =
      static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, request.timeout.count()));

  setOption(curl, CURLOPT_ERRORBUFFER, errorText);
  setOption(curl, CURLOPT_URL, request.url.c_str());
  setOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_PROXY, "");
  setOption(curl, CURLOPT_FORBID_REUSE, 1L);
  setOption(curl, CURLOPT_FRESH_CONNECT, 1L);
  setOption(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  setOption(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.caFile) {
    setOption(curl, CURLOPT_CAINFO, request.caFile->c_str());
  }
  setOption(curl, CURLOPT_USERAGENT, "SigilmarkFileViewer");
  setOption(curl, CURLOPT_HTTPHEADER, headers.get());
  setOption(curl, CURLOPT_POST, 1L);
  setOption(curl, CURLOPT_POSTFIELDS, request.body.data());
  setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  // Refuses a declared Content-Length past the limit before any of it arrives;
  // the write callback enforces the limit for bodies of unknown length.
  setOption(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
  setOption(curl, CURLOPT_WRITEFUNCTION, &onBodyData);
  setOption(curl, CURLOPT_WRITEDATA, &sink);
  setOption(curl, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
  setOption(curl, CURLOPT_XFERINFODATA, &request.cancel);
  setOption(curl, CURLOPT_NOPROGRESS, 0L);

  if (request.cancel.cancelled()) {
    throw CancelledError();
  }
  if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK || request.cancel.cancelled()) {
      throw CancelledError();
    }
    const HttpError::Kind kind = kindOf(code, sink.overflowed);
    std::string message =
        kind == HttpError::Kind::tooLarge
            ? std::string("the response is larger than the limit")
            : std::string(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    throw HttpError(kind, message);
  }

  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* contentType = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
      contentType != nullptr) {
    response.contentType = contentType;
  }
  response.body = std::move(sink.body);
  return response;
}

}  // namespace sigilmark::viewer
