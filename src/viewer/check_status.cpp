/*
 * Gives each check status its wire word and finds the status for a word by comparing against those
 * same words, so each is spelled once.
 */
#include "viewer/check_status.h"

#include <ostream>

namespace sigilmark::viewer {

std::string_view toString(CheckStatus status) noexcept {
  switch (status) {
    case CheckStatus::unchecked:
      return "unchecked";
    case CheckStatus::absent:
      return "absent";
    case CheckStatus::failed:
      return "failed";
    case CheckStatus::confirmed:
      return "confirmed";
  }
  // Reached only by a value outside the enumerators, which reads as not checked.
  return "unchecked";
}

std::optional<CheckStatus> checkStatusFromString(std::string_view word) noexcept {
  for (const CheckStatus status : kAllCheckStatuses) {
    if (toString(status) == word) {
      return status;
    }
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, CheckStatus status) {
  return out << toString(status);
}

}  // namespace sigilmark::viewer
