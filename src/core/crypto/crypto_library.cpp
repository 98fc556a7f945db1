#include "core/crypto/crypto_library.h"

#include <dlfcn.h>

#include "core/program_folder.h"

namespace sigilmark::crypto {
namespace {

using Entry = const CryptoLibraryApi* (*)();

struct Loaded {
  const CryptoLibraryApi* api = nullptr;
  std::string error;  // why there is none
};

Loaded open() {
  const std::string folder = sigilmark::programFolder();
  if (folder.empty()) {
    return {nullptr, "the running program's folder is unknown"};
  }
  const std::string path = folder + "/" SIGILMARK_CRYPTO_LIBRARY;
  // Kept open for the life of the process; its symbols stay its own.
  void* const library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return {nullptr, reason != nullptr ? reason : path + " could not be opened"};
  }
  const auto entry = reinterpret_cast<Entry>(::dlsym(library, "sigilmark_crypto_library_api"));
  return {entry != nullptr ? entry() : nullptr, path + " is not this program's crypto library"};
}

Loaded load() {
  Loaded loaded;
  // A program linked with the library (the tests) has the entry already.
  if (void* linked = ::dlsym(RTLD_DEFAULT, "sigilmark_crypto_library_api")) {
    loaded = {reinterpret_cast<Entry>(linked)(), "the linked crypto library is not this program's"};
  } else {
    loaded = open();
  }
  if (loaded.api == nullptr || loaded.api->abiVersion != kCryptoLibraryAbiVersion) {
    return {nullptr, "The crypto library could not be loaded (" + loaded.error + ")."};
  }
  // No operation is done by a backend that fails its known answers.
  std::string failure;
  if (!loaded.api->selfCheck(failure)) {
    return {nullptr, failure.empty() ? std::string("The crypto self-check failed.") : failure};
  }
  return {loaded.api, {}};
}

}  // namespace

const CryptoLibraryApi& cryptoLibrary() {
  static const Loaded library = load();
  if (library.api == nullptr) {
    throw CryptoUnavailableError(library.error);
  }
  return *library.api;
}

}  // namespace sigilmark::crypto
