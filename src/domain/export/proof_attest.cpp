#include "domain/export/proof_attest.h"

#include <utility>

#include "core/errors.h"

namespace sigilmark::package {

std::string_view toString(AttestStatus status) noexcept {
  switch (status) {
    case AttestStatus::absent:
      return "absent";
    case AttestStatus::valid:
      return "valid";
    case AttestStatus::invalid:
      return "invalid";
  }
  return "absent";
}

std::string_view qualifiedName(AttestStatus status) noexcept {
  switch (status) {
    case AttestStatus::absent:
      return "AttestStatus.absent";
    case AttestStatus::valid:
      return "AttestStatus.valid";
    case AttestStatus::invalid:
      return "AttestStatus.invalid";
  }
  return "AttestStatus.absent";
}

const AttestState& AttestState::absent() noexcept {
  static const AttestState kAbsent{};
  return kAbsent;
}

AttestState AttestState::valid(std::string signerAddress) {
  return AttestState{AttestStatus::valid, std::move(signerAddress), std::nullopt};
}

AttestState AttestState::invalid(std::string why) {
  return AttestState{AttestStatus::invalid, std::nullopt, std::move(why)};
}

std::string AttestState::toString() const {
  std::string out = "AttestState(";
  out += package::toString(status);
  out += ", signer: ";
  out += signer.value_or("null");
  out += ", reason: ";
  out += reason.value_or("null");
  out += ")";
  return out;
}

AttestState verifyAttest(const proof::Json&, const std::optional<proof::ProofRecord>&) noexcept {
  return AttestState::absent();
}

std::string attestSignedText(std::string_view, const proof::Json&, std::string_view) {
  throw InvalidArgumentError("not yet available");
}

proof::Json attestFields(const proof::Json&) {
  return proof::Json::object();
}

std::string recoverAttestSigner(std::string_view, std::string_view) {
  throw InvalidArgumentError("signature could not be checked");
}

namespace detail {
std::string hex64(std::string_view) {
  throw InvalidArgumentError("manifest_hash must be 64 hex characters");
}
std::vector<std::uint8_t> hexBytes(std::string_view) {
  throw FormatError("signature could not be checked");
}
std::string strip0x(std::string_view text) {
  return std::string(text);
}
}  // namespace detail

}  // namespace sigilmark::package
