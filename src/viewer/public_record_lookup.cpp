/*
 * Asks Polygon JSON-RPC endpoints for a transaction and compares the hash in its input with the
 * record's manifest hash. _lookUp walks the endpoints until one gives a verdict; a confirmed
 * verdict also carries the endpoint's index, the transaction hash and the transaction object.
 * checkWithBlockTime passes these to _blockStamp, which fetches the block from the same endpoint
 * and checks it before taking its time. Both steps send through _post, which throws on failure and
 * returns none for JSON that is not an object. CancelledError is passed on at each level, while
 * other failures become a line or a note.
 */
#include "viewer/public_record_lookup.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "core/crypto/keccak.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/text.h"
#include "domain/proof/json_reader.h"
#include "viewer/proof_checks.h"

namespace sigilmark::viewer {
namespace {

using namespace check_text;

// At most this many endpoints are asked per lookup.
constexpr std::size_t kMaxEndpoints = 2;
// Digits of the selector and of the first 32-byte argument in a call's input.
constexpr std::size_t kSelectorDigits = 8;
constexpr std::size_t kArgumentDigits = 64;

// An attempt that produced no usable answer: an HTTP status outside 200..299
// or a body in a character set we cannot read. Never shown to the user.
class EndpointError : public SigilmarkError {
 public:
  using SigilmarkError::SigilmarkError;
};

ProofCheckResult line(CheckStatus status, std::string_view detail) {
  return ProofCheckResult::line(kDateStampLabel, status, detail);
}

// The member `key` of a JSON object, or null when it is missing. Reads the
// underlying map directly: nlohmann's own iterators trip -Wnull-dereference.
const proof::Json* member(const proof::Json& object, const std::string& key) {
  // get_ref throws when the value is not an object, so callers test is_object() first or pass an
  // answer from _post, which has done so.
  const auto& members = object.get_ref<const proof::Json::object_t&>();
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

// A missing value becomes empty text, so it takes the same path as a malformed one in the 64-digit
// tests of _lookUp.
std::string normalised(const std::optional<std::string>& text) {
  return text ? text::toLower(text::trim(*text)) : std::string();
}

// Members in the order the endpoint expects to see them; `txHash` is already
// "0x" + 64 lower-case hex digits, so nothing in it needs escaping.
std::string requestBodyFor(std::string_view txHash) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_getTransactionByHash","params":[")";
  body += txHash;
  body += R"("]})";
  return body;
}

// The block request: the block number, re-written from the parsed value, and
// false for transaction hashes instead of whole transactions.
std::string blockRequestBodyFor(std::int64_t blockNumber) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"eth_getBlockByNumber","params":[")";
  body += hexQuantity(blockNumber);
  body += R"(",false]})";
  return body;
}

// Changes A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::string_view trimAscii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  // Once a non-blank has been found, find_last_not_of finds one too, so the length cannot wrap
  // around.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The charset parameter of a Content-Type header, lower-cased; empty when absent.
std::string charsetOf(std::string_view contentType) {
  // Looks at one parameter per round. For text/html; Charset="UTF-8" the first round cuts out
  // Charset="UTF-8", matches the name without regard to case, drops the quotes and returns utf-8.
  std::size_t semicolon = contentType.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = contentType.substr(semicolon + 1);
    const std::size_t next = rest.find(';');
    const std::string_view parameter = trimAscii(rest.substr(0, next));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        asciiLower(trimAscii(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trimAscii(parameter.substr(equals + 1));
      // The length test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return asciiLower(value);
    }
    // `next` counts from the start of `rest`, which is one past the old semicolon. In a;b=1;c=2
    // the semicolon is at 1 and `next` is 3, giving 1 + 1 + 3 = 5.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
  }
  return {};
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    // Each Latin-1 byte is its own code point: 0xE9 becomes U+00E9, written as C3 A9. Without the
    // cast a signed char would make it negative.
    text::appendUtf8(out, static_cast<unsigned char>(byte));
  }
  return out;
}

