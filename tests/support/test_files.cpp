/*
 * Small helpers that read and write whole files and list directories for comparison in tests. The
 * plain readers give empty content for a file that cannot be opened, while the JSON reader throws.
 */
#include "support/test_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace sigilmark::testing {

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  // In blocks: a byte at a time takes minutes for media of a hundred MiB
  // under the sanitizers.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> block(1024 * 1024);
  // The last, shorter block makes the read fail but still counts: a file of 1.5 MiB gives 1048576
  // bytes, then 524288, and the next read gives 0 and ends the loop.
  while (
      in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size())) ||
      in.gcount() > 0) {
    bytes.insert(bytes.end(), block.begin(), block.begin() + in.gcount());
  }
  return bytes;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> entriesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string line = std::filesystem::relative(entry.path(), folder).string();
    // This follows symbolic links, so a link to a regular file also gets a size.
    if (entry.is_regular_file()) {
      line += " (" + std::to_string(entry.file_size()) + " bytes)";
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

nlohmann::json readJsonFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Checked here because an unopened file would otherwise show up as a parse error on empty input.
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return nlohmann::json::parse(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
}

}  // namespace sigilmark::testing
