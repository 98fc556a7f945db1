// Finds the entry function of one of the program's own plug-in libraries
// (crypto, report drawing), which are opened on first use so that a start
// does not load what they link.
//
// A program that links the library itself (the tests) has the entry already
// and it is taken from there. Otherwise the library is opened at its fixed
// place relative to the running program's folder, never through an
// environment path, and kept open for the life of the process; its symbols
// stay its own.
#pragma once

#include <string>
#include <string_view>

namespace sigilmark {

struct PluginEntry {
  void* entry = nullptr;  // the entry function, or null
  bool linked = false;    // found in the program itself
  std::string path;       // the library opened, when not linked
  std::string error;      // why the library could not be opened
};

PluginEntry findPluginEntry(std::string_view relativePath, const char* entryName);

}  // namespace sigilmark
