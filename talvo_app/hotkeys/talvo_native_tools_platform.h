#pragma once

#include "app_channels.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <vector>

namespace talvo {

// The application side of the native tools component: the keyboard listener's channels. Replaceable
// (a recording fake in tests); the real one talks over the window host's channels.
class TalvoNativeToolsPlatform {
public:
    virtual ~TalvoNativeToolsPlatform() = default;

    // Stops every earlier listen on the native side.
    virtual QCoro::Task<void> clearHotkeyListeners() = 0;
    // Listens for presses and releases of `keyCodes`; events arrive as the channel's raw maps.
    virtual std::unique_ptr<EventSubscription> listenHotkeys(std::vector<int> keyCodes, EventHandlers handlers) = 0;

    // The process-wide instance; until one is installed, a MethodChannelTalvoNativeTools without
    // channels, whose calls fail with "No handler".
    static std::shared_ptr<TalvoNativeToolsPlatform> instance();
    static void setInstance(std::shared_ptr<TalvoNativeToolsPlatform> platform);
};

// Owns the channels of the native tools component on the window host.
class MethodChannelTalvoNativeTools : public TalvoNativeToolsPlatform {
public:
    static constexpr const char* kKeyboardMethodChannel = "talvo_native_tools/keyboard_listener_method";
    static constexpr const char* kKeyboardEventChannel = "talvo_native_tools/keyboard_listener_event";

    explicit MethodChannelTalvoNativeTools(AppChannels* channels);

    QCoro::Task<void> clearHotkeyListeners() override;
    std::unique_ptr<EventSubscription> listenHotkeys(std::vector<int> keyCodes, EventHandlers handlers) override;

private:
    AppChannels* m_channels;
};

} // namespace talvo
