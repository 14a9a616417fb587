#pragma once

#include "typeinto_plugin/paste_backend.h"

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
    PasteOutcome pasteViaClipboard(const std::string& utf8) override;

    // The wait between taking the clipboard and the paste keys.
    static constexpr std::chrono::milliseconds kBeforePaste { 50 };
    // How long the focused program may take to fetch the text; the previous clipboard comes back only
    // after it did, and without a fetch the text stays on the clipboard.
    static constexpr std::chrono::milliseconds kTargetFetchLimit { 5000 };
    // After the fetch, requests must have been quiet this long before the previous clipboard comes back.
    static constexpr std::chrono::milliseconds kSettle { 250 };
    // Borrowed keycodes keep their characters until typing has been quiet this long, so a slow target
    // never reads a key against the restored keymap.
    static constexpr std::chrono::milliseconds kKeymapQuiet { 2000 };

private:
    static X11ClipboardOwner* owner(std::unique_ptr<X11ClipboardOwner>& slot, const char* selection);
    void restoreKeymapWhenQuiet();

    std::unique_ptr<X11ClipboardOwner> m_owner, m_primaryOwner;

    std::mutex m_keymapMutex;
    std::condition_variable m_keymapChanged;
    std::map<unsigned char, unsigned long> m_borrowed; // keycode -> the keysym it was lent
    std::chrono::steady_clock::time_point m_restoreAt;
    bool m_stopping = false;
    std::thread m_restorer;
};

} // namespace talvo::desktop_autopaste
