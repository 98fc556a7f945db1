#include "ui/player_backend.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QLibrary>
#include <QtDebug>
#include <atomic>

namespace sigilmark::ui {

namespace {

using Entry = PlayerBackend* (*)();

std::atomic<PlayerBackend*> gLoaded = nullptr;

PlayerBackend* load() {
  // A program linked with the library (the tests) has the entry already.
  if (void* linked = dlsym(RTLD_DEFAULT, "sigilmark_player_backend")) {
    return reinterpret_cast<Entry>(linked)();
  }
  // The viewer opens it from its fixed place beside the executable
  // (SIGILMARK_PLAYER_LIBRARY is relative to the executable's folder: the
  // same in the build tree and where it is installed), never from a path
  // found in the environment.
  QLibrary library(QCoreApplication::applicationDirPath() +
                   QStringLiteral("/" SIGILMARK_PLAYER_LIBRARY));
  if (!library.load()) {
    qWarning("The media player library could not be opened: %s", qPrintable(library.errorString()));
    return nullptr;
  }
  const auto entry = reinterpret_cast<Entry>(library.resolve("sigilmark_player_backend"));
  if (entry == nullptr) {
    qWarning("The media player library has no entry: %s", qPrintable(library.errorString()));
    return nullptr;
  }
  // The library stays loaded for the rest of the process.
  return entry();
}

}  // namespace

PlayerBackend* playerBackend() {
  static PlayerBackend* const backend = [] {
    PlayerBackend* loaded = load();
    gLoaded = loaded;
    return loaded;
  }();
  return backend;
}

PlayerBackend* playerBackendIfLoaded() {
  return gLoaded.load();
}

PlayerBackend* loadPlayerBackendWarm() {
  PlayerBackend* backend = playerBackend();
  if (backend != nullptr) {
    backend->warmUp();
  }
  return backend;
}

}  // namespace sigilmark::ui