// The body as UTF-8 text, decoded by its declared charset. Without one, JSON is
// UTF-8 and anything else is ISO-8859-1, HTTP's historical default.
std::string decodeBody(const HttpResponse& response) {
  const std::string charset = charsetOf(response.contentType);
  if (charset.empty()) {
    const std::string mediaType = asciiLower(trimAscii(
        std::string_view(response.contentType).substr(0, response.contentType.find(';'))));
    return mediaType == "application/json" ? response.body : latin1ToUtf8(response.body);
  }
  if (charset == "utf-8" || charset == "utf8") {
    return response.body;
  }
  // ASCII is a subset of Latin-1, so one conversion serves both.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" ||
      charset == "us-ascii" || charset == "ascii") {
    return latin1ToUtf8(response.body);
  }
  // _lookUp counts this as a failed attempt and goes on to the next endpoint; _blockStamp reports
  // it like a bad HTTP status.
  throw EndpointError("Polygon endpoint answered in an unsupported character set.");
}

}  // namespace

// A null transport is replaced here, so _post can call through the pointer without testing it.
PublicRecordLookup::PublicRecordLookup(Settings settings, std::shared_ptr<HttpTransport> transport)
    : _settings(std::move(settings)),
      _transport(transport ? std::move(transport) : std::make_shared<CurlHttpTransport>()) {}

std::string PublicRecordLookup::selectorHex() {
  static const std::string selector =
      "0x" + crypto::keccak256Hex("notarize(bytes32)").substr(0, kSelectorDigits);
  return selector;
}

std::string PublicRecordLookup::_decodeNotarize(std::string_view input) {
  // `digits` is a view into `lowered`, which therefore has to stay alive until the return.
  const std::string lowered = text::toLower(text::trim(input));
  const std::string_view digits = hex::withoutPrefix(lowered);
  // At least 8 + 64 = 72 digits are needed; whatever follows them is ignored.
  if (digits.size() < kSelectorDigits + kArgumentDigits) {
    throw FormatError("transaction input is too short");
  }
  if ("0x" + std::string(digits.substr(0, kSelectorDigits)) != selectorHex()) {
    throw FormatError("unexpected selector");
  }
  return "0x" + std::string(digits.substr(kSelectorDigits, kArgumentDigits));
}

std::optional<nlohmann::json> PublicRecordLookup::_post(const std::string& endpoint,
                                                        const std::string& body,
                                                        const CancelToken& cancel) const {
  HttpRequest request;
  request.url = endpoint;
  request.body = body;
  request.contentType = "application/json";
  request.timeout = _settings.requestTimeout;
  request.caFile = _settings.caFile;
  request.maxResponseBytes = kDefaultMaxResponseBytes;
  request.cancel = cancel;

  const HttpResponse response = _transport->post(request);
  // Tested before the body is decoded, so an error page is reported by its status and not as
  // unreadable JSON.
  if (response.status < 200 || response.status > 299) {
    throw EndpointError("Polygon endpoint returned HTTP " + std::to_string(response.status) + ".");
  }
  proof::Json answer = proof::readJson(decodeBody(response));
  if (!answer.is_object()) {
    return std::nullopt;
  }
  return answer;
}

ProofCheckResult PublicRecordLookup::check(
    const std::optional<std::string>& txHash,
    const std::optional<std::string>& manifestHash) const noexcept {
  // A token nobody holds is never cancelled, so nothing is raised.
  return check(txHash, manifestHash, CancelToken());
}

ProofCheckResult PublicRecordLookup::check(const std::optional<std::string>& txHash,
                                           const std::optional<std::string>& manifestHash,
                                           const CancelToken& cancel) const {
  return _lookUp(txHash, manifestHash, cancel).line;
}

DateStampCheck PublicRecordLookup::checkWithBlockTime(
    const std::optional<std::string>& txHash, const std::optional<std::string>& manifestHash,
    const std::optional<std::string>& capturedAt, const CancelToken& cancel) const {
  Verdict verdict = _lookUp(txHash, manifestHash, cancel);
  // The line is moved out of the verdict here; _blockStamp reads the endpoint, hash and
  // transaction, which are still intact.
  DateStampCheck result{std::move(verdict.line), std::nullopt};
  if (result.line.status == CheckStatus::confirmed) {
    result.stamp = _blockStamp(verdict, capturedAt, cancel);
  }
  return result;
}

