// Date-stamp endpoints that misbehave at the socket level: one that trickles
// a good answer a few bytes at a time, one that trickles its status line, one
// that accepts connections and never reads them, and one that pours out
// 100 MiB. The lookup's overall time-out and size limit must end each
// attempt; the line is then "Could not reach", never a verdict from an answer
// that took too long, and the memory an attempt holds stays small.
//
// The trickling answer would confirm the record if it were waited for, so a
// lookup that ignored its time-out would fail these tests by its verdict.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_lines.h"
#include "support/json_rpc_server.h"
#include "support/loopback_socket.h"
#include "support/process_limits.h"
#include "viewer/public_record_lookup.h"

namespace sigilmark::viewer {
namespace {

using namespace std::chrono_literals;

const std::string kTx = "5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
const std::string kManifest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
using testing::expected::kDateStampConfirmed;
using testing::expected::kUnreachable;

std::string goodAnswer() {
  return testing::transactionAnswer("0x" + PublicRecordLookup::selectorHex().substr(2) + kManifest);
}

// A loopback HTTP server that answers every request with `answer` (a whole
// HTTP response), sent `piece` bytes at a time with `pause` after each piece;
// or, with `neverAccept`, one that leaves connections waiting in its backlog.
class TricklingServer {
 public:
  TricklingServer(std::string answer, std::size_t piece, std::chrono::milliseconds pause,
                  bool neverAccept = false)
      : _answer(std::move(answer)), _piece(piece), _pause(pause) {
    if (!neverAccept) {
      _thread = std::thread([this] { _serve(); });
    }
  }
  ~TricklingServer() {
    _stopping = true;
    ::shutdown(_socket.fd(), SHUT_RDWR);
    if (_thread.joinable()) {
      _thread.join();
    }
  }
  TricklingServer(const TricklingServer&) = delete;
  TricklingServer& operator=(const TricklingServer&) = delete;

  std::string url() const { return _socket.url(); }
  // Connections that ended before the whole answer was written.
  int cutShort() const { return _cutShort.load(); }

 private:
  void _serve() {
    while (!_stopping) {
      const int client = ::accept4(_socket.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        return;
      }
      _readRequest(client);
      std::size_t sent = 0;
      while (sent < _answer.size() && !_stopping) {
        const std::size_t n = std::min(_piece, _answer.size() - sent);
        const ssize_t wrote = ::send(client, _answer.data() + sent, n, MSG_NOSIGNAL);
        if (wrote <= 0) {
          break;
        }
        sent += static_cast<std::size_t>(wrote);
        std::this_thread::sleep_for(_pause);
      }
      if (sent < _answer.size()) {
        ++_cutShort;
      }
      ::close(client);
    }
  }

  // Reads up to the end of the headers and the body they announce.
  static void _readRequest(int client) {
    std::string request;
    char buffer[4096];
    std::size_t bodyLength = 0;
    std::size_t headerEnd = std::string::npos;
    while (headerEnd == std::string::npos || request.size() < headerEnd + 4 + bodyLength) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return;
      }
      request.append(buffer, static_cast<std::size_t>(got));
      if (headerEnd == std::string::npos) {
        headerEnd = request.find("\r\n\r\n");
        const std::size_t at = request.find("Content-Length: ");
        if (headerEnd != std::string::npos && at != std::string::npos) {
          bodyLength = std::stoul(request.substr(at + 16));
        }
      }
    }
  }

  std::string _answer;
  std::size_t _piece;
  std::chrono::milliseconds _pause;
  testing::LoopbackSocket _socket{testing::LoopbackSocket::Mode::listening};
  std::atomic<bool> _stopping{false};
  std::atomic<int> _cutShort{0};
  std::thread _thread;
};

std::string httpAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

Settings settingsFor(const std::string& url, std::chrono::milliseconds timeout) {
  Settings settings = Settings::defaults();
  settings.polygonEndpoints = {url};
  settings.requestTimeout = timeout;
  return settings;
}

TEST(DateStampFaultsTest, TheSameAnswerConfirmsWhenQuickAndIsCutOffWhenItTrickles) {
  {
    // The control: all at once, the answer confirms the record.
    TricklingServer quick(httpAnswer(goodAnswer()), 1 << 20, 0ms);
    const PublicRecordLookup lookup(settingsFor(quick.url(), 5s));
    const ProofCheckResult line = lookup.check(kTx, kManifest);
    EXPECT_EQ(line.status, CheckStatus::confirmed);
    EXPECT_EQ(line.detail, kDateStampConfirmed);
  }
  struct Case {
    const char* name;
    std::size_t piece;
    std::chrono::milliseconds pause;
  };
  // Each of these takes several seconds to send in full; a byte or two
  // arrives every few tens of milliseconds, so no read ever waits long.
  const Case cases[] = {
      {"body a few bytes at a time", 4, 30ms},
      {"status line one byte at a time", 1, 20ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TricklingServer slow(httpAnswer(goodAnswer()), c.piece, c.pause);
    const PublicRecordLookup lookup(settingsFor(slow.url(), 1s));
    const ProofCheckResult line = lookup.check(kTx, kManifest);
    EXPECT_EQ(line.status, CheckStatus::unchecked);
    EXPECT_EQ(line.detail, kUnreachable);
  }
}

TEST(DateStampFaultsTest, AnEndpointThatNeverAcceptsIsGivenUpOn) {
  TricklingServer silent("", 1, 0ms, /*neverAccept=*/true);
  const PublicRecordLookup lookup(settingsFor(silent.url(), 1s));
  const ProofCheckResult line = lookup.check(kTx, kManifest);
  EXPECT_EQ(line.status, CheckStatus::unchecked);
  EXPECT_EQ(line.detail, kUnreachable);
}

TEST(DateStampFaultsTest, A100MiBAnswerIsCutOffWithoutHoldingIt) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "length declared" : "length not declared");
    // The flooding server runs in a child of its own, forked while this
    // process has no other thread, so that the peak memory measured here is
    // the lookup's alone (and no lock can be held across the fork).
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t server = ::fork();
    if (server == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      std::uint64_t sent = 0;
      {
        testing::JsonRpcServer flood({testing::ScriptedReply::stream(100 * kMiB, declared)});
        const std::uint16_t port = flood.port();
        (void)!::write(toParent[1], &port, sizeof port);
        char done = 0;
        (void)!::read(toChild[0], &done, 1);  // until the lookup is over
        sent = flood.bodyBytesSent();
      }
      (void)!::write(toParent[1], &sent, sizeof sent);
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::uint16_t port = 0;
    ASSERT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

    const std::uint64_t before = testing::peakResidentBytes();
    const PublicRecordLookup lookup(
        settingsFor("http://127.0.0.1:" + std::to_string(port) + "/", 30s));
    const ProofCheckResult line = lookup.check(kTx, kManifest);
    const std::uint64_t grown = testing::peakResidentBytes() - before;

    ::close(toChild[1]);
    std::uint64_t sent = 0;
    EXPECT_EQ(::read(toParent[0], &sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    ::close(toParent[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(server, &status, 0), server);

    EXPECT_EQ(line.status, CheckStatus::unchecked);
    EXPECT_EQ(line.detail, kUnreachable);
    EXPECT_LT(grown, 32 * kMiB * testing::kResidentMemoryScale);
    EXPECT_LT(sent, 40 * kMiB);
  }
}

}  // namespace
}  // namespace sigilmark::viewer
