/* What the stand-in engine offers its stand-in plug-ins besides the runner's
 * interface: a way to record that a plug-in registered, and with which
 * registrar, so tests can check the order and the names. */
#ifndef SIGILMARK_HOST_WIN32_STANDIN_STANDIN_REGISTRAR_H_
#define SIGILMARK_HOST_WIN32_STANDIN_STANDIN_REGISTRAR_H_

#include "host/win32/engine_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends "registered <registrar name> by <pluginLibrary>" to the record. */
SIGILMARK_ENGINE_API void SigilmarkStandInRecordRegistration(SigilmarkPluginRegistrar* registrar,
                                                             const char* pluginLibrary);

#ifdef __cplusplus
}
#endif

#endif /* SIGILMARK_HOST_WIN32_STANDIN_STANDIN_REGISTRAR_H_ */
