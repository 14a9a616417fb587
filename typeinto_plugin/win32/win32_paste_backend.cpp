/*
 * Puts text into the focused application, either as Unicode keystrokes or by placing it on the
 * clipboard and sending Ctrl+V. Both routes send their keys inside a HeldModifiersReleased scope,
 * so that keys the user is holding do not combine with them. The paste route saves the old
 * clipboard text, replaces it, sends the shortcut, waits, and then puts the old text back; that
 * order matters because the target reads the clipboard in its own time. It sleeps on the calling
 * thread and dispatches that thread's messages.
 */
#include "typeinto_plugin/win32/win32_paste_backend.h"

#include "plugin_client/synthetic_input_tag.h"
#include "typeinto_plugin/typeinto_plugin.h"

#include <cstring>
#include <vector>

namespace talvo::desktop_autopaste {

namespace {

// The scan code field carries one UTF-16 unit and the virtual key must be 0 for KEYEVENTF_UNICODE.
// A character beyond U+FFFF therefore takes two units: U+1F600 goes out as D83D, then DE00.
INPUT unicodeKey(wchar_t unit, bool up)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = 0;
    input.ki.wScan = unit;
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    input.ki.time = 0;
    input.ki.dwExtraInfo = kTalvoSyntheticInputTag;
    return input;
}

INPUT virtualKey(WORD key, bool up)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = 0;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    input.ki.dwExtraInfo = kTalvoSyntheticInputTag;
    return input;
}

constexpr WORD kVkV = 0x56;

// Modifiers the user may be holding (a hotkey such as right Ctrl): held while Talvo types, they would
// turn the text into shortcuts. The right-hand and Win keys are extended keys.
struct Modifier {
    WORD key;
    bool extended;
};
constexpr Modifier kModifiers[] = { { VK_LSHIFT, false }, { VK_RSHIFT, false }, { VK_LCONTROL, false },
    { VK_RCONTROL, true }, { VK_LMENU, false }, { VK_RMENU, true }, { VK_LWIN, true }, { VK_RWIN, true } };

// Release and later press are both built here, so the two events carry the same flags for a given
// key.
INPUT modifierKey(const Modifier& modifier, bool up)
{
    INPUT input = virtualKey(modifier.key, up);
    if (modifier.extended)
        input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    return input;
}

// Releases the held modifiers for its lifetime and presses them again afterwards, as the user left them.
class HeldModifiersReleased {
public:
    // Takes one snapshot of the keyboard: with only right Ctrl down, m_held gets one entry and a
    // single key-up is sent.
    HeldModifiersReleased(SendInputFunction sendInput, GetAsyncKeyStateFunction keyState)
        : m_sendInput(sendInput)
    {
        // The high bit (0x8000) means the key is down now; the other bits of the state are
        // ignored.
        for (const Modifier& modifier : kModifiers)
            if (keyState(modifier.key) & 0x8000)
                m_held.push_back(modifier);
        std::vector<INPUT> release;
        for (const Modifier& modifier : m_held)
            release.push_back(modifierKey(modifier, true));
        if (!release.empty())
            m_sendInput(UINT(release.size()), release.data(), sizeof(INPUT));
    }
    // Runs on every way out of the scope, including an early return from TypeText.
    ~HeldModifiersReleased()
    {
        std::vector<INPUT> press;
        for (const Modifier& modifier : m_held)
            press.push_back(modifierKey(modifier, false));
        if (!press.empty())
            m_sendInput(UINT(press.size()), press.data(), sizeof(INPUT));
    }
    // A copy would send the key presses a second time when it is destroyed.
    HeldModifiersReleased(const HeldModifiersReleased&) = delete;
    HeldModifiersReleased& operator=(const HeldModifiersReleased&) = delete;

private:
    SendInputFunction m_sendInput;
    std::vector<Modifier> m_held;
};

} // namespace

std::wstring Utf8ToWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // Length -1 makes the count include the terminating NUL: "é" is two bytes in UTF-8, gives size
    // 2 here, and is cut to length 1 at the end.
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(size_t(size), L'\0');
    int written = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), size);
    if (written <= 0)
        return {};
    wide.resize(size_t(written) - 1); // the terminating NUL
    return wide;
}

Win32PasteBackend::Win32PasteBackend(
    SendInputFunction sendInput, SetClipboardDataFunction setClipboardData, GetAsyncKeyStateFunction getAsyncKeyState)
    : m_sendInput(sendInput)
    , m_setClipboardData(setClipboardData)
    , m_getAsyncKeyState(getAsyncKeyState)
{
}

