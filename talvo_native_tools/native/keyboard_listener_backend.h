#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace talvo::native_tools {

// The system-wide keyboard listener of one platform. It reports presses and releases as Windows
// virtual-key codes from a thread of its own; it never takes keys away from the focused application.
class KeyboardListenerBackend {
public:
    // Called on the listener's thread; a key held down reports one press, however long it repeats.
    // `synthetic`: a program injected the key (XTest, SendInput) rather than a keyboard.
    using Sink = std::function<void(int keyCode, bool down, bool synthetic)>;

    virtual ~KeyboardListenerBackend() = default;
    // Starts listening; returns an empty text, or why the system offers no global key listening.
    virtual std::string start(Sink sink) = 0;
    // Only these codes are reported from now on (none: nothing is reported).
    virtual void setKeyCodes(std::set<int> codes) = 0;
    // Ends the thread; nothing is reported afterwards.
    virtual void stop() = 0;
};

std::unique_ptr<KeyboardListenerBackend> createPlatformKeyboardListener();

} // namespace talvo::native_tools
