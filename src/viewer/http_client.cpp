#include "viewer/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <memory>
#include <string_view>

namespace sigilmark::viewer {
namespace {

// libcurl is opened on the first request, not when the program starts: with
// what it brings along (TLS, Kerberos, LDAP, SSH, HTTP/2, IDN) it took about
// a third of the verifier's start-up (29 ms against 20 ms without it), and
// most runs never check a date stamp.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions this transport calls.
struct Curl {
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
};

[[noreturn]] void failToLoad(const std::string& why) {
  throw HttpError(HttpError::Kind::connection,
                  "the HTTP library " + std::string(kCurlLibrary) + " could not be loaded: " + why);
}

template <typename Function>
void bind(void* library, const char* name, Function& function) {
  void* const address = ::dlsym(library, name);
  if (address == nullptr) {
    failToLoad(std::string(name) + " is missing");
  }
  function = std::bit_cast<Function>(address);
}

Curl loadCurl() {
  // The library stays loaded for the rest of the process once it has served.
  void* const library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    failToLoad(why != nullptr ? why : "unknown error");
  }
  Curl curl;
  decltype(&::curl_global_init) globalInit = nullptr;
  try {
    bind(library, "curl_global_init", globalInit);
    bind(library, "curl_easy_init", curl.easyInit);
    bind(library, "curl_easy_setopt", curl.easySetopt);
    bind(library, "curl_easy_perform", curl.easyPerform);
    bind(library, "curl_easy_getinfo", curl.easyGetinfo);
    bind(library, "curl_easy_cleanup", curl.easyCleanup);
    bind(library, "curl_easy_strerror", curl.easyStrerror);
    bind(library, "curl_slist_append", curl.slistAppend);
    bind(library, "curl_slist_free_all", curl.slistFreeAll);
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw HttpError(HttpError::Kind::connection, "the HTTP library could not be initialised");
    }
  } catch (...) {
    ::dlclose(library);
    throw;
  }
  return curl;
}

// Loads and initialises libcurl once, for all threads (curl_global_init is not
// thread-safe). A failure is raised to the caller and tried again next time.
const Curl& curlLibrary() {
  static const Curl curl = loadCurl();
  return curl;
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
  void operator()(CURL* handle) const noexcept { curlLibrary().easyCleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curlLibrary().slistFreeAll(list); }
};

// Raises when setting an option fails, which only happens when libcurl was
// built without a feature this transport relies on.
template <typename T>
void setOption(const Curl& api, CURL* handle, CURLoption option, T value) {
  if (const CURLcode code = api.easySetopt(handle, option, value); code != CURLE_OK) {
    throw HttpError(HttpError::Kind::connection,
                    std::string("HTTP client option rejected: ") + api.easyStrerror(code));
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
  const Curl& api = curlLibrary();

  if (request.cancel.cancelled()) {
    throw CancelledError();
  }
  std::unique_ptr<CURL, EasyDeleter> handle(api.easyInit());
  if (!handle) {
    throw HttpError(HttpError::Kind::connection, "the HTTP client could not be created");
  }
  CURL* curl = handle.get();

  curl_slist* list = nullptr;
  for (const std::string& header :
       {"Content-Type: " + request.contentType, std::string("Expect:")}) {
    curl_slist* appended = api.slistAppend(list, header.c_str());
    if (appended == nullptr) {
      api.slistFreeAll(list);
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

  setOption(api, curl, CURLOPT_ERRORBUFFER, errorText);
  setOption(api, curl, CURLOPT_URL, request.url.c_str());
  setOption(api, curl, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(api, curl, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(api, curl, CURLOPT_NOSIGNAL, 1L);
  setOption(api, curl, CURLOPT_PROXY, "");
  setOption(api, curl, CURLOPT_FORBID_REUSE, 1L);
  setOption(api, curl, CURLOPT_FRESH_CONNECT, 1L);
  setOption(api, curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  setOption(api, curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  setOption(api, curl, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(api, curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.caFile) {
    setOption(api, curl, CURLOPT_CAINFO, request.caFile->c_str());
  }
  setOption(api, curl, CURLOPT_USERAGENT, "SigilmarkFileViewer");
  setOption(api, curl, CURLOPT_HTTPHEADER, headers.get());
  setOption(api, curl, CURLOPT_POST, 1L);
  setOption(api, curl, CURLOPT_POSTFIELDS, request.body.data());
  setOption(api, curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  // Refuses a declared Content-Length past the limit before any of it arrives;
  // the write callback enforces the limit for bodies of unknown length.
  setOption(api, curl, CURLOPT_MAXFILESIZE_LARGE,
            static_cast<curl_off_t>(request.maxResponseBytes));
  setOption(api, curl, CURLOPT_WRITEFUNCTION, &onBodyData);
  setOption(api, curl, CURLOPT_WRITEDATA, &sink);
  setOption(api, curl, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
  setOption(api, curl, CURLOPT_XFERINFODATA, &request.cancel);
  setOption(api, curl, CURLOPT_NOPROGRESS, 0L);

  if (request.cancel.cancelled()) {
    throw CancelledError();
  }
  if (const CURLcode code = api.easyPerform(curl); code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK || request.cancel.cancelled()) {
      throw CancelledError();
    }
    const HttpError::Kind kind = kindOf(code, sink.overflowed);
    std::string message =
        kind == HttpError::Kind::tooLarge
            ? std::string("the response is larger than the limit")
            : std::string(errorText[0] != '\0' ? errorText : api.easyStrerror(code));
    throw HttpError(kind, message);
  }

  HttpResponse response;
  api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* contentType = nullptr;
  if (api.easyGetinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
      contentType != nullptr) {
    response.contentType = contentType;
  }
  response.body = std::move(sink.body);
  return response;
}

}  // namespace sigilmark::viewer
