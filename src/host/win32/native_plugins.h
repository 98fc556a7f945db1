// The nine native plug-ins, in the order the runner registers them.
#pragma once

#include <span>

#include "host/win32/engine_library.h"

namespace sigilmark::host {

// App links, file dialogs, secure storage, geolocation, printing, sharing,
// SQLite libraries, URL launching, video playback; each with the registrar
// name it is registered under.
std::span<const NativePlugin> NativePlugins();

}  // namespace sigilmark::host
