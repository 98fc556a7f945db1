/*
 * Starts a child with posix_spawn, its three standard streams redirected to files in a temporary
 * directory, then waits for it and collects its exit code and output. The argument and environment
 * strings are completed first, and the pointer arrays the call needs are built over them
 * afterwards. The directory lasts until the function returns, so both outputs are read before it
 * goes.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

namespace sigilmark::testing {

namespace {

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment,
                         const std::string& input) {
  // The streams go through files, so a chatty child can never block on a full pipe.
  const TempDir streams("sigilmark_run_");
  const auto inPath = streams / "stdin";
  const auto outPath = streams / "stdout";
  const auto errPath = streams / "stderr";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child opens it.
  std::ofstream(inPath, std::ios::binary) << input;

  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Leaves out inherited variables the caller sets, so none appears twice: with PATH in
    // `environment`, the inherited "PATH=/bin" is skipped and only the caller's value is added.
    if (environment.find(name) == environment.end()) {
      envText.push_back(text);
    }
  }
  for (const auto& [name, value] : environment) {
    envText.push_back(name + "=" + value);
  }

  std::vector<std::string> argText{program.string()};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `argText`, which must not change until the spawn is done.
  for (std::string& arg : argText) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : envText) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t child = 0;
  // posix_spawn returns the error number itself, and takes the program as a path without searching
  // PATH.
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + program.string());
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only then is it repeated.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  ProgramResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  return result;
}

}  // namespace sigilmark::testing
