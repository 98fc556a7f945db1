/*
 * Serves scripted HTTP/1.1 replies from a listening socket, plain or over TLS with certificates
 * made at run time. One thread takes connections one after another; each carries a single request,
 * which is recorded, picks its reply by its position in the sequence, and is followed by a close.
 * The mutex guards the recorded requests, which tests read from their own thread, and also serves
 * the condition variable that cuts scripted delays short. Destruction sets the stop flag, wakes a
 * running delay, shuts down the active connection and joins the thread.
 */
#include "support/json_rpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sigilmark::testing {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test server: " + what);
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) {
    fail("key generation failed");
  }
  return key;
}

// Builds the extension from OpenSSL's text syntax. The context names the certificates that values
// such as "hash" and "keyid:always" are derived from, so the public key must be set before this is
// called. X509_add_ext stores a copy, which is why the extension is freed on success as well.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) {
    X509_EXTENSION_free(extension);
    fail(std::string("certificate extension rejected: ") + value);
  }
  X509_EXTENSION_free(extension);
}

// Leaves the issuer name, extensions and signature to the caller. Version 2 is the encoding of
// X.509 v3, which extensions require. Validity runs from an hour ago to a day ahead, so a small
// clock difference does not matter.
CertPtr newCertificate(EVP_PKEY* subjectKey, const char* commonName, long serial) {
  CertPtr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), 2) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) == nullptr ||
      X509_set_pubkey(cert.get(), subjectKey) != 1 ||
      X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                 0) != 1) {
    fail("certificate construction failed");
  }
  return cert;
}

