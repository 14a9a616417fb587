/*
 * Gives the host a C entry point that resolves its registrar handle and registers the plug-in with
 * the platform's backend.
 */
#include "typeinto_plugin/typeinto_plugin_c_api.h"

#include "typeinto_plugin/typeinto_plugin.h"

void TypeintoPluginCApiRegisterWithRegistrar(TalvoPluginRegistrarRef registrar)
{
    using namespace talvo;
    desktop_autopaste::TypeintoPlugin::RegisterWithRegistrar(
        PluginRegistrarManager::instance().getRegistrar(registrar), desktop_autopaste::createPlatformPasteBackend());
}
