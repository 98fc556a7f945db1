// DeviceGpsReading::tryParse against a plain model of its rule: both texts
// present, each trimmed and of the form -?digits.dddddd, each within its
// range once read as a number; the reading keeps the trimmed texts. The
// input is a flag byte (bit 0: latitude present, bit 1: longitude present)
// and the two texts separated by the first NUL byte. tryParse must never
// throw and must agree with the model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "domain/capture/device_gps_reading.h"
#include "fuzz_check.h"

namespace {

using sigilmark::capture::DeviceGpsReading;
using sigilmark::fuzz::require;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// -?\d+\.\d{6}, whole.
bool hasSixDecimalForm(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') {
    ++at;
  }
  const std::size_t digitsStart = at;
  while (at < text.size() && isDigit(text[at])) {
    ++at;
  }
  if (at == digitsStart || at >= text.size() || text[at] != '.') {
    return false;
  }
  ++at;
  if (text.size() - at != 6) {
    return false;
  }
  for (; at < text.size(); ++at) {
    if (!isDigit(text[at])) {
      return false;
    }
  }
  return true;
}

bool withinRange(const std::string& text, double limit) {
  // The form guarantees a plain decimal number; strtod reads any length and
  // gives infinity for a number too large, which then fails the range.
  const double value = std::strtod(text.c_str(), nullptr);
  return value >= -limit && value <= limit;
}

std::optional<DeviceGpsReading> model(const std::optional<std::string>& latitude,
                                      const std::optional<std::string>& longitude) {
  if (!latitude || !longitude) {
    return std::nullopt;
  }
  const std::string lat = sigilmark::text::trim(*latitude);
  const std::string lon = sigilmark::text::trim(*longitude);
  if (!hasSixDecimalForm(lat) || !hasSixDecimalForm(lon) || !withinRange(lat, 90) ||
      !withinRange(lon, 180)) {
    return std::nullopt;
  }
  return DeviceGpsReading{lat, lon};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = rest.find('\0');
  std::optional<std::string> latitude;
  std::optional<std::string> longitude;
  if ((data[0] & 0x01) != 0) {
    latitude = std::string(rest.substr(0, split));
  }
  if ((data[0] & 0x02) != 0) {
    longitude =
        split == std::string_view::npos ? std::string() : std::string(rest.substr(split + 1));
  }
  std::optional<DeviceGpsReading> reading;
  try {
    reading = DeviceGpsReading::tryParse(latitude, longitude);
  } catch (...) {
    sigilmark::fuzz::fail("tryParse never throws");
  }
  require(reading == model(latitude, longitude), "tryParse agrees with the plain model");
  return 0;
}
