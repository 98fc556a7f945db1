// A scripted HTTP(S) server on 127.0.0.1 for the date-stamp lookup's tests.
//
// Each server answers its n-th request with the n-th reply of its script (the
// last reply repeats), records every request it read, and counts the bytes it
// managed to send. Replies can be delayed, streamed slowly, cut off with a
// connection reset, or carry any status and headers. With a TestTlsIdentity
// the server speaks TLS with a certificate issued by that identity's own
// certificate authority, whose PEM file clients pass as their CA file.
// Connections are served one at a time; every wait ends when the server is
// destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_socket.h"

namespace sigilmark::testing {

// A certificate authority and one server certificate it issued, made fresh
// (P-256 keys) for a test. Only the authority's certificate is written to disk.
class TestTlsIdentity {
 public:
  // `subjectAltNames` in OpenSSL's notation, e.g. "DNS:localhost,IP:127.0.0.1".
  explicit TestTlsIdentity(const std::filesystem::path& directory,
                           const std::string& subjectAltNames = "DNS:localhost,IP:127.0.0.1");
  ~TestTlsIdentity();
  TestTlsIdentity(const TestTlsIdentity&) = delete;
  TestTlsIdentity& operator=(const TestTlsIdentity&) = delete;

  // The authority's certificate (PEM), the file a client must trust.
  const std::filesystem::path& caFile() const { return _caFile; }

  struct Material;
  const Material& material() const { return *_material; }

 private:
  std::unique_ptr<Material> _material;
  std::filesystem::path _caFile;
};

struct ScriptedReply {
  enum class Kind : std::uint8_t {
    respond,  // status, headers and body
    reset,    // read the request, then reset the connection without answering
    close,    // read the request, then close the connection without answering
    stream,   // status 200 and `streamBytes` of filler, in chunks
  };
  Kind kind = Kind::respond;
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::string> extraHeaders;  // whole lines without CRLF, e.g. "Location: ..."
  std::string body;
  // Waited before anything is sent.
  std::chrono::milliseconds delay{0};
  // For `stream`: total bytes, bytes per chunk, pause after each chunk, and
  // whether a Content-Length is declared (otherwise the body ends at close).
  std::size_t streamBytes = 0;
  std::size_t chunkBytes = 64 * 1024;
  std::chrono::milliseconds chunkInterval{0};
  bool declareLength = true;

  static ScriptedReply json(std::string body);
  static ScriptedReply httpStatus(int status, std::string body = {});
  static ScriptedReply resetConnection();
  static ScriptedReply closeConnection();
  static ScriptedReply stream(std::size_t totalBytes, bool declareLength,
                              std::chrono::milliseconds chunkInterval = {});
  ScriptedReply delayedBy(std::chrono::milliseconds wait) const;
  ScriptedReply withContentType(std::string type) const;
  ScriptedReply withHeader(std::string line) const;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // The first header of that (lower-case) name, if any.
  std::optional<std::string> header(const std::string& lowerCaseName) const;
};

class JsonRpcServer {
 public:
  // A plain HTTP server.
  explicit JsonRpcServer(std::vector<ScriptedReply> script);
  // An HTTPS server presenting `identity`'s server certificate.
  JsonRpcServer(std::vector<ScriptedReply> script, const TestTlsIdentity& identity);
  ~JsonRpcServer();
  JsonRpcServer(const JsonRpcServer&) = delete;
  JsonRpcServer& operator=(const JsonRpcServer&) = delete;

  // "http://127.0.0.1:PORT/" or "https://127.0.0.1:PORT/".
  std::string url() const;
  std::uint16_t port() const { return _socket.port(); }

  std::size_t requestCount() const;
  std::vector<RecordedRequest> requests() const;
  // Body bytes written to the socket (or TLS layer) without error, all replies together.
  std::uint64_t bodyBytesSent() const { return _bodyBytesSent.load(); }

 private:
  struct Connection;
  void _start();
  void _serve();
  void _handle(int fd);
  bool _wait(std::chrono::milliseconds duration);

  std::vector<ScriptedReply> _script;
  struct TlsContext;
  std::unique_ptr<TlsContext> _tls;
  LoopbackSocket _socket{LoopbackSocket::Mode::listening};
  std::atomic<int> _activeFd{-1};
  std::atomic<bool> _stopping{false};
  std::atomic<std::uint64_t> _bodyBytesSent{0};
  mutable std::mutex _mutex;
  std::condition_variable _stopSignal;
  std::vector<RecordedRequest> _requests;
  std::thread _thread;
};

// One JSON-RPC answer holding a transaction object with this `input` and,
// when given, this block number (otherwise "blockNumber": null).
std::string transactionAnswer(const std::string& input,
                              const std::optional<std::string>& blockNumber = "0x3a1f2c");

}  // namespace sigilmark::testing
