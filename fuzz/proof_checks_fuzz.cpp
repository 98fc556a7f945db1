// Proof records read from arbitrary JSON, then judged by the Signature check
// and the attestation check.
//
// The input is one JSON text. When it is an object with "record" and "inner"
// members those are the record and the inner meta; otherwise the whole value
// serves as both. Invariants: fromJson fails only with a type, format or
// argument error; ProofChecks::signature and verifyAttest return (they are
// noexcept: a throw would end the process) one of their fixed lines and
// states; a confirmed Signature line implies the stated manifest hash is the
// canonical one; a valid attestation needs a record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"
#include "domain/export/proof_attest.h"
#include "domain/proof/canonical_json.h"
#include "domain/proof/json_reader.h"
#include "domain/proof/proof_manifest.h"
#include "fuzz_check.h"
#include "viewer/proof_checks.h"

namespace {

using sigilmark::fuzz::fail;
using sigilmark::fuzz::require;
using sigilmark::package::AttestState;
using sigilmark::package::AttestStatus;
using sigilmark::proof::Json;
using sigilmark::proof::ProofRecord;

// The size test has to come first, because begin() + 2 is only inside the text once its length is
// known. 42 is the two characters of "0x" plus 40 digits, and only lower-case hex passes, so an
// address holding an "A" fails.
bool isAddress(std::string_view text) {
  return text.size() == 42 && text.substr(0, 2) == "0x" &&
         std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Runs for a line made with a record and for one made without. Each require aborts on failure, so
// later statements may lean on what earlier ones established.
void checkSignatureLine(const sigilmark::viewer::ProofCheckResult& line,
                        const std::optional<ProofRecord>& record) {
  require(line.label == "Signature", "Signature label");
  require(line.attestState == AttestState::absent(), "the check attaches no attestation");
  const std::string s(sigilmark::viewer::toString(line.status));
  const std::string& d = line.detail;
  if (s == "confirmed") {
    constexpr std::string_view prefix = "Signature recovers to ";
    require(d.size() == prefix.size() + 43 && d.rfind(prefix, 0) == 0 && d.back() == '.' &&
                isAddress(std::string_view(d).substr(prefix.size(), 42)),
            "confirmed line names the address");
    // Must stay ahead of the next statement, which dereferences the record.
    require(record.has_value(), "a confirmed signature needs a record");
    // The hash is recomputed from the parsed manifest instead of being taken from the record. An
    // exception from toCanonicalJson is not caught here, so it would end the run too.
    const std::string canonicalHash =
        sigilmark::proof::sha256HexUtf8(record->manifest.toCanonicalJson());
    // The stated hash is trimmed and lower-cased before comparing, so one in capitals with spaces
    // around it still counts as equal.
    require(canonicalHash == sigilmark::text::toLower(sigilmark::text::trim(record->manifestHash)),
            "a confirmed signature is over the canonical manifest hash");
    return;
  }
  // Every status other than confirmed lands here, and only absent and failed are accepted. Any
  // other status breaks the invariant.
  require((s == "absent" && d == "This package has no owner signature.") ||
              (s == "failed" &&
               (d == "Canonical manifest hash does not match the embedded manifest hash." ||
                d == "Owner signature does not recover to the manifest owner address." ||
                d == "Owner signature could not be checked.")),
          "Signature line is one of the fixed lines");
  // A signature made only of white space counts as none. The test for a missing record comes first
  // because the second half dereferences it.
  if (!record || sigilmark::text::trim(record->ownerSignature).empty()) {
    require(s == "absent", "no signature is absent");
  }
}

// Each case returns, so control leaves the switch only for a value outside the three enumerators.
void checkAttest(const AttestState& state, const std::optional<ProofRecord>& record) {
  switch (state.status) {
    case AttestStatus::absent:
      require(!state.signer && !state.reason, "absent attestation has no signer or reason");
      return;
    case AttestStatus::valid:
      // The signer is tested for presence before it is dereferenced, and the reason must be empty:
      // a state never carries both.
      require(!state.reason && state.signer && isAddress(*state.signer),
              "valid attestation carries the signer address");
      require(record.has_value(), "a valid attestation needs a record");
      return;
    case AttestStatus::invalid: {
      require(!state.signer && state.reason.has_value(), "invalid attestation has a reason only");
      const std::string& r = *state.reason;
      bool fieldReason = false;
      for (const char* key : {"description", "download_name", "gps_latitude", "gps_longitude",
                              "sender_name", "title"}) {
        // The whole text has to match, for example "attest field title must be a string"; a field
        // name outside the list is a broken invariant.
        fieldReason = fieldReason || r == std::string("attest field ") + key + " must be a string";
      }
      require(fieldReason || r == "unknown attest version" || r == "no signed record to bind to" ||
                  r == "attested_at must be YYYY-MM-DDTHH:MM:SSZ" ||
                  r == "manifest_hash must be 64 hex characters" ||
                  r == "signature could not be checked" || r == "signer is not the owner",
              "invalid attestation gives one of the fixed reasons");
      return;
    }
  }
  fail("attestation status is one of the three");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json input;
  try {
    // Only FormatError counts as a refusal of the input; any other exception from the reader
    // escapes the harness and ends the process.
    input = sigilmark::proof::readJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const sigilmark::FormatError&) {
    return 0;
  }
  // Both members are needed. An object holding "record" alone is not split, and the whole object
  // is then used as record and as inner meta.
  const bool split = input.is_object() && input.contains("record") && input.contains("inner");
  const Json& recordJson = split ? input["record"] : input;
  const Json& inner = split ? input["inner"] : input;

  std::optional<ProofRecord> record;
  try {
    // When this throws one of the accepted kinds, record stays empty and the run goes on, so the
    // checks below also see inputs whose record could not be read.
    record = ProofRecord::fromJson(recordJson);
  } catch (const sigilmark::TypeError&) {
  } catch (const sigilmark::FormatError&) {
  } catch (const sigilmark::InvalidArgumentError&) {
  } catch (const std::exception& error) {
    // fail prints only the name of the invariant, so the exception's own text has to be written
    // first.
    std::fprintf(stderr, "unexpected exception: %s\n", error.what());
    fail("ProofRecord::fromJson throws only the documented kinds");
  }
  if (record) {
    // The written JSON is thrown away; what matters here is only which kind of exception can come
    // out.
    try {
      (void)record->toJson();
    } catch (const sigilmark::InvalidArgumentError&) {
    } catch (const std::exception& error) {
      std::fprintf(stderr, "unexpected exception: %s\n", error.what());
      fail("ProofRecord::toJson throws only InvalidArgumentError");
    }
  }

  const auto line = sigilmark::viewer::ProofChecks::signature(record);
  checkSignatureLine(line, record);
  require(sigilmark::viewer::ProofChecks::signature(record) == line, "the check is deterministic");
  // Without a record checkSignatureLine accepts nothing but the absent line, so this demands that
  // line for every input that parses.
  checkSignatureLine(sigilmark::viewer::ProofChecks::signature(std::nullopt), std::nullopt);

  const AttestState withRecord = sigilmark::package::verifyAttest(inner, record);
  checkAttest(withRecord, record);
  const AttestState without = sigilmark::package::verifyAttest(inner, std::nullopt);
  // Rules out valid, since that needs a record, and guarantees that an invalid state has a reason,
  // which the next check dereferences.
  checkAttest(without, std::nullopt);
  // Without a record, only "absent" and the version and record reasons can come out.
  require(without.status != AttestStatus::invalid || *without.reason == "unknown attest version" ||
              *without.reason == "no signed record to bind to",
          "without a record the attestation stops at the record step");
  // Compares two yes-or-no answers, not the states themselves: valid with the record and invalid
  // without it is allowed, absent on one side only is not.
  require((withRecord.status == AttestStatus::absent) == (without.status == AttestStatus::absent),
          "absence does not depend on the record");
  return 0;
}
