/*
 * Connects the system-wide keyboard listener to the host's method and event channels. A listen
 * request checks the key codes, starts the backend on first use, stores the event sink and then
 * tells the backend which codes to report; key events then travel from the backend's thread
 * through report() into that sink. Cancelling the stream and the clear method both end in
 * clearListeners(), which leaves the backend's thread running for the next listen. The sink is
 * shared between threads and guarded by m_sinkMutex.
 */
#include "talvo_native_tools/native/keyboard_listener_plugin.h"

#include <cstdio>

namespace talvo::native_tools {

void KeyboardListenerPlugin::registerWithRegistrar(
    PluginRegistrar* registrar, std::unique_ptr<KeyboardListenerBackend> backend)
{
    registrar->addPlugin(std::make_unique<KeyboardListenerPlugin>(registrar->messenger(), std::move(backend)));
}

KeyboardListenerPlugin::KeyboardListenerPlugin(
    BinaryMessenger* messenger, std::unique_ptr<KeyboardListenerBackend> backend)
    : m_backend(std::move(backend))
{
    MethodChannel(messenger, kKeyboardMethodChannel).setMethodCallHandler([this](const MethodCall& call, auto result) {
        if (call.method == kClearHotkeyListenersMethod) {
            clearListeners();
            result->success();
        } else {
            result->notImplemented();
        }
    });
    EventChannel(messenger, kKeyboardEventChannel)
        .setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [this](const EncodableValue& arguments, std::unique_ptr<EventSink> events) {
                return onListen(arguments, std::move(events));
            },
            [this](const EncodableValue&) { return onCancel(); }));
}

KeyboardListenerPlugin::~KeyboardListenerPlugin()
{
    // Stopped here explicitly because m_sink and m_sinkMutex are declared after m_backend and so
    // are destroyed before it; a key event arriving in between would use dead members. This also
    // runs when nobody ever listened, so a backend has to accept stop() without start().
    if (m_backend)
        m_backend->stop();
}

std::unique_ptr<StreamHandlerError> KeyboardListenerPlugin::onListen(
    const EncodableValue& arguments, std::unique_ptr<EventSink> events)
{
    // A set, so duplicates collapse: [65, 65, 66] becomes {65, 66}. An empty list is valid and
    // reports nothing.
    std::set<int> codes;
    const auto* map = arguments.getIf<EncodableMap>();
    const EncodableList* list = nullptr;
    if (map) {
        auto it = map->find(EncodableValue(kKeyCodesArgument));
        if (it != map->end())
            list = it->second.getIf<EncodableList>();
    }
    if (!list)
        return std::make_unique<StreamHandlerError>(
            StreamHandlerError { "BAD_ARGS", "Expected {\"keyCodes\": list of integers}", {} });
    // All codes are checked before anything changes, so a bad request leaves the current sink and
    // codes as they were.
    for (const auto& value : *list) {
        const auto code = value.integer();
        if (!code)
            return std::make_unique<StreamHandlerError>(
                StreamHandlerError { "BAD_ARGS", "Key codes must be integers", {} });
        codes.insert(static_cast<int>(*code));
    }
    // Started at most once in the plugin's lifetime. A failure is kept in m_unavailable and
    // answers every later listen too, without another attempt.
    if (!m_started) {
        m_started = true;
        m_unavailable
            = m_backend->start([this](int keyCode, bool down, bool synthetic) { report(keyCode, down, synthetic); });
        if (!m_unavailable.empty()) {
            std::printf("Global hotkeys not available: %s\n", m_unavailable.c_str());
            std::fflush(stdout);
        }
    }
    if (!m_unavailable.empty())
        return std::make_unique<StreamHandlerError>(StreamHandlerError { kKeyboardUnavailableCode, m_unavailable, {} });
    {
        // The sink goes in before the codes are set, so that the first matching key already finds
        // somewhere to go.
        std::lock_guard lock(m_sinkMutex);
        m_sink = std::move(events);
    }
    m_backend->setKeyCodes(std::move(codes));
    return nullptr;
}

std::unique_ptr<StreamHandlerError> KeyboardListenerPlugin::onCancel()
{
    clearListeners();
    return nullptr;
}

void KeyboardListenerPlugin::clearListeners()
{
    // A backend that never started, or failed to, is not given any codes.
    if (m_started && m_unavailable.empty())
        m_backend->setKeyCodes({});
    // Waits for a report() in progress, so once this returns the old sink is no longer used. A key
    // event still on its way finds no sink and is dropped.
    std::lock_guard lock(m_sinkMutex);
    m_sink.reset();
}

void KeyboardListenerPlugin::report(int keyCode, bool down, bool synthetic)
{
    // Runs on the backend's thread. The lock is held through success() so that the platform thread
    // cannot destroy or replace the sink in the middle of an event.
    std::lock_guard lock(m_sinkMutex);
    if (!m_sink)
        return;
    m_sink->success(EncodableMap {
        { EncodableValue(kKeyStatusKey), EncodableValue(down ? kKeyDownStatus : kKeyUpStatus) },
        { EncodableValue(kKeyCodeKey), EncodableValue(static_cast<int32_t>(keyCode)) },
        { EncodableValue(kKeySyntheticKey), EncodableValue(synthetic) },
    });
}

} // namespace talvo::native_tools

void TalvoNativeToolsPluginRegisterWithRegistrar(TalvoPluginRegistrarRef registrar)
{
    using namespace talvo;
    native_tools::KeyboardListenerPlugin::registerWithRegistrar(
        PluginRegistrarManager::instance().getRegistrar(registrar), native_tools::createPlatformKeyboardListener());
}
