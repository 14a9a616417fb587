#pragma once

#include "talvo_native_tools/native/keyboard_listener_backend.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

typedef struct _XDisplay Display;

namespace talvo::native_tools {

// XInput2 raw key events of the root window on a connection of its own: the keys of whatever window
// has the focus, without grabbing them. X keysyms are turned into Windows virtual-key codes.
class X11KeyboardListener : public KeyboardListenerBackend {
public:
    ~X11KeyboardListener() override;
    std::string start(Sink sink) override;
    void setKeyCodes(std::set<int> codes) override;
    void stop() override;

    // The Windows virtual-key code of an X keysym; -1 for keys Talvo does not listen for.
    static int windowsKeyCodeFromKeysym(unsigned long keysym);

private:
    void run();
    void loadKeymap();
    void loadSyntheticDevices();
    void onRawKey(int sourceId, int keycode, bool down);

    Display* m_display = nullptr;
    int m_opcode = 0;
    int m_wake[2] = { -1, -1 };
    std::thread m_thread;
    Sink m_sink;
    std::mutex m_codesMutex;
    std::set<int> m_codes;
    std::array<int, 256> m_keyCodeOf {}; // X keycode → virtual-key code
    std::map<int, std::array<bool, 256>> m_down; // per source device
    std::set<int> m_synthetic; // the XTEST slave devices
};

} // namespace talvo::native_tools
