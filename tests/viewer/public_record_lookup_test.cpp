/*
 * Drives PublicRecordLookup::check against scripted JSON-RPC servers, and against in-process
 * transports where a test must see the exact request, throw from the transport or cancel
 * mid-request. A confirmed or failed result ends a lookup at once, while anything else passes the
 * question to the second endpoint. If neither settles it, one failed attempt is enough for the
 * unreachable line, and the not-found line needs every attempt to have been answered. Tests pair
 * expectLine, which compares the whole result, with request counts, because the right line alone
 * would not show which endpoints were contacted. Counts are read after check returns.
 */
#include "viewer/public_record_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/expected_lines.h"
#include "support/json_rpc_server.h"
#include "support/session_harness.h"
#include "support/temp_dir.h"
#include "viewer/proof_checks.h"

namespace sigilmark::viewer {
namespace {

using namespace std::chrono_literals;
namespace expected = testing::expected;
using testing::CannedTransport;
using testing::JsonRpcServer;
using testing::ScriptedReply;
using testing::TempDir;
using testing::TestTlsIdentity;
using testing::transactionAnswer;

// The lookup accepts at most 4 * kMiB per answer. The oversized case pads a matching answer with
// that many blanks, which leaves valid JSON, so only the size can make it fail.
constexpr std::size_t kMiB = 1024 * 1024;

// Lower case, 64 digits and no prefix: the form in which the hash is sent. expectedBody puts it
// into the request unchanged, so an upper-case constant here would break the body comparisons.
const std::string kTx = "5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
const std::string kManifest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kOtherManifest =
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
// Four bytes as eight digits, kept without 0x so that cases can build input with the prefix,
// without it or in capitals.
const std::string kSelector = "cbef362f";

// The request is compared as text, so key order, spacing, the id and the 0x prefix all count. The
// caller passes the hash already in lower case and without a prefix.
std::string expectedBody(const std::string& lowerHexTx) {
  return R"({"jsonrpc":"2.0","id":1,"method":"eth_getTransactionByHash","params":["0x)" +
         lowerHexTx + R"("]})";
}

// A full hash gives 2 + 8 + 64 = 74 characters. The length is not checked here, which lets a case
// pass kManifest.substr(1) and get input that is one digit short.
std::string notarize(const std::string& hash) {
  return "0x" + kSelector + hash;
}

// Relies on transactionAnswer's default block number: the same input with an empty block argument
// is reported as pending instead of confirmed.
ScriptedReply good() {
  return ScriptedReply::json(transactionAnswer(notarize(kManifest)));
}
// A successful answer that holds no transaction. It gives no verdict but is not a failed attempt
// either, so as the second reply it leaves the first endpoint's failure to decide between
// unreachable and not found.
ScriptedReply notFound() {
  return ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":null})");
}

// Everything except the endpoints and the timeout keeps its default, including the certificate
// authority, which the TLS test sets itself. Five seconds leaves room for a slow machine; cases
// that wait for a timeout pass a shorter one.
Settings settingsFor(std::vector<std::string> endpoints, std::chrono::milliseconds timeout = 5s) {
  Settings settings = Settings::defaults();
  settings.polygonEndpoints = std::move(endpoints);
  settings.requestTimeout = timeout;
  return settings;
}

// Label and attest state are the same for every outcome, so only status and detail are parameters.
// The checks are EXPECTs inside a helper, and a failure points at this function, so table tests
// add SCOPED_TRACE to show which case broke.
void expectLine(const ProofCheckResult& result, const std::string& status,
                const std::string& detail) {
  EXPECT_EQ(result.label, expected::kDateStampLabel);
  EXPECT_EQ(toString(result.status), status);
  EXPECT_EQ(result.detail, detail);
  EXPECT_EQ(result.attestState, package::AttestState::absent());
}

// Spells the value out instead of building it from kSelector, so a wrong constant in these tests
// cannot hide a wrong selector in the lookup.
TEST(PublicRecordLookupTest, SelectorIsNotarizeBytes32) {
  EXPECT_EQ(PublicRecordLookup::selectorHex(), "0xcbef362f");
}

