/* The registration functions of the nine native plug-in libraries.
 *
 * Each plug-in library exports exactly one of these. The runner calls each
 * with the registrar the engine keeps under the plug-in's fixed name (see
 * native_plugins.cpp); the plug-in registers its channels with it. */
#ifndef SIGILMARK_HOST_WIN32_PLUGIN_API_H_
#define SIGILMARK_HOST_WIN32_PLUGIN_API_H_

#include "host/win32/engine_api.h"

#ifdef SIGILMARK_PLUGIN_IMPLEMENTATION
#define SIGILMARK_PLUGIN_API __declspec(dllexport)
#else
#define SIGILMARK_PLUGIN_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

SIGILMARK_PLUGIN_API void SigilmarkAppLinksPluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkFileDialogsPluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkSecureStoragePluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkGeolocationPluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkPrintingPluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkSharingPluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkSqliteLibrariesPluginRegister(
    SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkUrlLauncherPluginRegister(SigilmarkPluginRegistrar* registrar);
SIGILMARK_PLUGIN_API void SigilmarkVideoPlayerPluginRegister(SigilmarkPluginRegistrar* registrar);

#ifdef __cplusplus
}
#endif

#endif /* SIGILMARK_HOST_WIN32_PLUGIN_API_H_ */