PublicRecordLookup::Verdict PublicRecordLookup::_lookUp(
    const std::optional<std::string>& txHash, const std::optional<std::string>& manifestHash,
    const CancelToken& cancel) const try {
  std::string tx = normalised(txHash);
  const std::string mh = normalised(manifestHash);
  // The transaction hash is tested first, so a package without a record is reported as having no
  // date stamp.
  if (!hex::isHex64(hex::withoutPrefix(tx))) {
    return {line(CheckStatus::absent, kNoDateStamp)};
  }
  if (!hex::isHex64(hex::withoutPrefix(mh))) {
    return {line(CheckStatus::absent, kNoRecordToCompare)};
  }
  // The prefix is added after validation so that the request, and later the comparisons with the
  // endpoint's hashes in _blockStamp, see one spelling.
  if (!tx.starts_with("0x")) {
    tx.insert(0, "0x");
  }
  const std::string body = requestBodyFor(tx);
  const std::string expected = mh.starts_with("0x") ? mh : "0x" + mh;

  // An empty endpoint list can reach nothing; saying "not found" would claim
  // an answer nobody gave.
  bool attemptFailed = _settings.polygonEndpoints.empty();
  const std::size_t endpoints = std::min(_settings.polygonEndpoints.size(), kMaxEndpoints);
  for (std::size_t i = 0; i < endpoints; ++i) {
    // Asked again before each request, so a cancel that arrives during a failed first attempt
    // keeps the second endpoint from being contacted.
    if (cancel.cancelled()) {
      throw CancelledError();
    }
    std::optional<proof::Json> answer;
    try {
      answer = _post(_settings.polygonEndpoints[i], body, cancel);
    } catch (const CancelledError&) {
      throw;
    } catch (...) {
      attemptFailed = true;
      continue;
    }
    if (!answer) {
      continue;
    }
    const proof::Json* result = member(*answer, "result");
    // A null result, the usual reply for an unknown transaction, leaves attemptFailed alone. If
    // both endpoints reply so, the line says not found; if one of them failed instead, it says
    // unreachable.
    if (result == nullptr || !result->is_object()) {
      continue;
    }
    const proof::Json* input = member(*result, "input");
    if (input == nullptr || !input->is_string()) {
      continue;
    }
    std::string notarised;
    try {
      notarised = _decodeNotarize(input->get_ref<const std::string&>());
    } catch (...) {
      // Input that is too short or calls another function gives no verdict, so the next endpoint
      // is still asked.
      attemptFailed = true;
      continue;
    }
    if (notarised != expected) {
      return {line(CheckStatus::failed, kDateStampMismatch)};
    }
    const proof::Json* blockNumber = member(*result, "blockNumber");
    // The hash matches, but a transaction without a block number is not yet in a block, so it
    // cannot date anything.
    if (blockNumber == nullptr || blockNumber->is_null()) {
      return {line(CheckStatus::failed, kDateStampPending)};
    }
    // The verdict keeps its own transaction object, because `answer` ends with this loop round.
    return {line(CheckStatus::confirmed, kDateStampConfirmed), i, tx, std::move(*result)};
  }
  if (cancel.cancelled()) {
    // The last answer may have come in just as the user gave up on it.
    throw CancelledError();
  }
  return {
      line(CheckStatus::unchecked, attemptFailed ? kEndpointUnreachable : kTransactionNotFound)};
} catch (const CancelledError&) {
  throw;
} catch (...) {
  // Only exhausted memory gets here; no verdict was reached.
  return {line(CheckStatus::unchecked, kEndpointUnreachable)};
}

