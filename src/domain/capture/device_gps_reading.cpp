/*
 * Accepts two coordinate texts only as a pair, after trimming, a strict scan of the written form
 * and a range check. The parsed numbers serve the range check alone; the reading holds the trimmed
 * texts.
 */
#include "domain/capture/device_gps_reading.h"

#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>

#include "core/text.h"

namespace sigilmark::capture {

namespace {

constexpr std::size_t kDecimals = 6;
constexpr double kMaxLatitude = 90.0;
constexpr double kMaxLongitude = 180.0;

bool isAsciiDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

}  // namespace

std::optional<double> DeviceGpsReading::_parseCoordinate(std::string_view text) {
  // The accepted form is ^-?\d+\.\d{6}$ with ASCII digits only: no plus sign,
  // no exponent, no other number of decimals.
  std::size_t pos = 0;
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
  }
  const std::size_t integerStart = pos;
  while (pos < text.size() && isAsciiDigit(text[pos])) {
    ++pos;
  }
  // Needs at least one digit and then a point, so ".123456" and "12" both end here.
  if (pos == integerStart || pos >= text.size() || text[pos] != '.') {
    return std::nullopt;
  }
  ++pos;
  const std::size_t fractionStart = pos;
  while (pos < text.size() && isAsciiDigit(text[pos])) {
    ++pos;
  }
  // The first test refuses anything after the digits, the second any count but six: "12.345" has
  // three and fails.
  if (pos != text.size() || pos - fractionStart != kDecimals) {
    return std::nullopt;
  }
  double value = 0;
  // from_chars ignores the locale, so the point is the decimal separator on every system.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    // Only an integer part too long for a double lands here (out of range).
    return std::nullopt;
  }
  return value;
}

std::optional<DeviceGpsReading> DeviceGpsReading::tryParse(
    const std::optional<std::string>& latitude, const std::optional<std::string>& longitude) {
  if (!latitude || !longitude) {
    return std::nullopt;
  }
  std::string lat = text::trim(*latitude);
  std::string lon = text::trim(*longitude);
  const std::optional<double> latValue = _parseCoordinate(lat);
  const std::optional<double> lonValue = _parseCoordinate(lon);
  if (!latValue || !lonValue) {
    return std::nullopt;
  }
  // The limits themselves are accepted: a latitude of "90.000000" passes and "90.000001" does not.
  if (*latValue < -kMaxLatitude || *latValue > kMaxLatitude || *lonValue < -kMaxLongitude ||
      *lonValue > kMaxLongitude) {
    return std::nullopt;
  }
  return DeviceGpsReading{std::move(lat), std::move(lon)};
}

}  // namespace sigilmark::capture
