/*
 * Loads the crypto library once and hands out its function table. The entry point is found, its
 * ABI version compared and its self-check run, in that order, before a caller gets the table.
 */
#include "core/crypto/crypto_library.h"

#include "core/plugin_library.h"

namespace sigilmark::crypto {
namespace {

using Entry = const CryptoLibraryApi* (*)();

struct Loaded {
  const CryptoLibraryApi* api = nullptr;
  std::string error;  // why there is none
};

Loaded load() {
  const PluginEntry found =
      findPluginEntry(SIGILMARK_CRYPTO_LIBRARY, "sigilmark_crypto_library_api");
  const CryptoLibraryApi* api =
      found.entry != nullptr ? reinterpret_cast<Entry>(found.entry)() : nullptr;
  Loaded loaded;
  // The error text is filled in even when api is set; it is used only if the check below rejects
  // the table.
  if (found.linked) {
    loaded = {api, "the linked crypto library is not this program's"};
  } else if (!found.error.empty()) {
    loaded = {nullptr, found.error};
  } else {
    loaded = {api, found.path + " is not this program's crypto library"};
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
  // load() returns failures as a value, so the static is still initialised and later calls throw
  // the same reason without loading again.
  static const Loaded library = load();
  if (library.api == nullptr) {
    throw CryptoUnavailableError(library.error);
  }
  return *library.api;
}

}  // namespace sigilmark::crypto
