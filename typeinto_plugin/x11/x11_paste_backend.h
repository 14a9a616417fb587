#pragma once

#include "paste_backend.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace talvo::desktop_autopaste {

class X11ClipboardOwner;

// Typing through XTest (any Unicode: characters missing from the keymap go to spare keycodes for the
// duration of the call) and clipboard paste through an own selection owner plus Ctrl+V.
class X11PasteBackend : public PasteBackend {
public:
    X11PasteBackend();
    ~X11PasteBackend() override;

    bool typeText(const std::string& utf8) override;
    bool pasteViaClipboard(const std::string& utf8) override;

    // Fixed waits of the clipboard paste: before Ctrl+V, and before the previous text comes back.
    static constexpr std::chrono::milliseconds kBeforePaste { 50 };
    static constexpr std::chrono::milliseconds kBeforeRestore { 250 };
    // A target that has not fetched the text by then gets this much longer before the restore.
    static constexpr std::chrono::milliseconds kSlowTargetAllowance { 1000 };
    // Borrowed keycodes keep their characters until typing has been quiet this long, so a slow target
    // never reads a key against the restored keymap.
    static constexpr std::chrono::milliseconds kKeymapQuiet { 2000 };

private:
    X11ClipboardOwner* owner();
    void restoreKeymapWhenQuiet();

    std::unique_ptr<X11ClipboardOwner> m_owner;

    std::mutex m_keymapMutex;
    std::condition_variable m_keymapChanged;
    std::map<unsigned char, unsigned long> m_borrowed; // keycode -> the keysym it was lent
    std::chrono::steady_clock::time_point m_restoreAt;
    bool m_stopping = false;
    std::thread m_restorer;
};

} // namespace talvo::desktop_autopaste
