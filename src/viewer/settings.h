// The application's settings: where the date-stamp lookup asks, and how.
//
// The viewer reads no configuration file. Defaults are compiled in; the
// environment variable SIGILMARK_POLYGON_RPC (comma-separated URLs) and the
// verifier's --endpoint options replace the endpoint list.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sigilmark::viewer {

// The compiled-in Polygon mainnet JSON-RPC endpoints.
std::vector<std::string> defaultPolygonEndpoints();

// A plain `Settings{}` holds the compiled-in defaults.
struct Settings {
  // Polygon mainnet JSON-RPC endpoints, asked in order, at most two.
  std::vector<std::string> polygonEndpoints = defaultPolygonEndpoints();
  // A PEM file of extra trusted certificate authorities (tests use their own).
  std::optional<std::string> caFile;
  // Overall time allowed for one request.
  std::chrono::milliseconds requestTimeout{12000};

  // The compiled-in defaults: the same as `Settings{}`.
  static Settings defaults();
  // The defaults, with SIGILMARK_POLYGON_RPC applied when it is set and non-empty.
  static Settings fromEnvironment();
};

// Splits a comma-separated endpoint list, trimming blanks and dropping empty entries.
std::vector<std::string> parseEndpointList(const std::string& commaSeparated);

}  // namespace sigilmark::viewer
