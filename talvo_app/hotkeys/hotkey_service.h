#pragma once

#include "plugin_host/app_channels.h"
#include "pemra_utils/error.h"
#include "talvo_native_tools/channels/keyboard_listener_channels.h"
#include "talvo_db/logical_key.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace talvo {

enum class KeyCodeEventType { down, up };

// One press or release the native listener reported, as a Windows virtual-key code.
struct KeyCodeEvent {
    int keyCode = 0;
    KeyCodeEventType type = KeyCodeEventType::down;
    // Injected by a program (XTest, SendInput) rather than typed; Talvo's own paste is such a program.
    bool synthetic = false;
    bool operator==(const KeyCodeEvent&) const = default;
    QString toString() const;
};

// The native side has no global key listening here (a Wayland session without X11).
inline constexpr const char* kHotkeysUnavailableCode = native_tools::kKeyboardUnavailableCode;

struct KeyCodeEventHandlers {
    std::function<void(const KeyCodeEvent&)> onEvent;
    // Channel failures (ChannelError) and events that do not read as key events.
    std::function<void(const Error&)> onError;
};

// The keyboard-listener side of the native tools.
class HotkeyService {
public:
    // Prints "Listening for hotkeys: " + the list, then listens for the codes' presses and releases.
    std::unique_ptr<EventSubscription> listen(std::vector<int> keyCodes, KeyCodeEventHandlers handlers);
    // Asks the native side to stop every earlier listen; started without waiting.
    void clearAll();

    // Reads one event map {"status": "down"|"up", "keyCode": integer, optional "synthetic": bool};
    // throws Error otherwise.
    static KeyCodeEvent readEvent(const EncodableValue& event);
};

class UsbHidService;

// The native tools' services, created on first use.
struct TalvoNativeTools {
    static std::shared_ptr<HotkeyService> hotkeys();
    static std::shared_ptr<UsbHidService> usbHid();
};

} // namespace talvo
