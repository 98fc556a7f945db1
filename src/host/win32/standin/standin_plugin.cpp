// A stand-in native plug-in: one source, built once per plug-in library with
// the exported function and the library's name given by the build. It only
// records that it was registered.
#include "host/win32/plugin_api.h"
#include "host/win32/standin/standin_registrar.h"

extern "C" SIGILMARK_PLUGIN_API void SIGILMARK_STANDIN_PLUGIN_FUNCTION(
    SigilmarkPluginRegistrar* registrar) {
  SigilmarkStandInRecordRegistration(registrar, SIGILMARK_STANDIN_PLUGIN_LIBRARY);
}
