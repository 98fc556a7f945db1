/*
 * Takes the executable's path from /proc/self/exe and cuts it at the last slash.
 */
#include "core/program_folder.h"

#include <unistd.h>

#include <climits>

namespace sigilmark {

std::string programFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) {
    return {};
  }
  // readlink writes no terminator, so the string takes its length from the result.
  const std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace sigilmark
