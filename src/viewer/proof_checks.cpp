#include "viewer/proof_checks.h"

#include "core/errors.h"

namespace sigilmark::viewer {

ProofCheckResult ProofChecks::file(std::string_view, std::string_view,
                                   const std::optional<std::string>&) noexcept {
  return {"File", "unchecked", "", package::AttestState::absent()};
}

ProofCheckResult ProofChecks::signature(const std::optional<proof::ProofRecord>&) noexcept {
  return {"Signature", "unchecked", "", package::AttestState::absent()};
}

std::string ProofChecks::recoverPersonalAddress(std::span<const std::uint8_t>,
                                                std::span<const std::uint8_t>) {
  throw InvalidArgumentError("Owner signature could not be checked.");
}

}  // namespace sigilmark::viewer
