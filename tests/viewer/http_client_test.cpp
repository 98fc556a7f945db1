/*
 * Sends requests through CurlHttpTransport::post to scripted servers on this machine and checks
 * the outcome: a response whatever the HTTP status, or an exception when the transfer fails. A
 * test takes a request from requestTo, adjusts its body, limit, cancel token or CA file, and then
 * reads the response or lets failureOf reduce the exception to its kind. Where it matters that a
 * request did not arrive, the server's request count is checked as well. The TLS tests share a
 * fixture that creates a fresh authority and server identity in a temporary folder.
 */
#include "viewer/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/json_rpc_server.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace sigilmark::viewer {
namespace {

using namespace std::chrono_literals;
using testing::JsonRpcServer;
using testing::ScriptedReply;
using testing::TempDir;
using testing::TestTlsIdentity;

constexpr std::size_t kMiB = 1024 * 1024;

HttpRequest requestTo(const std::string& url, std::chrono::milliseconds timeout = 5s) {
  HttpRequest request;
  request.url = url;
  request.body = R"({"ping":true})";
  request.timeout = timeout;
  return request;
}

// The failure kind of a post that must fail, or none when it succeeded.
std::optional<HttpError::Kind> failureOf(const HttpRequest& request) {
  // Exceptions of another type are not caught here; they pass through and fail the calling test.
  try {
    CurlHttpTransport().post(request);
  } catch (const HttpError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(HttpClientTest, PostsTheBodyWithItsContentTypeAndReturnsTheAnswer) {
  JsonRpcServer server({ScriptedReply::json(R"({"ok":1})")});
  HttpRequest request = requestTo(server.url());
  // The two escaped bytes are the UTF-8 form of é, so a body changed by a character conversion
  // would differ from what the server recorded.
  request.body = std::string("{\"text\":\"caf\xC3\xA9\"}");

  const HttpResponse response = CurlHttpTransport().post(request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.contentType, "application/json");
  EXPECT_EQ(response.body, R"({"ok":1})");
  ASSERT_EQ(server.requestCount(), 1u);
  const auto recorded = server.requests().front();
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.body, request.body);
  EXPECT_EQ(recorded.header("content-type"), "application/json");
  // libcurl can add "Expect: 100-continue" to a larger POST and hold the body back until the
  // server agrees; the request must go out without it.
  EXPECT_EQ(recorded.header("expect"), std::nullopt);
}

TEST(HttpClientTest, AnyStatusIsAResponseNotAFailure) {
  // A success other than 200, a client error and a server error all come back with their body, so
  // callers of post must look at the status themselves.
  for (const int status : {201, 404, 503}) {
    SCOPED_TRACE(status);
    JsonRpcServer server({ScriptedReply::httpStatus(status, "busy")});
    const HttpResponse response = CurlHttpTransport().post(requestTo(server.url()));
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.body, "busy");
  }
}

TEST(HttpClientTest, RedirectsAreReturnedNotFollowed) {
  // One target serves the three rounds and is counted after the loop, so a redirect followed in
  // any round would show.
  JsonRpcServer target({ScriptedReply::json("{}")});
  for (const int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    JsonRpcServer server(
        {ScriptedReply::httpStatus(status).withHeader("Location: " + target.url())});
    const HttpResponse response = CurlHttpTransport().post(requestTo(server.url()));
    EXPECT_EQ(response.status, status);
  }
  EXPECT_EQ(target.requestCount(), 0u);
}

TEST(HttpClientTest, ClassifiesEveryWayARequestCanFail) {
  // A port that was just listening and now is not: connections are refused.
  std::string closedUrl;
  {
    JsonRpcServer gone({ScriptedReply::json("{}")});
    closedUrl = gone.url();
  }
  // The 3 s delay against the 500 ms time-out in the table leaves a wide margin on a slow machine.
  JsonRpcServer slow({ScriptedReply::json("{}").delayedBy(3s)});
  JsonRpcServer reset({ScriptedReply::resetConnection()});
  JsonRpcServer silent({ScriptedReply::closeConnection()});
  // Both streams are one byte over the limit. A declared length can be refused from the header;
  // without one, the bytes have to be counted as they arrive.
  JsonRpcServer declaredTooLong({ScriptedReply::stream(kDefaultMaxResponseBytes + 1, true)});
  JsonRpcServer undeclaredTooLong({ScriptedReply::stream(kDefaultMaxResponseBytes + 1, false)});
  // The limit is inclusive: refusing at "equal" instead of "greater" would break this case.
  JsonRpcServer exactlyAtLimit({ScriptedReply::stream(kDefaultMaxResponseBytes, false)});

  struct Case {
    const char* name;
    std::string url;
    std::chrono::milliseconds timeout;
    std::optional<HttpError::Kind> expected;
  };
  // libcurl can itself speak ftp and file, and by default guesses a scheme where there is none, so
  // the badUrl cases show that the transport is stricter than the library.
  const std::vector<Case> cases = {
      {"slower_than_the_time_out", slow.url(), 500ms, HttpError::Kind::timeout},
      {"connection_reset", reset.url(), 5s, HttpError::Kind::connection},
      {"closed_without_answer", silent.url(), 5s, HttpError::Kind::connection},
      {"connection_refused", closedUrl, 5s, HttpError::Kind::connection},
      {"declared_length_over_limit", declaredTooLong.url(), 5s, HttpError::Kind::tooLarge},
      {"undeclared_length_over_limit", undeclaredTooLong.url(), 5s, HttpError::Kind::tooLarge},
      {"exactly_the_limit_is_accepted", exactlyAtLimit.url(), 5s, std::nullopt},
      {"ftp_url", "ftp://127.0.0.1/", 5s, HttpError::Kind::badUrl},
      {"file_url", "file:///etc/hostname", 5s, HttpError::Kind::badUrl},
      {"no_scheme", "127.0.0.1:1/", 5s, HttpError::Kind::badUrl},
      {"empty", "", 5s, HttpError::Kind::badUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf(requestTo(c.url, c.timeout)), c.expected);
  }
}

TEST(HttpClientTest, ACancelledRequestEndsPromptlyWithCancelledError) {
  // The time-out is far away: only the cancel can end these requests early.
  constexpr auto kTimeout = 60s;
  struct Case {
    const char* name;
    bool cancelFirst;  // cancelled before the request starts, else while it waits
  };
  for (const Case c : {Case{"before the request", true}, Case{"while waiting", false}}) {
    SCOPED_TRACE(c.name);
    // Connections wait in its backlog and are never answered.
    const testing::LoopbackSocket port(testing::LoopbackSocket::Mode::listening);
    HttpRequest request = requestTo(port.url(), kTimeout);
    if (c.cancelFirst) {
      request.cancel.cancel();
    }
    std::thread canceller;
    if (!c.cancelFirst) {
      // The thread works on a copy of the token, so the test relies on copies sharing one
      // cancelled state.
      canceller = std::thread([token = request.cancel] {
        std::this_thread::sleep_for(200ms);
        token.cancel();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(CurlHttpTransport().post(request), CancelledError);
    const auto took = std::chrono::steady_clock::now() - start;
    // Destroying a joinable std::thread terminates the program, while joining one that was not
    // started throws; cancelFirst leaves the thread unstarted.
    if (canceller.joinable()) {
      canceller.join();
    }
    // A quarter of 60 s is 15 s, loose enough for a loaded machine and still far from the
    // time-out.
    EXPECT_LT(took, kTimeout / 4) << "ended by the cancel, not by the time-out";
  }
}

TEST(HttpClientTest, ALongStreamIsCutOffAtTheLimitNotReadToTheEnd) {
  // 100 MiB at about 32 MiB/s: reading it all would take seconds and hold it
  // all in memory; the limit must end the transfer after about 4 MiB.
  constexpr std::size_t kTotal = 100 * kMiB;
  JsonRpcServer server({ScriptedReply::stream(kTotal, false, 2ms)});

  // At 32 MiB/s the whole stream takes about 3.1 s, so the 60 s time-out cannot be what ends it.
  EXPECT_EQ(failureOf(requestTo(server.url(), 60s)), HttpError::Kind::tooLarge);
  // What the server got into socket buffers by then: the limit plus what the
  // kernel was still holding, far from the whole stream.
  EXPECT_LT(server.bodyBytesSent(), 32 * kMiB);
}

TEST(HttpClientTest, ASmallerLimitIsHonoured) {
  // 2000 blanks and "{}" make 2002 bytes, over the 1000 set on the request but well below the
  // default limit.
  JsonRpcServer server({ScriptedReply::json(std::string(2000, ' ') + "{}")});
  HttpRequest request = requestTo(server.url());
  request.maxResponseBytes = 1000;
  EXPECT_EQ(failureOf(request), HttpError::Kind::tooLarge);
}

class HttpClientTlsTest : public ::testing::Test {
 protected:
  TempDir _dir;
  // Must stay below _dir: members are built in declaration order, and the identity is created in
  // that folder.
  TestTlsIdentity _identity{_dir.path()};
};

TEST_F(HttpClientTlsTest, TrustsTheServerOnlyThroughTheGivenAuthority) {
  JsonRpcServer server({ScriptedReply::json(R"({"secure":true})")}, _identity);
  TempDir otherDir;
  const TestTlsIdentity stranger(otherDir.path());

  HttpRequest trusted = requestTo(server.url());
  trusted.caFile = _identity.caFile().string();
  const HttpResponse response = CurlHttpTransport().post(trusted);
  EXPECT_EQ(response.body, R"({"secure":true})");
  EXPECT_EQ(server.requestCount(), 1u);

  // The system store does not know our test authority, and another authority
  // does not vouch for this server: both must fail before any request is sent.
  EXPECT_EQ(failureOf(requestTo(server.url())), HttpError::Kind::connection);
  HttpRequest wrongAuthority = requestTo(server.url());
  wrongAuthority.caFile = stranger.caFile().string();
  EXPECT_EQ(failureOf(wrongAuthority), HttpError::Kind::connection);
  // The count is still the one from the trusted post: both failures came during the handshake,
  // before HTTP began.
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpClientTlsTest, RejectsACertificateForAnotherHost) {
  TempDir otherDir;
  const TestTlsIdentity elsewhere(otherDir.path(), "DNS:elsewhere.invalid");
  JsonRpcServer server({ScriptedReply::json("{}")}, elsewhere);
  HttpRequest request = requestTo(server.url());
  // The issuing authority is trusted here, which leaves the host name in the certificate as the
  // one reason to refuse.
  request.caFile = elsewhere.caFile().string();
  EXPECT_EQ(failureOf(request), HttpError::Kind::connection);
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace sigilmark::viewer
