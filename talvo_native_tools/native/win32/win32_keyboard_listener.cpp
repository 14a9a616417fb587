/*
 * Reports presses and releases of chosen keys on Windows, whichever window has the focus. start
 * claims the process-wide g_listener slot and runs a thread that installs the hook and pumps
 * messages; Windows calls hookProcedure on that thread, which hands keys to onKey and so to the
 * sink. setKeyCodes may run on another thread, hence the mutex around the codes. stop ends the
 * loop, joins the thread and frees the slot.
 */
#include "talvo_native_tools/native/win32/win32_keyboard_listener.h"

#include "plugin_client/synthetic_input_tag.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <future>

namespace talvo::native_tools {

namespace {
// One hook per process; the procedure finds its listener here.
std::atomic<Win32KeyboardListener*> g_listener { nullptr };
HHOOK g_hook = nullptr;

LRESULT CALLBACK hookProcedure(int code, WPARAM message, LPARAM data)
{
    if (code == HC_ACTION) {
        if (auto* listener = g_listener.load()) {
            const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
            // Keys pressed while Alt is held arrive as WM_SYSKEYDOWN, so both messages count as a
            // press.
            const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            // Talvo's own paste and typing never count as hotkey presses; other injected keys do.
            if (key->dwExtraInfo != kTalvoSyntheticInputTag)
                listener->onKey(key->vkCode, down, (key->flags & LLKHF_INJECTED) != 0);
        }
    }
    return CallNextHookEx(g_hook, code, message, data);
}
} // namespace

std::unique_ptr<KeyboardListenerBackend> createPlatformKeyboardListener()
{
    return std::make_unique<Win32KeyboardListener>();
}

Win32KeyboardListener::~Win32KeyboardListener()
{
    stop();
}

std::string Win32KeyboardListener::start(Sink sink)
{
    m_sink = std::move(sink);
    Win32KeyboardListener* expected = nullptr;
    if (!g_listener.compare_exchange_strong(expected, this))
        return "another keyboard listener is running in this process";
    // start waits on this promise, so a hook that cannot be installed is reported as its return
    // value.
    std::promise<std::string> ready;
    auto started = ready.get_future();
    m_thread = std::thread([this, &ready] {
        m_threadId = GetCurrentThreadId();
        // The thread needs a message queue before anyone posts WM_QUIT to it.
        MSG message;
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, hookProcedure, GetModuleHandleW(nullptr), 0);
        if (!g_hook) {
            ready.set_value("SetWindowsHookEx failed: " + std::to_string(GetLastError()));
            return;
        }
        ready.set_value({});
        run();
        UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
    });
    std::string failure = started.get();
    if (!failure.empty()) {
        // The thread has already returned, but must be joined before m_thread can be reused or
        // destroyed.
        m_thread.join();
        g_listener = nullptr;
    }
    return failure;
}

void Win32KeyboardListener::run()
{
    MSG message;
    // Windows delivers low-level hook calls through this loop. It ends on WM_QUIT (0) and on an
    // error (-1).
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32KeyboardListener::setKeyCodes(std::set<int> codes)
{
    std::lock_guard lock(m_codesMutex);
    m_codes = std::move(codes);
}

void Win32KeyboardListener::onKey(unsigned vkCode, bool down, bool synthetic)
{
    if (vkCode >= m_down.size())
        return;
    // Auto-repeat arrives as presses without releases: only the first one counts.
    const bool changed = m_down[vkCode] != down;
    // Recorded for unlistened keys too, so a key already held when its code is added does not
    // count as newly pressed.
    m_down[vkCode] = down;
    bool listened = false;
    {
        std::lock_guard lock(m_codesMutex);
        listened = m_codes.contains(int(vkCode));
    }
    if (changed && listened)
        m_sink(int(vkCode), down, synthetic);
}

void Win32KeyboardListener::stop()
{
    if (m_thread.joinable()) {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        m_thread.join();
    }
    // Clears the slot only if it holds this object, so a listener that was refused cannot unseat
    // the running one.
    Win32KeyboardListener* self = this;
    g_listener.compare_exchange_strong(self, nullptr);
}

} // namespace talvo::native_tools
