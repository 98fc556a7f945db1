// A GPS position as a capture device seals it into a package's inner
// metadata: a latitude and a longitude text, each with exactly six decimals.
//
// Guarantees: a reading exists only as a pair, both texts trimmed, matching
// "-?digits.dddddd" and lying inside the latitude and longitude ranges; the
// texts are kept as written (not reformatted from the parsed numbers).
// `tryParse` never throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sigilmark::capture {

struct DeviceGpsReading {
  std::string latitude;
  std::string longitude;

  // The reading for two coordinate texts, or none when either is missing,
  // malformed or out of range (then neither coordinate survives).
  static std::optional<DeviceGpsReading> tryParse(const std::optional<std::string>& latitude,
                                                  const std::optional<std::string>& longitude);

  bool operator==(const DeviceGpsReading&) const = default;

 private:
  // The coordinate's value when `text` has the six-decimal form, else none.
  static std::optional<double> _parseCoordinate(std::string_view text);
};

}  // namespace sigilmark::capture
