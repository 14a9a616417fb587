#pragma once

#include "plugin_client/event_channel.h"
#include "talvo_native_tools/native/keyboard_listener_backend.h"
#include "talvo_native_tools/channels/keyboard_listener_channels.h"
#include "plugin_client/method_channel.h"
#include "plugin_client/plugin_registrar.h"

#include <memory>
#include <mutex>

namespace talvo::native_tools {

// The keyboard half of the native tools (keyboard_listener_channels.h says what it answers).
// Channel calls run on the host's platform thread; key events come from the backend's own thread.
class KeyboardListenerPlugin : public Plugin {
public:
    static void registerWithRegistrar(PluginRegistrar* registrar, std::unique_ptr<KeyboardListenerBackend> backend);

    KeyboardListenerPlugin(BinaryMessenger* messenger, std::unique_ptr<KeyboardListenerBackend> backend);
    ~KeyboardListenerPlugin() override;

private:
    std::unique_ptr<StreamHandlerError> onListen(const EncodableValue& arguments, std::unique_ptr<EventSink> events);
    std::unique_ptr<StreamHandlerError> onCancel();
    void clearListeners();
    void report(int keyCode, bool down, bool synthetic);

    std::unique_ptr<KeyboardListenerBackend> m_backend;
    bool m_started = false;
    std::string m_unavailable;
    std::mutex m_sinkMutex;
    std::unique_ptr<EventSink> m_sink;
};

} // namespace talvo::native_tools

extern "C" {
// The registration function of the component, as a window host calls it.
TALVO_PLUGIN_EXPORT void TalvoNativeToolsPluginRegisterWithRegistrar(TalvoPluginRegistrarRef registrar);
}
