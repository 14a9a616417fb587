#pragma once

#include <chrono>

namespace talvo {

// Tells the hotkey logic when synthetic key events (XTest on X11) are Talvo's own: from just before a
// paste or typing call until a short tail after it returns, because the keyboard listener delivers the
// events of the injected keys a little later than the call that sent them. Synthetic keys outside that
// window (xdotool, remote desktop, accessibility tools) still count as the user's.
// UI thread only. begin()/end() nest.
class OwnSyntheticInput {
public:
    static constexpr std::chrono::milliseconds kTail{300};

    static OwnSyntheticInput& instance();

    void begin();
    void end();
    bool active() const;

private:
    int m_running = 0;
    std::chrono::steady_clock::time_point m_lastEnd{};
};

// Marks one paste or typing call as Talvo's own synthetic input for its whole lifetime.
class OwnSyntheticInputScope {
public:
    OwnSyntheticInputScope() { OwnSyntheticInput::instance().begin(); }
    ~OwnSyntheticInputScope() { OwnSyntheticInput::instance().end(); }
    OwnSyntheticInputScope(const OwnSyntheticInputScope&) = delete;
    OwnSyntheticInputScope& operator=(const OwnSyntheticInputScope&) = delete;
};

} // namespace talvo
