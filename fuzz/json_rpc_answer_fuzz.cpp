// The date-stamp lookup fed arbitrary endpoint answers. Whatever the body, the
// check must return one of its fixed lines, never throw, decide the same way
// twice, and confirm or reject only when the body carries a notarize call.
//
// The input is the answer to the transaction request, then optionally a NUL
// byte and the answer to the block request (the same answer when there is no
// NUL). The block never changes the verdict, is asked for only after a
// confirmed one, and gives a block time only when its answer lists the
// transaction; its note is one of the fixed sentences.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/progress.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "viewer/proof_checks.h"
#include "viewer/public_record_lookup.h"

namespace {

using sigilmark::fuzz::require;
using sigilmark::viewer::HttpRequest;
using sigilmark::viewer::HttpResponse;
using sigilmark::viewer::HttpTransport;

constexpr const char* kTx = "5c504ed432cb51138bcf09aa5e8a410dd4a1e204ef84bfed1be16dfba1b22060";
constexpr const char* kManifest =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class FixedAnswer : public HttpTransport {
 public:
  FixedAnswer(std::string transaction, std::string block)
      : _transaction(std::move(transaction)), _block(std::move(block)) {}
  HttpResponse post(const HttpRequest& request) override {
    const bool blockRequest = request.body.find("eth_getBlockByNumber") != std::string::npos;
    return HttpResponse{200, "application/json", blockRequest ? _block : _transaction};
  }

 private:
  std::string _transaction;
  std::string _block;
};

bool isBlockNote(const std::string& note) {
  using namespace sigilmark::viewer::check_text;
  if (note == kBlockDoesNotListTransaction || note == kCapturedAfterStamp) {
    return true;
  }
  for (const std::string_view reason :
       {kBlockNumberUnreadable, kBlockTimedOut, kBlockUnreachable, kBlockHttpError, kBlockRpcError,
        kBlockMissing, kBlockUnreadable}) {
    if (note == std::string(kBlockNotFetched) + std::string(reason)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string body = input.substr(0, split);
  const std::string blockBody = split == std::string::npos ? body : input.substr(split + 1);
  sigilmark::viewer::Settings settings;
  settings.polygonEndpoints = {"https://answer.invalid/"};
  const sigilmark::viewer::PublicRecordLookup lookup(
      settings, std::make_shared<FixedAnswer>(body, blockBody));

  const auto first = lookup.check(std::string(kTx), std::string(kManifest));
  const auto again = lookup.check(std::string(kTx), std::string(kManifest));
  require(first == again, "the same answer decides the same way twice");
  require(first.label == "Date stamp (Polygon)", "the line is the date-stamp line");

  const std::string s(sigilmark::viewer::toString(first.status));
  const std::string& d = first.detail;
  require((s == "confirmed" && d == "The signed record was found in a date stamp on Polygon.") ||
              (s == "failed" && d == "What Polygon holds does not match the signed record.") ||
              (s == "failed" && d == "The date stamp is not in a block yet.") ||
              (s == "unchecked" &&
               d == "Could not reach a Polygon endpoint. Media was not uploaded.") ||
              (s == "unchecked" && d == "Transaction was not found on Polygon."),
          "one of the fixed date-stamp lines");
  // A verdict needs the notarize selector in the answer, and a match needs the
  // manifest hash right behind it (the answer is compared after lower-casing).
  const std::string lowered = sigilmark::text::toLower(body);
  if (s != "unchecked") {
    require(lowered.find("cbef362f") != std::string::npos, "a verdict needs the notarize call");
  }
  if (s == "confirmed" || d == "The date stamp is not in a block yet.") {
    require(lowered.find(std::string("cbef362f") + kManifest) != std::string::npos,
            "a match needs the manifest hash behind the call");
  }

  const sigilmark::viewer::DateStampCheck withBlock =
      lookup.checkWithBlockTime(std::string(kTx), std::string(kManifest),
                                std::string("2026-03-04T12:00:05Z"), sigilmark::CancelToken());
  require(withBlock.line == first, "the block never changes the verdict");
  require(withBlock.stamp.has_value() == (s == "confirmed"), "a stamp exactly when confirmed");
  require(withBlock == lookup.checkWithBlockTime(std::string(kTx), std::string(kManifest),
                                                 std::string("2026-03-04T12:00:05Z"),
                                                 sigilmark::CancelToken()),
          "the same block answer decides the same way twice");
  if (withBlock.stamp) {
    const sigilmark::viewer::DateStamp& stamp = *withBlock.stamp;
    require(!stamp.note || isBlockNote(*stamp.note), "one of the fixed block notes");
    require(stamp.fetchFailed ==
                (stamp.note && stamp.note->starts_with(
                                   std::string(sigilmark::viewer::check_text::kBlockNotFetched))),
            "a fetch failure says so");
    if (stamp.blockTime) {
      require(stamp.blockNumber.has_value(), "a block time belongs to a block");
      require(*stamp.blockTime >= 0 && *stamp.blockTime <= sigilmark::viewer::kLatestBlockTime,
              "a block time that can be written");
      require(sigilmark::text::toLower(blockBody).find(kTx) != std::string::npos,
              "a block time needs the block to list the transaction");
    }
  }
  return 0;
}