// The setting is process-wide. Plain sends pass MSG_NOSIGNAL themselves, but TLS writes happen
// inside OpenSSL, where that flag cannot be given from here.
void ignoreSigPipeOnce() {
  // A client that hangs up mid-reply must end the write, not the test program.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

void setSocketTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  // 1500 ms becomes 1 s and 500000 µs; tv_usec has to stay below one million.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  // For " 12 " the first kept index is 1 and the last is 2, so the length is 2 and the result
  // "12".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

// ---- TLS identity -------------------------------------------------------------

struct TestTlsIdentity::Material {
  KeyPtr caKey;
  CertPtr caCert;
  KeyPtr serverKey;
  CertPtr serverCert;
};

// Makes a self-signed CA and a server certificate signed by it, then writes just the CA
// certificate to `directory` for clients to trust; both keys stay in memory. Names and extensions
// are set before X509_sign, because the signature covers them.
TestTlsIdentity::TestTlsIdentity(const std::filesystem::path& directory,
                                 const std::string& subjectAltNames)
    : _material(std::make_unique<Material>()), _caFile(directory / "test-ca.pem") {
  // Shared by all identities in the process, so no two certificates get the same serial: the first
  // identity uses 1000 and 1001.
  static std::atomic<long> serial{1000};
  Material& m = *_material;

  m.caKey = newKey();
  m.caCert = newCertificate(m.caKey.get(), "Sigilmark Test CA", serial++);
  X509_set_issuer_name(m.caCert.get(), X509_get_subject_name(m.caCert.get()));
  addExtension(m.caCert.get(), m.caCert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(m.caCert.get(), m.caCert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be present before the server certificate is built: its "keyid:always" extension copies
  // this identifier from the issuer and fails without it.
  addExtension(m.caCert.get(), m.caCert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(m.caCert.get(), m.caKey.get(), EVP_sha256()) == 0) {
    fail("signing the CA certificate failed");
  }

  m.serverKey = newKey();
  m.serverCert = newCertificate(m.serverKey.get(), "localhost", serial++);
  X509_set_issuer_name(m.serverCert.get(), X509_get_subject_name(m.caCert.get()));
  addExtension(m.serverCert.get(), m.caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(m.serverCert.get(), m.caCert.get(), NID_key_usage,
               "critical,digitalSignature,keyEncipherment");
  addExtension(m.serverCert.get(), m.caCert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(m.serverCert.get(), m.caCert.get(), NID_subject_alt_name, subjectAltNames.c_str());
  addExtension(m.serverCert.get(), m.caCert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(m.serverCert.get(), m.caKey.get(), EVP_sha256()) == 0) {
    fail("signing the server certificate failed");
  }

  FILE* out = std::fopen(_caFile.c_str(), "wb");
  if (out == nullptr) {
    fail("cannot write " + _caFile.string());
  }
  const bool written = PEM_write_X509(out, m.caCert.get()) == 1;
  // The close comes first in the condition, so the file is closed even after a failed write, and
  // errors in flushing buffered data are caught too.
  if (std::fclose(out) != 0 || !written) {
    fail("cannot write " + _caFile.string());
  }
}

TestTlsIdentity::~TestTlsIdentity() = default;

// ---- replies ------------------------------------------------------------------

ScriptedReply ScriptedReply::json(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

ScriptedReply ScriptedReply::httpStatus(int status, std::string body) {
  ScriptedReply reply;
  reply.status = status;
  reply.contentType = "text/plain";
  reply.body = std::move(body);
  return reply;
}

// The request is still read and recorded before the connection is reset.
ScriptedReply ScriptedReply::resetConnection() {
  ScriptedReply reply;
  reply.kind = Kind::reset;
  return reply;
}

ScriptedReply ScriptedReply::closeConnection() {
  ScriptedReply reply;
  reply.kind = Kind::close;
  return reply;
}

ScriptedReply ScriptedReply::stream(std::size_t totalBytes, bool declareLength,
                                    std::chrono::milliseconds chunkInterval) {
  ScriptedReply reply;
  reply.kind = Kind::stream;
  reply.streamBytes = totalBytes;
  reply.declareLength = declareLength;
  reply.chunkInterval = chunkInterval;
  return reply;
}

// Works on a copy, as the two methods below do, so calls can be chained and the original reply
// reused in a script.
ScriptedReply ScriptedReply::delayedBy(std::chrono::milliseconds wait) const {
  ScriptedReply copy = *this;
  copy.delay = wait;
  return copy;
}

ScriptedReply ScriptedReply::withContentType(std::string type) const {
  ScriptedReply copy = *this;
  copy.contentType = std::move(type);
  return copy;
}

// `line` is a whole header such as "Retry-After: 1" without a line ending; `_handle()` adds the
// CRLF.
ScriptedReply ScriptedReply::withHeader(std::string line) const {
  ScriptedReply copy = *this;
  copy.extraHeaders.push_back(std::move(line));
  return copy;
}

// Names were lowered when the request was parsed, so an upper-case argument finds nothing. Of
// repeated headers the first one wins.
std::optional<std::string> RecordedRequest::header(const std::string& lowerCaseName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerCaseName) {
      return value;
    }
  }
  return std::nullopt;
}

// The arguments go into the JSON text unescaped, so they must hold nothing that needs escaping, as
// with "0x10". No block number yields a JSON null, the form of a transaction not yet mined.
std::string transactionAnswer(const std::string& input,
                              const std::optional<std::string>& blockNumber) {
  const std::string block = blockNumber ? "\"" + *blockNumber + "\"" : std::string("null");
  return R"({"jsonrpc":"2.0","id":1,"result":{"blockHash":"0x)" + std::string(64, '7') +
         R"(","blockNumber":)" + block +
         R"(,"from":"0x1111111111111111111111111111111111111111","gas":"0x5208","hash":"0x)" +
         std::string(64, 'a') + R"(","input":")" + input +
         R"(","nonce":"0x1","to":"0x2222222222222222222222222222222222222222","value":"0x0"}})";
}

// ---- server -------------------------------------------------------------------

struct JsonRpcServer::TlsContext {
  SSL_CTX* context = nullptr;
  ~TlsContext() { SSL_CTX_free(context); }
};

// One accepted connection, plain or TLS.
struct JsonRpcServer::Connection {
  int fd;
  SSL* ssl = nullptr;

  // Frees the TLS state but leaves the descriptor open; `_serve()` closes it after `_handle()` has
  // returned.
  ~Connection() { SSL_free(ssl); }

  // Bytes read, 0 at end of stream, -1 on error.
  long read(char* buffer, std::size_t size) {
    if (ssl != nullptr) {
      std::size_t got = 0;
      // End of stream and TLS errors both give 0; the callers stop at any result of zero or less.
      return SSL_read_ex(ssl, buffer, size, &got) == 1 ? static_cast<long>(got) : 0;
    }
    const ssize_t got = ::recv(fd, buffer, size, 0);
    return got < 0 ? -1 : static_cast<long>(got);
  }

  // One call may accept just part of the data: if 4000 of 10000 bytes go out, the loop continues
  // with the other 6000. A send that times out ends it with false.
  bool writeAll(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t sent = 0;
      if (ssl != nullptr) {
        if (SSL_write_ex(ssl, data, size, &sent) != 1) {
          return false;
        }
      } else {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
          return false;
        }
        sent = static_cast<std::size_t>(n);
      }
      data += sent;
      size -= sent;
    }
    return true;
  }
  bool writeAll(const std::string& text) { return writeAll(text.data(), text.size()); }
};

