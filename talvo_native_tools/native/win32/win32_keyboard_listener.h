#pragma once

#include "talvo_native_tools/native/keyboard_listener_backend.h"

#include <array>
#include <mutex>
#include <thread>

namespace talvo::native_tools {

// A low-level keyboard hook on a thread of its own with a message loop: the virtual-key codes of every
// key typed into any window. The hook passes every key on.
class Win32KeyboardListener : public KeyboardListenerBackend {
public:
    ~Win32KeyboardListener() override;
    std::string start(Sink sink) override;
    void setKeyCodes(std::set<int> codes) override;
    void stop() override;

    // Called by the hook procedure for each key message except Talvo's own injected ones.
    void onKey(unsigned vkCode, bool down, bool synthetic);

private:
    void run();

    Sink m_sink;
    std::thread m_thread;
    unsigned long m_threadId = 0;
    std::mutex m_codesMutex;
    std::set<int> m_codes;
    std::array<bool, 256> m_down {};
};

} // namespace talvo::native_tools
