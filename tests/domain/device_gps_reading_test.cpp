/*
 * Runs DeviceGpsReading::tryParse on pairs of optional texts, first over a table of accepted and
 * refused pairs, then on one pair whose stored texts are checked.
 */
#include "domain/capture/device_gps_reading.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace sigilmark::capture {
namespace {

struct Case {
  const char* name;
  // An empty optional means the coordinate was not given, which differs from an empty text; both
  // are refused.
  std::optional<std::string> latitude;
  std::optional<std::string> longitude;
  bool accepted;
};

// Accepted texts have exactly six decimals and ASCII digits, with blanks only at the ends. The
// limits are inclusive: latitude 90.000000 passes and 90.000001 fails.
const Case kCases[] = {
    {"plain pair", "52.520008", "13.404954", true},
    {"blanks around", " 52.520008\t", "\n13.404954 ", true},
    {"no-break space and BOM around",
     "\xc2\xa0"
     "52.520008",
     "13.404954\xef\xbb\xbf", true},
    {"both ends of the ranges", "-90.000000", "180.000000", true},
    {"other ends", "90.000000", "-180.000000", true},
    {"negative zero", "-0.000000", "0.000000", true},
    {"leading zeros", "007.000000", "0.000001", true},
    {"two decimals", "52.52", "13.404954", false},
    {"seven decimals", "52.5200080", "13.404954", false},
    {"plus sign", "+52.520008", "13.404954", false},
    {"exponent", "5.252000e1", "13.404954", false},
    {"no integer digits", ".520008", "13.404954", false},
    {"comma", "52,520008", "13.404954", false},
    {"inner blank", "52. 520008", "13.404954", false},
    {"non-ASCII digit",
     "\xd9\xa5"
     "2.520008",
     "13.404954", false},
    {"latitude just over", "90.000001", "13.404954", false},
    {"longitude just under", "52.520008", "-180.000001", false},
    {"huge integer part", "99999999999999999999999999.000000", "1.000000", false},
    {"missing longitude", "52.520008", std::nullopt, false},
    {"missing latitude", std::nullopt, "13.404954", false},
    {"empty texts", "", "", false},
};

TEST(DeviceGpsReadingTest, AcceptsOnlyWellFormedPairsInRange) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto reading = DeviceGpsReading::tryParse(c.latitude, c.longitude);
    EXPECT_EQ(reading.has_value(), c.accepted);
  }
}

TEST(DeviceGpsReadingTest, KeepsTheTrimmedTextsNotTheParsedNumbers) {
  // Both texts would change if they were rebuilt from numbers: 007.100000 would lose its zeros,
  // and -0.000000 could lose its sign.
  const auto reading = DeviceGpsReading::tryParse(" 007.100000 ", "-0.000000");
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->latitude, "007.100000");
  EXPECT_EQ(reading->longitude, "-0.000000");
}

}  // namespace
}  // namespace sigilmark::capture
