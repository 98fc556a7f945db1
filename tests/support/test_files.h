// Reading back what a test wrote or what the code under test left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sigilmark::testing {

// The whole content of `path`; empty when it cannot be read.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

// The whole content of `path` as text; empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// Writes `text` to `path`, replacing any file there.
void writeText(const std::filesystem::path& path, const std::string& text);

// The names of the entries directly in `dir`, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& dir);

// Every entry below `folder`, as paths relative to it, with the byte count
// of each regular file ("name (N bytes)"), sorted.
std::vector<std::string> entriesBelow(const std::filesystem::path& folder);

// The JSON document in `path`; throws std::runtime_error when it cannot be read.
nlohmann::json readJsonFile(const std::filesystem::path& path);

}  // namespace sigilmark::testing
