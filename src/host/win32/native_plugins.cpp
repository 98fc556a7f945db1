/*
 * Supplies the fixed table that pairs each registrar name with its plug-in's registration
 * function.
 */
#include "host/win32/native_plugins.h"

#include "host/win32/plugin_api.h"

namespace sigilmark::host {
namespace {

// The array order is the registration order, and the names are the keys under which the engine
// keeps the registrars.
constexpr NativePlugin kNativePlugins[] = {
    {"app_links", &SigilmarkAppLinksPluginRegister},
    {"file_dialogs", &SigilmarkFileDialogsPluginRegister},
    {"secure_storage", &SigilmarkSecureStoragePluginRegister},
    {"geolocation", &SigilmarkGeolocationPluginRegister},
    {"printing", &SigilmarkPrintingPluginRegister},
    {"sharing", &SigilmarkSharingPluginRegister},
    {"sqlite_libraries", &SigilmarkSqliteLibrariesPluginRegister},
    {"url_launcher", &SigilmarkUrlLauncherPluginRegister},
    {"video_player", &SigilmarkVideoPlayerPluginRegister},
};

}  // namespace

// The span views an array with static storage, so callers may keep it.
std::span<const NativePlugin> NativePlugins() {
  return kNativePlugins;
}

}  // namespace sigilmark::host
