/*
 * Resolves an entry symbol in two steps: first among the symbols already loaded into the process,
 * then in a library opened by its full path under the executable's folder.
 */
#include "core/plugin_library.h"

#include <dlfcn.h>

#include "core/program_folder.h"

namespace sigilmark {

PluginEntry findPluginEntry(std::string_view relativePath, const char* entryName) {
  if (void* linked = ::dlsym(RTLD_DEFAULT, entryName)) {
    return {linked, true, {}, {}};
  }
  const std::string folder = programFolder();
  if (folder.empty()) {
    return {nullptr, false, {}, "the running program's folder is unknown"};
  }
  std::string path = folder + "/" + std::string(relativePath);
  void* const library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    std::string error = reason != nullptr ? reason : path + " could not be opened";
    return {nullptr, false, std::move(path), std::move(error)};
  }
  // A library that opens but lacks the symbol gives a null entry with an empty error, so test
  // entry, not error.
  return {::dlsym(library, entryName), false, std::move(path), {}};
}

}  // namespace sigilmark
