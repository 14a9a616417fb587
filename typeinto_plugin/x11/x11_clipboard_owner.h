#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvo::desktop_autopaste {

// One form of clipboard contents as its owner offered it: the target asked for, the type and format
// of the answer, and its data as Xlib hands property data around (longs for format 32).
struct ClipboardItem {
    Atom target = 0;
    Atom type = 0;
    int format = 8;
    unsigned long count = 0;
    std::string data;
};

// Owns a selection (CLIPBOARD or PRIMARY) on a connection and thread of its own, so the text keeps
// being served (UTF8_STRING, text/plain;charset=utf-8, TEXT, STRING, TARGETS) while the paste waits
// and after it returns, until another program takes the selection. Going away while it owns the
// clipboard, it first hands the contents to a running clipboard manager.
class X11ClipboardOwner {
public:
    explicit X11ClipboardOwner(const char* selection = "CLIPBOARD");
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    bool connected() const { return m_display != nullptr; }
    Window window() const { return m_window; }
    // Takes the clipboard with the text; true once the server names this window the owner.
    bool setText(const std::string& utf8);
    // Takes the clipboard with every form another owner had offered (the restore after a paste).
    bool setContents(std::vector<ClipboardItem> items);
    // The requestor windows of every request for the text (not TARGETS) answered so far, in order.
    std::vector<Window> textRequestors();
    // How long the hand-over to a clipboard manager may take at the end.
    static constexpr std::chrono::milliseconds kHandOverLimit { 3000 };

private:
    void run();
    void takeOwnership(Time time);
    void serve(const XSelectionRequestEvent& request);
    void wake();

    Display* m_display = nullptr;
    Window m_window = 0;
    void startHandOver();

    Atom m_clipboard = 0, m_targets = 0, m_utf8 = 0, m_text = 0, m_timestamp = 0, m_stampProperty = 0;
    Atom m_plainUtf8 = 0, m_manager = 0, m_saveTargets = 0, m_saveProperty = 0;
    bool m_isClipboard = false;
    size_t m_maxBytes = 0;
    int m_wakePipe[2] = { -1, -1 };
    std::thread m_thread;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    struct Contents {
        std::string text;
        std::vector<ClipboardItem> items; // when not empty, served instead of the text
    };
    bool publish(Contents contents);
    std::optional<Contents> m_request; // contents waiting to be published
    uint64_t m_requested = 0, m_answered = 0, m_pendingTicket = 0;
    bool m_lastResult = false;

    std::vector<Window> m_textRequestors;
    enum class HandOver { none, requested, running, done } m_handOver = HandOver::none;

    // owner thread only
    Contents m_served;
    bool m_owning = false;
    Time m_ownedSince = 0;
    Contents m_pending;
    bool m_awaitingTime = false;
};

} // namespace talvo::desktop_autopaste
