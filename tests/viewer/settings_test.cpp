/*
 * Checks which RPC endpoints a Settings object ends up with: the built-in pair when it is
 * default-made, or the list named in the SIGILMARK_POLYGON_RPC environment variable when that
 * holds at least one non-blank entry.
 */
#include "viewer/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace sigilmark::viewer {
namespace {

const std::vector<std::string> kDefaultEndpoints = {"https://polygon-rpc.com",
                                                    "https://polygon-bor-rpc.publicnode.com"};

TEST(SettingsTest, APlainSettingsHoldsTheDefaultEndpoints) {
  // A window that writes `Settings settings;` must reach Polygon, not nothing.
  const Settings plain;
  EXPECT_EQ(plain.polygonEndpoints, kDefaultEndpoints);
  EXPECT_EQ(Settings{}.polygonEndpoints, kDefaultEndpoints);
  EXPECT_EQ(Settings::defaults().polygonEndpoints, kDefaultEndpoints);
  EXPECT_EQ(plain.requestTimeout, std::chrono::milliseconds(12000));
  EXPECT_FALSE(plain.caFile);
}

TEST(SettingsTest, TheEnvironmentReplacesTheEndpointsOnlyWhenItNamesOne) {
  // A copy, because setenv may invalidate the pointer getenv gave. The variable belongs to the
  // whole process, so the former value is put back at the end.
  std::optional<std::string> old;
  if (const char* value = std::getenv("SIGILMARK_POLYGON_RPC"); value != nullptr) {
    old = value;
  }
  // The second value splits at its commas into three parts; the blank middle one is dropped and
  // the others are trimmed.
  const struct {
    const char* value;
    std::vector<std::string> endpoints;
  } cases[] = {
      {"http://127.0.0.1:8545", {"http://127.0.0.1:8545"}},
      {" http://a.test/ , ,http://b.test/ ", {"http://a.test/", "http://b.test/"}},
      {"", kDefaultEndpoints},
      {" , ", kDefaultEndpoints},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ::setenv("SIGILMARK_POLYGON_RPC", c.value, 1);
    EXPECT_EQ(Settings::fromEnvironment().polygonEndpoints, c.endpoints);
  }
  if (old) {
    ::setenv("SIGILMARK_POLYGON_RPC", old->c_str(), 1);
  } else {
    ::unsetenv("SIGILMARK_POLYGON_RPC");
  }
}

}  // namespace
}  // namespace sigilmark::viewer