// What each of two endpoints answers, and what the lookup must make of it.
struct TwoEndpointCase {
  const char* name;
  ScriptedReply first;
  // Given even when it must not be asked, and then chosen to give another outcome. After a
  // mismatch it is good(), so a lookup that went on would end up confirmed and the case would
  // fail.
  ScriptedReply second;
  std::string status;
  std::string detail;
  // Exact counts, so a retry of the same endpoint fails the case just as a skipped one does. The
  // pair 1, 0 means the first answer settled it, and 1, 1 means it did not.
  std::size_t firstAsked;
  std::size_t secondAsked;
  // Applies to each request. The slow cases delay the reply by 4s and lower this to 1s, so the
  // delay clearly exceeds the limit without waiting out the default 5s.
  std::chrono::milliseconds timeout = 5s;
};

// Where an answer falls short decides the final line. A 503 followed by a null result ends as
// unreachable, while two null results end as not found. Input with another selector, or too few
// digits after it, counts as a failed attempt; a missing or non-text input counts as no
// transaction. A mismatch or a pending transaction is a verdict, so a second endpoint cannot
// overturn it.
TEST(PublicRecordLookupTest, DecidesFromWhatTheEndpointsAnswer) {
  const std::string inBlock = "0x3a1f2c";
  // Several replies hold a matching transaction and differ from good() in one respect, so that
  // respect alone explains the result. Under status 299 the transaction confirms, under 300, 404
  // or 503 its body is ignored. Digits after the first 64 that follow the selector are further
  // arguments and do not affect the comparison. The body with a byte order mark would read as a
  // null result if the mark were skipped, giving not found; the expected unreachable shows that it
  // is not.
  const std::vector<TwoEndpointCase> cases = {
      // Verdicts from the first endpoint end the lookup.
      {"match_in_a_block", good(), good(), "confirmed", expected::kDateStampConfirmed, 1, 0},
      {"mismatch_second_never_asked",
       ScriptedReply::json(transactionAnswer(notarize(kOtherManifest))), good(), "failed",
       expected::kDateStampMismatch, 1, 0},
      {"pending_block_null", ScriptedReply::json(transactionAnswer(notarize(kManifest), {})),
       good(), "failed", expected::kDateStampPending, 1, 0},
      {"pending_block_missing",
       ScriptedReply::json(R"({"jsonrpc":"2.0","id":1,"result":{"input":")" + notarize(kManifest) +
                           R"("}})"),
       good(), "failed", expected::kDateStampPending, 1, 0},
      {"block_number_value_is_not_read",
       ScriptedReply::json(transactionAnswer(notarize(kManifest), "0x0")), good(), "confirmed",
       expected::kDateStampConfirmed, 1, 0},
      {"input_in_capitals_with_more_arguments",
       ScriptedReply::json(transactionAnswer("0X" + std::string("CBEF362F") +
                                             "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6"
                                             "C15B0F00A08" +
                                             std::string(64, '0') + "ff")),
       notFound(), "confirmed", expected::kDateStampConfirmed, 1, 0},
      {"input_without_0x_and_with_blanks",
       ScriptedReply::json(transactionAnswer("  " + kSelector + kManifest + " ")), notFound(),
       "confirmed", expected::kDateStampConfirmed, 1, 0},
      // No verdict from the first: the second decides.
      {"first_503_second_confirms", ScriptedReply::httpStatus(503), good(), "confirmed",
       expected::kDateStampConfirmed, 1, 1},
      {"first_times_out_second_confirms", good().delayedBy(4s), good(), "confirmed",
       expected::kDateStampConfirmed, 1, 1, 1s},
      {"first_reset_second_confirms", ScriptedReply::resetConnection(), good(), "confirmed",
       expected::kDateStampConfirmed, 1, 1},
      {"first_wrong_selector_second_confirms",
       ScriptedReply::json(transactionAnswer("0xa9059cbb" + kManifest)), good(), "confirmed",
       expected::kDateStampConfirmed, 1, 1},
      {"first_not_found_second_mismatches", notFound(),
       ScriptedReply::json(transactionAnswer(notarize(kOtherManifest))), "failed",
       expected::kDateStampMismatch, 1, 1},
      // No verdict at all, and at least one attempt failed.
      {"first_503_second_null", ScriptedReply::httpStatus(503), notFound(), "unchecked",
       expected::kUnreachable, 1, 1},
      {"transaction_under_an_error_status",
       ScriptedReply::httpStatus(503, transactionAnswer(notarize(kManifest))), notFound(),
       "unchecked", expected::kUnreachable, 1, 1},
      {"transaction_under_status_300_or_404",
       ScriptedReply::httpStatus(300, transactionAnswer(notarize(kManifest))),
       ScriptedReply::httpStatus(404, transactionAnswer(notarize(kManifest))), "unchecked",
       expected::kUnreachable, 1, 1},
      {"status_299_is_success",
       ScriptedReply::httpStatus(299, transactionAnswer(notarize(kManifest))), notFound(),
       "confirmed", expected::kDateStampConfirmed, 1, 0},
      {"first_null_second_500", notFound(), ScriptedReply::httpStatus(500), "unchecked",
       expected::kUnreachable, 1, 1},
      {"body_not_json", ScriptedReply::json("<html>rate limited</html>"), notFound(), "unchecked",
       expected::kUnreachable, 1, 1},
      {"empty_body", ScriptedReply::json(""), notFound(), "unchecked", expected::kUnreachable, 1,
       1},
      {"body_with_byte_order_mark", ScriptedReply::json("\xEF\xBB\xBF{\"result\":null}"),
       notFound(), "unchecked", expected::kUnreachable, 1, 1},
      {"wrong_selector", ScriptedReply::json(transactionAnswer("0xa9059cbb" + kManifest)),
       notFound(), "unchecked", expected::kUnreachable, 1, 1},
      {"input_one_digit_short",
       ScriptedReply::json(transactionAnswer(notarize(kManifest.substr(1)))), notFound(),
       "unchecked", expected::kUnreachable, 1, 1},
      {"input_empty", ScriptedReply::json(transactionAnswer("0x")), notFound(), "unchecked",
       expected::kUnreachable, 1, 1},
      {"slower_than_the_time_out", good().delayedBy(4s), notFound(), "unchecked",
       expected::kUnreachable, 1, 1, 1s},
      {"oversized_answer",
       ScriptedReply::json(transactionAnswer(notarize(kManifest)) + std::string(4 * kMiB, ' ')),
       notFound(), "unchecked", expected::kUnreachable, 1, 1},
      {"endless_trickle_is_cut_off", ScriptedReply::stream(100 * kMiB, false, 1ms), notFound(),
       "unchecked", expected::kUnreachable, 1, 1},
      {"connection_reset", ScriptedReply::resetConnection(), notFound(), "unchecked",
       expected::kUnreachable, 1, 1},
      {"closed_without_answer", ScriptedReply::closeConnection(), notFound(), "unchecked",
       expected::kUnreachable, 1, 1},
      {"unreadable_charset", good().withContentType("application/json; charset=utf-16"), notFound(),
       "unchecked", expected::kUnreachable, 1, 1},
      // No verdict and nothing failed: every answer lacked a usable transaction.
      {"both_result_null", notFound(), notFound(), "unchecked", expected::kNotFound, 1, 1},
      {"both_jsonrpc_error",
       ScriptedReply::json(
           R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"header not found"}})"),
       ScriptedReply::json(
           R"({"jsonrpc":"2.0","id":1,"error":{"code":-32005,"message":"rate limit"}})"),
       "unchecked", expected::kNotFound, 1, 1},
      {"result_not_an_object", ScriptedReply::json(R"({"result":"0x12"})"),
       ScriptedReply::json(R"({"result":[1]})"), "unchecked", expected::kNotFound, 1, 1},
      {"input_not_text", ScriptedReply::json(R"({"result":{"input":7,"blockNumber":"0x1"}})"),
       ScriptedReply::json(R"({"result":{"blockNumber":"0x1"}})"), "unchecked", expected::kNotFound,
       1, 1},
      {"answer_not_an_object", ScriptedReply::json("[]"), ScriptedReply::json("\"x\""), "unchecked",
       expected::kNotFound, 1, 1},
      // A body in another declared character set is decoded, not rejected.
      {"latin1_charset_declared", good().withContentType("application/json; charset=ISO-8859-1"),
       notFound(), "confirmed", expected::kDateStampConfirmed, 1, 0},
      {"text_plain_without_charset", good().withContentType("text/plain"), notFound(), "confirmed",
       expected::kDateStampConfirmed, 1, 0},
  };
  // Each case gets its own pair of servers, so the counts start at zero and a reply cannot carry
  // over to the next case.
  for (const TwoEndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonRpcServer first({c.first});
    JsonRpcServer second({c.second});
    const PublicRecordLookup lookup(settingsFor({first.url(), second.url()}, c.timeout));

    expectLine(lookup.check(kTx, kManifest), c.status, c.detail);
    EXPECT_EQ(first.requestCount(), c.firstAsked);
    EXPECT_EQ(second.requestCount(), c.secondAsked);
  }
}