bool Win32PasteBackend::TypeText(const std::wstring& text)
{
    if (text.empty())
        return true;
    // Lives until the function returns, so the modifiers stay up for the whole text.
    HeldModifiersReleased held(m_sendInput, m_getAsyncKeyState);
    for (wchar_t unit : text) {
        if (unit == L'\n') {
            INPUT lineBreak[4] = { virtualKey(VK_SHIFT, false), virtualKey(VK_RETURN, false),
                virtualKey(VK_RETURN, true), virtualKey(VK_SHIFT, true) };
            m_sendInput(4, lineBreak, sizeof(INPUT));
        }
        INPUT pair[2] = { unicodeKey(unit, false), unicodeKey(unit, true) };
        // Fewer than 2 means the key-down or key-up was not accepted. Typing stops there, and what
        // was already typed stays in the target.
        if (m_sendInput(2, pair, sizeof(INPUT)) != 2)
            return false;
    }
    return true;
}

// True means the shortcut was accepted for input, not that the target has taken the text; a failed
// restore does not change the result.
bool Win32PasteBackend::PasteViaClipboard(const std::wstring& text)
{
    if (text.empty())
        return true;
    if (!OpenClipboard(nullptr))
        return false;

    // Only text is kept; other formats are lost with EmptyClipboard.
    HGLOBAL saved = nullptr;
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        // The handle belongs to the clipboard and dies with EmptyClipboard, so the contents are
        // copied first.
        if (HANDLE current = GetClipboardData(CF_UNICODETEXT)) {
            SIZE_T size = GlobalSize(current);
            saved = GlobalAlloc(GMEM_MOVEABLE, size);
            if (saved) {
                void* from = GlobalLock(current);
                void* to = GlobalLock(saved);
                if (from && to)
                    std::memcpy(to, from, size);
                if (to)
                    GlobalUnlock(saved);
                if (from)
                    GlobalUnlock(current);
            }
        }
    }

    EmptyClipboard();

    // The format needs a terminating NUL: "abc" takes (3 + 1) * 2 = 8 bytes.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    void* target = block ? GlobalLock(block) : nullptr;
    if (target) {
        std::memcpy(target, text.c_str(), bytes);
        GlobalUnlock(block);
    }
    // A successful call hands the block to the system, so it may be freed here only on failure.
    if (!target || !m_setClipboardData(CF_UNICODETEXT, block)) {
        if (block)
            GlobalFree(block);
        // The clipboard was emptied already: the user's text goes back rather than being lost.
        if (saved && !m_setClipboardData(CF_UNICODETEXT, saved))
            GlobalFree(saved);
        CloseClipboard();
        return false;
    }
    // The target cannot open the clipboard while it is held open here, so it is closed before the
    // shortcut is sent.
    CloseClipboard();
    Sleep(50);

    INPUT paste[4] = { virtualKey(VK_CONTROL, false), virtualKey(kVkV, false), virtualKey(kVkV, true),
        virtualKey(VK_CONTROL, true) };
    UINT sent = 0;
    {
        // The narrow scope restores the modifiers right after the shortcut, before the waits
        // below. A held Shift would otherwise make it Ctrl+Shift+V.
        HeldModifiersReleased held(m_sendInput, m_getAsyncKeyState);
        sent = m_sendInput(4, paste, sizeof(INPUT));
    }
    if (sent != 4) {
        if (saved)
            GlobalFree(saved);
        return false; // the dictated text stays on the clipboard
    }

    // Lets this thread's own windows handle what is already queued (the host window shares the thread).
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    // The target handles the shortcut asynchronously; restoring too early would make it paste the
    // old text.
    Sleep(250);
    if (!saved)
        return true;

    // Another program may have the clipboard open, so this retries for about 10 * 25 = 250 ms
    // before giving up the saved text.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            if (!m_setClipboardData(CF_UNICODETEXT, saved)) // on success the clipboard owns the block
                GlobalFree(saved);
            CloseClipboard();
            return true;
        }
        Sleep(25);
    }
    GlobalFree(saved);
    return true;
}

std::unique_ptr<PasteBackend> createPlatformPasteBackend()
{
    return std::make_unique<Win32PasteBackend>();
}

} // namespace talvo::desktop_autopaste
