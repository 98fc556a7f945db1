// Runs a program as a child process with its standard streams in files, for
// tests that drive the built command-line tools.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sigilmark::testing {

struct ProgramResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args`, the current environment with `environment`
// applied on top (a value replaces the variable), and `input` on standard
// input. Waits for the child. Throws std::runtime_error when it cannot start.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = {});

}  // namespace sigilmark::testing