// Any spelling of either hash confirms, and only the normalised transaction
// hash is sent.
TEST(PublicRecordLookupTest, AcceptsEitherHashInAnySpellingAndSendsItNormalised) {
  // Both hashes go through the same tolerance: an optional 0x or 0X, either letter case, and
  // surrounding blanks, including the no-break space, the ideographic space and the byte order
  // mark. Blanks come off before the prefix is looked for, as in the case with a tab in front of
  // 0x.
  struct Case {
    std::string tx;
    std::string manifest;
  };
  const std::vector<Case> cases = {
      {kTx, kManifest},
      {"0x" + kTx, kManifest},
      {"0X5C504ED432CB51138BCF09AA5E8A410DD4A1E204EF84BFED1BE16DFBA1B22060", kManifest},
      {" \t0x" + kTx + "\n ", kManifest},
      {"\u00A0\u3000" + kTx + "\uFEFF", kManifest},
      {kTx, "0x" + kManifest},
      {kTx, "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"},
      {kTx, "0X9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"},
      {kTx, "  " + kManifest + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tx + " / " + c.manifest);
    JsonRpcServer server({good()});
    const PublicRecordLookup lookup(settingsFor({server.url()}));

    expectLine(lookup.check(c.tx, c.manifest), "confirmed", expected::kDateStampConfirmed);
    // An ASSERT, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The same body for every case: the spelling of the transaction hash leaves no trace in it,
    // and the manifest hash is not sent at all.
    EXPECT_EQ(request.body, expectedBody(kTx));
  }
}