JsonRpcServer::JsonRpcServer(std::vector<ScriptedReply> script) : _script(std::move(script)) {
  _start();
}

JsonRpcServer::JsonRpcServer(std::vector<ScriptedReply> script, const TestTlsIdentity& identity)
    : _script(std::move(script)), _tls(std::make_unique<TlsContext>()) {
  _tls->context = SSL_CTX_new(TLS_server_method());
  if (_tls->context == nullptr ||
      SSL_CTX_use_certificate(_tls->context, identity.material().serverCert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(_tls->context, identity.material().serverKey.get()) != 1 ||
      SSL_CTX_check_private_key(_tls->context) != 1) {
    fail("TLS context setup failed");
  }
  _start();
}

// Called last in both constructors, because the new thread uses the script and the TLS context at
// once.
void JsonRpcServer::_start() {
  ignoreSigPipeOnce();
  _thread = std::thread([this] { _serve(); });
}

JsonRpcServer::~JsonRpcServer() {
  {
    // Setting the flag under the mutex keeps `_wait()` from missing the wake-up between testing
    // its condition and going to sleep.
    const std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _stopSignal.notify_all();
  // Shutdown makes a blocked read or write return, so the join need not sit out the socket
  // timeout. Closing stays with the serving thread.
  if (const int fd = _activeFd.load(); fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
  }
  if (_thread.joinable()) {
    _thread.join();
  }
}

std::string JsonRpcServer::url() const {
  return _socket.url(_tls ? "https" : "http");
}

std::size_t JsonRpcServer::requestCount() const {
  const std::lock_guard lock(_mutex);
  return _requests.size();
}

std::vector<RecordedRequest> JsonRpcServer::requests() const {
  const std::lock_guard lock(_mutex);
  return _requests;
}

// Returns true when the whole duration has passed and false when the server is stopping. It takes
// the mutex, so the caller must not hold it.
bool JsonRpcServer::_wait(std::chrono::milliseconds duration) {
  std::unique_lock lock(_mutex);
  return !_stopSignal.wait_for(lock, duration, [this] { return _stopping.load(); });
}

void JsonRpcServer::_serve() {
  while (!_stopping) {
    pollfd entry{_socket.fd(), POLLIN, 0};
    // The 50 ms limit lets an idle loop notice the stop flag.
    if (::poll(&entry, 1, 50) <= 0) {
      continue;
    }
    const int fd = ::accept4(_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // The descriptor is published before the flag is tested, while the destructor sets the flag
    // before it reads the descriptor. Whichever thread comes first, at least one of them shuts the
    // connection down.
    _activeFd = fd;
    if (_stopping) {
      ::shutdown(fd, SHUT_RDWR);
    }
    _handle(fd);
    // Cleared before the close, since the system may hand the same number to another file right
    // afterwards.
    _activeFd = -1;
    ::close(fd);
  }
}

void JsonRpcServer::_handle(int fd) {
  // Connections are served one at a time, so a silent client would otherwise block the later ones.
  // The limit applies to each socket call, not to the whole exchange.
  setSocketTimeouts(fd, std::chrono::seconds(10));
  Connection connection{fd};
  if (_tls) {
    connection.ssl = SSL_new(_tls->context);
    if (connection.ssl == nullptr || SSL_set_fd(connection.ssl, fd) != 1 ||
        SSL_accept(connection.ssl) != 1) {
      // OpenSSL's error queue belongs to the thread, and this thread goes on to serve the next
      // connection.
      ERR_clear_error();
      return;  // e.g. a client that does not trust us: no request was made
    }
  }

  // Request head, then a body of Content-Length bytes.
  std::string received;
  char buffer[16 * 1024];
  std::size_t headEnd = std::string::npos;
  // The search covers all the bytes received so far, so a blank line split across two reads is
  // still found.
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    const long got = connection.read(buffer, sizeof buffer);
    if (got <= 0 || received.size() > 1024 * 1024) {
      return;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  RecordedRequest request;
  std::size_t contentLength = 0;
  {
    const std::string head = received.substr(0, headEnd);
    std::size_t lineStart = 0;
    bool first = true;
    // `head` lacks its final CRLF, so the last line ends at head.size(); lineStart then moves two
    // past that and the loop stops.
    while (lineStart <= head.size()) {
      std::size_t lineEnd = head.find("\r\n", lineStart);
      if (lineEnd == std::string::npos) {
        lineEnd = head.size();
      }
      const std::string line = head.substr(lineStart, lineEnd - lineStart);
      if (first) {
        const std::size_t space = line.find(' ');
        request.method = line.substr(0, space);
        if (space != std::string::npos) {
          // In "POST /rpc HTTP/1.1" the spaces are at 4 and 9, so 9 - 4 - 1 = 4 characters,
          // "/rpc", are taken.
          request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        }
        first = false;
      } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        // Splitting at the first colon keeps later ones in the value, as in "Host:
        // localhost:8080".
        request.headers.emplace_back(lower(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
      }
      lineStart = lineEnd + 2;
    }
    if (const auto length = request.header("content-length")) {
      contentLength = std::stoul(*length);
    }
  }
  // The reads above may have run past the head, so the body starts with what is already here.
  request.body = received.substr(headEnd + 4);
  while (request.body.size() < contentLength) {
    const long got = connection.read(buffer, sizeof buffer);
    // A request cut short is dropped without being recorded and uses up no scripted reply.
    if (got <= 0) {
      return;
    }
    request.body.append(buffer, static_cast<std::size_t>(got));
  }

  ScriptedReply reply;
  {
    const std::lock_guard lock(_mutex);
    // The last reply repeats: with three replies, requests one to four get indexes 0, 1, 2 and 2.
    // For an empty script the subtraction wraps around, but the next line then never uses the
    // index.
    const std::size_t index = std::min(_requests.size(), _script.size() - 1);
    reply = _script.empty() ? ScriptedReply::httpStatus(500) : _script[index];
    // Recorded before any delay, so a test can see the request while its reply is still held back.
    _requests.push_back(std::move(request));
  }

  if (reply.delay.count() > 0 && !_wait(reply.delay)) {
    return;
  }
  switch (reply.kind) {
    case ScriptedReply::Kind::reset: {
      // SO_LINGER with a zero time-out makes close() send RST instead of FIN.
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      return;
    }
    case ScriptedReply::Kind::close:
      // Over TLS the client gets a proper closing alert, so it sees an orderly end with no reply.
      if (connection.ssl != nullptr) {
        SSL_shutdown(connection.ssl);
      }
      return;
    case ScriptedReply::Kind::respond: {
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
      if (!reply.contentType.empty()) {
        head += "Content-Type: " + reply.contentType + "\r\n";
      }
      for (const std::string& line : reply.extraHeaders) {
        head += line + "\r\n";
      }
      head +=
          "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
      // Here the body counts as sent only once it is written in full, whereas a stream is counted
      // chunk by chunk.
      if (connection.writeAll(head) && connection.writeAll(reply.body)) {
        _bodyBytesSent += reply.body.size();
      }
      break;
    }
    case ScriptedReply::Kind::stream: {
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + reply.contentType + "\r\n";
      // Without this header the client learns the end of the body only from the close of the
      // connection.
      if (reply.declareLength) {
        head += "Content-Length: " + std::to_string(reply.streamBytes) + "\r\n";
      }
      head += "Connection: close\r\n\r\n";
      if (!connection.writeAll(head)) {
        return;
      }
      // Filler that is the start of a valid JSON text, so only size can stop it.
      std::string chunk(std::max<std::size_t>(reply.chunkBytes, 1), ' ');
      chunk.front() = '[';
      std::size_t remaining = reply.streamBytes;
      bool firstChunk = true;
      while (remaining > 0 && !_stopping) {
        // Ten bytes in chunks of four go out as 4, 4 and 2, with the bracket in the first chunk
        // alone.
        const std::size_t size = std::min(remaining, chunk.size());
        if (!firstChunk) {
          chunk.front() = ' ';
        }
        firstChunk = false;
        if (!connection.writeAll(chunk.data(), size)) {
          return;
        }
        _bodyBytesSent += size;
        remaining -= size;
        // The pause ends early when the server stops, so a slow stream does not hold up the
        // destructor.
        if (reply.chunkInterval.count() > 0 && !_wait(reply.chunkInterval)) {
          return;
        }
      }
      break;
    }
  }
  // Tells the client that the data is complete; without the alert, a body with no declared length
  // could look truncated.
  if (connection.ssl != nullptr) {
    SSL_shutdown(connection.ssl);
  }
}

}  // namespace sigilmark::testing
