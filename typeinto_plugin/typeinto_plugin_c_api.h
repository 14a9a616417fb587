#pragma once

#include "plugin_client/plugin_registrar_c_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers the paste plug-in on the channel "desktop_autopaste" of the host behind the handle.
TALVO_PLUGIN_EXPORT void TypeintoPluginCApiRegisterWithRegistrar(TalvoPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