// Hashes are checked before any network traffic, the transaction hash first. With both unusable
// the line is therefore about the date stamp, not about the record to compare.
TEST(PublicRecordLookupTest, MakesNoRequestWithoutUsableHashes) {
  struct Case {
    const char* name;
    // nullopt stands for a value that is not there and "" for one that is there but empty. Both
    // lead to the same line.
    std::optional<std::string> tx;
    std::optional<std::string> manifest;
    std::string detail;
  };
  // Malformed values keep the right length where another rule is being tested. "0x0x" plus 62
  // digits still has 64 characters once one prefix is removed, so only the remaining x can
  // disqualify it. The inner blank replaces a digit: 32 + 1 + 31 = 64.
  const std::vector<Case> cases = {
      {"no_record", std::nullopt, std::nullopt, expected::kNoDateStamp},
      {"no_transaction_hash", std::nullopt, kManifest, expected::kNoDateStamp},
      {"empty_transaction_hash", "", kManifest, expected::kNoDateStamp},
      {"63_digits", kTx.substr(1), kManifest, expected::kNoDateStamp},
      {"65_digits", kTx + "0", kManifest, expected::kNoDateStamp},
      {"letter_outside_hex", kTx.substr(1) + "g", kManifest, expected::kNoDateStamp},
      {"two_prefixes", "0x0x" + kTx.substr(2), kManifest, expected::kNoDateStamp},
      {"inner_blank", kTx.substr(0, 32) + " " + kTx.substr(33), kManifest, expected::kNoDateStamp},
      {"bad_transaction_wins_over_missing_manifest", "xyz", std::nullopt, expected::kNoDateStamp},
      {"no_manifest_hash", kTx, std::nullopt, expected::kNoRecordToCompare},
      {"empty_manifest_hash", kTx, "", expected::kNoRecordToCompare},
      {"short_manifest_hash", kTx, kManifest.substr(2), expected::kNoRecordToCompare},
      {"manifest_hash_not_hex", kTx, std::string(64, 'z'), expected::kNoRecordToCompare},
  };
  // One server stands behind both endpoints and is shared by all cases, so the single count after
  // the loop covers every request that could have been made.
  JsonRpcServer server({good()});
  const PublicRecordLookup lookup(settingsFor({server.url(), server.url()}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectLine(lookup.check(c.tx, c.manifest), "absent", c.detail);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// The third endpoint would confirm. An unchecked result together with its zero count shows that
// the limit is two attempts, not the length of the list.
TEST(PublicRecordLookupTest, AsksAtMostTwoEndpointsInOrder) {
  JsonRpcServer first({notFound()});
  JsonRpcServer second({notFound()});
  JsonRpcServer third({good()});
  const PublicRecordLookup lookup(settingsFor({first.url(), second.url(), third.url()}));

  expectLine(lookup.check(kTx, kManifest), "unchecked", expected::kNotFound);
  EXPECT_EQ(first.requestCount(), 1u);
  EXPECT_EQ(second.requestCount(), 1u);
  EXPECT_EQ(third.requestCount(), 0u);
}

// A single endpoint is a valid configuration, and its verdict needs no second opinion.
TEST(PublicRecordLookupTest, OneEndpointAloneCanDecide) {
  JsonRpcServer only({good()});
  expectLine(PublicRecordLookup(settingsFor({only.url()})).check(kTx, kManifest), "confirmed",
             expected::kDateStampConfirmed);
}

// No attempt is made, so none fails, yet the line is unreachable: not found is kept for lookups in
// which an endpoint did answer.
TEST(PublicRecordLookupTest, NoEndpointsMeansNothingWasReached) {
  expectLine(PublicRecordLookup(settingsFor({})).check(kTx, kManifest), "unchecked",
             expected::kUnreachable);
}

// Both wrong behaviours would show up as confirmed: following the redirect reaches a server that
// answers good(), and reading the redirect's own body finds the same transaction.
TEST(PublicRecordLookupTest, ARedirectIsAFailedAttemptNotFollowed) {
  // Created before the redirecting server, whose Location header needs this URL.
  JsonRpcServer target({good()});
  // The redirect itself carries a matching transaction: only its status may fail it.
  JsonRpcServer first({ScriptedReply::httpStatus(307, transactionAnswer(notarize(kManifest)))
                           .withHeader("Location: " + target.url())});
  JsonRpcServer second({notFound()});
  const PublicRecordLookup lookup(settingsFor({first.url(), second.url()}));

  expectLine(lookup.check(kTx, kManifest), "unchecked", expected::kUnreachable);
  EXPECT_EQ(target.requestCount(), 0u);
  EXPECT_EQ(second.requestCount(), 1u);
}

TEST(PublicRecordLookupTest, VerifiesTlsAgainstTheConfiguredAuthority) {
  // Declared first so that it is destroyed last, after the identity and the server that depend on
  // the folder.
  TempDir dir;
  const TestTlsIdentity identity(dir.path());
  JsonRpcServer server({good()}, identity);

  Settings trusted = settingsFor({server.url()});
  // The only setting that differs between the two lookups in this test, so it alone explains why
  // one confirms and the other does not.
  trusted.caFile = identity.caFile().string();
  expectLine(PublicRecordLookup(trusted).check(kTx, kManifest), "confirmed",
             expected::kDateStampConfirmed);
  EXPECT_EQ(server.requestCount(), 1u);

  // The same server without the authority: the handshake fails, nothing is sent.
  expectLine(PublicRecordLookup(settingsFor({server.url()})).check(kTx, kManifest), "unchecked",
             expected::kUnreachable);
  // Still the one request of the first lookup.
  EXPECT_EQ(server.requestCount(), 1u);
}

// Records what the lookup hands the transport, and fails in a chosen way.
class ScriptedTransport : public HttpTransport {
 public:
  explicit ScriptedTransport(std::function<HttpResponse()> answer) : _answer(std::move(answer)) {}
  // Records before answering, so a request still counts when _answer throws. The tests for failing
  // transports depend on this order.
  HttpResponse post(const HttpRequest& request) override {
    requests.push_back(request);
    return _answer();
  }
  std::vector<HttpRequest> requests;

 private:
  // Called once per request, so every endpoint behaves alike. It may throw anything, including
  // values that are not exceptions.
  std::function<HttpResponse()> _answer;
};

TEST(PublicRecordLookupTest, PassesTheSettingsToTheTransport) {
  // A null result gives no verdict, so the lookup goes on to the second endpoint and both requests
  // can be inspected.
  auto transport = std::make_shared<ScriptedTransport>([] {
    return HttpResponse{200, "application/json", R"({"result":null})"};
  });
  Settings settings = settingsFor({"https://one.example/rpc", "https://two.example/"}, 750ms);
  settings.caFile = "certs/test-ca.pem";

  expectLine(PublicRecordLookup(settings, transport).check(kTx, kManifest), "unchecked",
             expected::kNotFound);
  ASSERT_EQ(transport->requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const HttpRequest& request = transport->requests[i];
    EXPECT_EQ(request.url, settings.polygonEndpoints[i]);
    EXPECT_EQ(request.body, expectedBody(kTx));
    EXPECT_EQ(request.contentType, "application/json");
    // Each request gets the full 750ms, not a share of it, so a lookup can take up to two
    // timeouts.
    EXPECT_EQ(request.timeout, 750ms);
    EXPECT_EQ(request.caFile, "certs/test-ca.pem");
    EXPECT_EQ(request.maxResponseBytes, 4 * kMiB);
  }
}

TEST(PublicRecordLookupTest, NeverThrowsWhateverTheTransportThrows) {
  // Three kinds that need different handlers: the transport's own error, another standard
  // exception, and an int, which only a catch-all stops.
  const std::vector<std::function<HttpResponse()>> failures = {
      []() -> HttpResponse { throw HttpError(HttpError::Kind::timeout, "slow"); },
      []() -> HttpResponse { throw std::runtime_error("surprise"); },
      []() -> HttpResponse { throw 42; },
  };
  for (const auto& failure : failures) {
    auto transport = std::make_shared<ScriptedTransport>(failure);
    const PublicRecordLookup lookup(settingsFor({"https://a.example", "https://b.example"}),
                                    transport);
    expectLine(lookup.check(kTx, kManifest), "unchecked", expected::kUnreachable);
    // Two requests: whatever is thrown ends only that attempt, and the next endpoint is still
    // asked.
    EXPECT_EQ(transport->requests.size(), 2u);
  }
}

TEST(PublicRecordLookupTest, ACancelledLookupStopsAndAsksNoFurtherEndpoint) {
  const auto transport = std::make_shared<CannedTransport>();
  // Keeps the first request open until the token is cancelled. Without it the lookup could finish
  // before the other thread acts, and the test would depend on timing.
  transport->holdUntilCancelled(true);
  const PublicRecordLookup lookup(settingsFor({"https://one.invalid/", "https://two.invalid/"}),
                                  transport);
  CancelToken cancel;
  // Cancels from a second thread because check blocks this one. Waiting for the first request
  // places the cancellation in the middle of the lookup, not ahead of it.
  std::thread user([&] {
    // Gives up once the first endpoint is being asked.
    transport->waitForRequests(1);
    cancel.cancel();
  });
  // Cancellation is the one failure that leaves check as an exception. Turned into an unchecked
  // line, it would look like an unreachable endpoint.
  EXPECT_THROW(lookup.check(kTx, kManifest, cancel), CancelledError);
  // The thread uses cancel and transport by reference, so it must end before they go out of scope.
  user.join();
  ASSERT_EQ(transport->requests().size(), 1u);
  EXPECT_EQ(transport->requests()[0].url, "https://one.invalid/");

  // Cancelled before it starts: nobody is asked.
  EXPECT_THROW(lookup.check(kTx, kManifest, cancel), CancelledError);
  // The token stays cancelled, so reusing it covers a lookup that is cancelled before its first
  // request. The count is still the one from above.
  EXPECT_EQ(transport->requests().size(), 1u);
}

TEST(PublicRecordLookupTest, WithoutACancelTokenTheLookupNeverThrows) {
  const auto transport = std::make_shared<CannedTransport>();
  transport->setBody("not json");
  const PublicRecordLookup lookup(settingsFor({"https://one.invalid/"}), transport);
  // Declared outside the macro so that the line can be compared after the call. Not throwing is
  // only half of the promise: the unreadable body must also be reported as unreachable.
  ProofCheckResult result;
  EXPECT_NO_THROW(result = lookup.check(kTx, kManifest));
  expectLine(result, "unchecked", expected::kUnreachable);
}

}  // namespace
}  // namespace sigilmark::viewer
