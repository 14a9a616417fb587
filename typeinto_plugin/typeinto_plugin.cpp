/*
 * Connects the paste method channel to a platform backend. Registration wraps the backend in a
 * plug-in, installs a handler that forwards to it and passes ownership to the registrar. Each call
 * is then checked for its method, its argument map and its text, in that order, and the backend
 * runs only when all three fit.
 */
#include "typeinto_plugin/typeinto_plugin.h"

namespace talvo::desktop_autopaste {

void TypeintoPlugin::RegisterWithRegistrar(PluginRegistrar* registrar, std::unique_ptr<PasteBackend> backend)
{
    auto plugin = std::make_unique<TypeintoPlugin>(std::move(backend));
    MethodChannel channel(registrar->messenger(), kChannelName);
    // The registrar destroys the plug-in before the host drops the handler, and both happen on the
    // platform thread, so the handler never sees a destroyed plug-in.
    TypeintoPlugin* target = plugin.get();
    // Captures the raw pointer because the unique_ptr is moved into the registrar below and is
    // empty afterwards.
    channel.setMethodCallHandler([target](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        target->OnMethodCall(call, std::move(result));
    });
    registrar->addPlugin(std::move(plugin));
}

TypeintoPlugin::TypeintoPlugin(std::unique_ptr<PasteBackend> backend)
    : m_backend(std::move(backend))
{
}

void TypeintoPlugin::OnMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    const bool typing = call.method == kPasteIntoCursorMethod;
    const bool viaClipboard = call.method == kPasteIntoCursorViaClipboardMethod;
    if (!typing && !viaClipboard) {
        result->notImplemented();
        return;
    }
    const auto* arguments = call.arguments.getIf<EncodableMap>();
    if (!arguments) {
        result->error("BAD_ARGS", "Missing arguments");
        return;
    }
    auto entry = arguments->find(EncodableValue(kTextArgument));
    // A missing entry and one of another type, such as the number 5, both end as null and get the
    // same error.
    const std::string* text = entry == arguments->end() ? nullptr : entry->second.getIf<std::string>();
    if (!text) {
        result->error("BAD_ARGS", "Missing text");
        return;
    }
    // Typing replies with a bool, the clipboard way with the outcome's name, such as "pasted".
    if (typing)
        result->success(m_backend->typeText(*text));
    else
        result->success(pasteOutcomeName(m_backend->pasteViaClipboard(*text)));
}

} // namespace talvo::desktop_autopaste