DateStamp PublicRecordLookup::_blockStamp(const Verdict& verdict,
                                          const std::optional<std::string>& capturedAt,
                                          const CancelToken& cancel) const try {
  DateStamp stamp;
  // Returns a copy of the stamp as filled so far, so a block number already parsed is kept along
  // with the note.
  const auto fetchFailed = [&stamp](std::string_view why) {
    stamp.note = std::string(kBlockNotFetched) + std::string(why);
    stamp.fetchFailed = true;
    return stamp;
  };
  // Only a number of our own making is sent: the endpoint's text never is.
  const proof::Json* number = member(verdict.transaction, "blockNumber");
  // The assignment inside the condition is intended: it stores the parsed number and, when parsing
  // gives none, takes the failure branch.
  if (number == nullptr || !number->is_string() ||
      !(stamp.blockNumber = parseHexQuantity(number->get_ref<const std::string&>()))) {
    return fetchFailed(kBlockNumberUnreadable);
  }
  // The endpoint must vouch for the very transaction that was asked for.
  const proof::Json* ownHash = member(verdict.transaction, "hash");
  if (ownHash == nullptr || !ownHash->is_string() ||
      asciiLower(ownHash->get_ref<const std::string&>()) != verdict.txHash) {
    stamp.note = std::string(kBlockDoesNotListTransaction);
    return stamp;
  }

  std::optional<proof::Json> answer;
  try {
    // Uses the endpoint that confirmed the transaction, so both answers come from one source.
    answer = _post(_settings.polygonEndpoints[verdict.endpoint],
                   blockRequestBodyFor(*stamp.blockNumber), cancel);
  } catch (const CancelledError&) {
    throw;
  } catch (const HttpError& error) {
    // Kinds other than a time-out or an oversized answer are reported as unreachable.
    return fetchFailed(error.kind() == HttpError::Kind::timeout    ? kBlockTimedOut
                       : error.kind() == HttpError::Kind::tooLarge ? kBlockUnreadable
                                                                   : kBlockUnreachable);
  } catch (const EndpointError&) {
    return fetchFailed(kBlockHttpError);
  } catch (...) {
    // Chiefly a body that is not valid JSON, since _post lets the reader's exception through.
    return fetchFailed(kBlockUnreadable);
  }
  if (!answer) {
    return fetchFailed(kBlockUnreadable);
  }
  const proof::Json* block = member(*answer, "result");
  if (block == nullptr || block->is_null()) {
    // With no block in the answer, an "error" member separates a refused request from a block the
    // endpoint does not have.
    return fetchFailed(member(*answer, "error") != nullptr ? kBlockRpcError : kBlockMissing);
  }
  if (!block->is_object()) {
    return fetchFailed(kBlockUnreadable);
  }
  const proof::Json* blockNumber = member(*block, "number");
  const proof::Json* timestamp = member(*block, "timestamp");
  const proof::Json* transactions = member(*block, "transactions");
  // The numbers are compared as parsed values. An unreadable one gives none, which differs from
  // the number already set in the stamp and is rejected as well.
  if (blockNumber == nullptr || !blockNumber->is_string() ||
      parseHexQuantity(blockNumber->get_ref<const std::string&>()) != stamp.blockNumber ||
      timestamp == nullptr || !timestamp->is_string() || transactions == nullptr ||
      !transactions->is_array()) {
    return fetchFailed(kBlockUnreadable);
  }
  const std::optional<std::int64_t> time =
      parseHexQuantity(timestamp->get_ref<const std::string&>());
  if (!time || *time > kLatestBlockTime) {
    return fetchFailed(kBlockUnreadable);
  }
  // The loop does not stop at the first hit: a later entry that is not a string still makes the
  // whole block unreadable. An empty list ends as not listed.
  bool listed = false;
  for (const proof::Json& entry : transactions->get_ref<const proof::Json::array_t&>()) {
    // Asked without full transactions, the block lists their hashes.
    if (!entry.is_string()) {
      return fetchFailed(kBlockUnreadable);
    }
    listed = listed || asciiLower(entry.get_ref<const std::string&>()) == verdict.txHash;
  }
  if (!listed) {
    stamp.note = std::string(kBlockDoesNotListTransaction);
    return stamp;
  }
  // Set after the last check, so the earlier returns carry no block time.
  stamp.blockTime = *time;
  if (capturedAt) {
    // An unreadable capture time adds no note. The comparison is strict: with an earliest capture
    // at 1000, a block at 999 is noted and one at 1000 is not. The block time stays either way.
    if (const std::optional<std::int64_t> captured = earliestCaptureTime(*capturedAt);
        captured && *time < *captured) {
      stamp.note = std::string(kCapturedAfterStamp);
    }
  }
  return stamp;
} catch (const CancelledError&) {
  throw;
} catch (...) {
  // Only exhausted memory gets here.
  DateStamp stamp;
  // The stamp of the try block no longer exists here, so a new one is built, without a block
  // number.
  stamp.note = std::string(kBlockNotFetched) + std::string(kBlockUnreadable);
  stamp.fetchFailed = true;
  return stamp;
}

}  // namespace sigilmark::viewer
