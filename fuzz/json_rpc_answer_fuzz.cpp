// The date-stamp lookup fed arbitrary endpoint answers. Whatever the body, the
// check must return one of its fixed lines, never throw, decide the same way
// twice, and confirm or reject only when the body carries a notarize call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
  explicit FixedAnswer(std::string body) : _body(std::move(body)) {}
  HttpResponse post(const HttpRequest&) override {
    return HttpResponse{200, "application/json", _body};
  }

 private:
  std::string _body;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  sigilmark::viewer::Settings settings;
  settings.polygonEndpoints = {"https://answer.invalid/"};
  const sigilmark::viewer::PublicRecordLookup lookup(settings, std::make_shared<FixedAnswer>(body));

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
  return 0;
}
