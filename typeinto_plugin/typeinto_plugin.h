#pragma once

#include "plugin_client/method_channel.h"
#include "typeinto_plugin/paste_backend.h"
#include "plugin_client/contracts/paste_channel.h"
#include "plugin_client/plugin_registrar.h"

#include <memory>

namespace talvo::desktop_autopaste {

// Answers the paste channel: checks the arguments and hands the text to the platform backend.
class TypeintoPlugin : public Plugin {
public:
    // Creates the channel on the registrar's messenger and hands the plug-in to the registrar.
    static void RegisterWithRegistrar(PluginRegistrar* registrar, std::unique_ptr<PasteBackend> backend);

    explicit TypeintoPlugin(std::unique_ptr<PasteBackend> backend);
    void OnMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result);

private:
    std::unique_ptr<PasteBackend> m_backend;
};

// The backend of the platform this library is built for.
std::unique_ptr<PasteBackend> createPlatformPasteBackend();

} // namespace talvo::desktop_autopaste
