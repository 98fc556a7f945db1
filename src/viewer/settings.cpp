/*
 * Builds the viewer's settings, with the environment able to replace the built-in endpoint list as
 * a whole, never to extend it.
 */
#include "viewer/settings.h"

#include <cstdlib>

#include "core/text.h"

namespace sigilmark::viewer {

std::vector<std::string> defaultPolygonEndpoints() {
  return {"https://polygon-rpc.com", "https://polygon-bor-rpc.publicnode.com"};
}

Settings Settings::defaults() {
  return Settings{};
}

Settings Settings::fromEnvironment() {
  Settings settings = defaults();
  if (const char* value = std::getenv("SIGILMARK_POLYGON_RPC"); value != nullptr) {
    auto endpoints = parseEndpointList(value);
    // A value such as " , " parses to no entries, so the defaults stay.
    if (!endpoints.empty()) {
      settings.polygonEndpoints = std::move(endpoints);
    }
  }
  return settings;
}

std::vector<std::string> parseEndpointList(const std::string& commaSeparated) {
  std::vector<std::string> endpoints;
  std::size_t start = 0;
  // For "a,b" the pieces start at 0 and 2; the last sets end to 3, the size, so start becomes 4
  // and the loop ends.
  while (start <= commaSeparated.size()) {
    std::size_t end = commaSeparated.find(',', start);
    if (end == std::string::npos) {
      end = commaSeparated.size();
    }
    std::string entry = text::trim(std::string_view(commaSeparated).substr(start, end - start));
    if (!entry.empty()) {
      endpoints.push_back(std::move(entry));
    }
    start = end + 1;
  }
  return endpoints;
}

}  // namespace sigilmark::viewer
