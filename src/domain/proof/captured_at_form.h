// The date-time form a manifest's "captured_at" must have.
#pragma once

#include <string_view>

namespace sigilmark::proof {

// True when `text` has the form, matched by hand in linear time:
//   [+-]? year{4,6} -? MM -? DD
//   ( [T ] hh ( :? mm ( :? ss ( [.,] fraction+ )? )? )?
//     ( ' '? [zZ] | ' '? [+-] hh ( :? mm )? )? )?
// Digits only are checked, not the calendar: "2025-13-45" has the form.
bool isCapturedAtForm(std::string_view text) noexcept;

}  // namespace sigilmark::proof
