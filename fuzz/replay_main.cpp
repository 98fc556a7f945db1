// Replays fuzzing inputs through a harness without libFuzzer, so every
// harness runs on its seeds (and on past findings) in the normal gcc build.
// Arguments are files or folders; folders are read recursively.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replayFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "replay: cannot read " << path << "\n";
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Copy into an exactly sized heap block so ASan catches reads past the end.
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  auto owned = std::make_unique<std::uint8_t[]>(input.size());
  std::copy(input.begin(), input.end(), owned.get());
  LLVMFuzzerTestOneInput(owned.get(), input.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path root(argv[i]);
    if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
          failures += replayFile(entry.path());
          ++replayed;
        }
      }
    } else if (std::filesystem::exists(root)) {
      failures += replayFile(root);
      ++replayed;
    } else {
      std::cerr << "replay: no such seed path " << root << "\n";
      return 1;
    }
  }
  if (replayed == 0) {
    std::cerr << "replay: no seeds found\n";
    return 1;
  }
  std::cout << "replayed " << replayed << " inputs\n";
  return failures == 0 ? 0 : 1;
}
