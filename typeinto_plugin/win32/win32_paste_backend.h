#pragma once

#include "typeinto_plugin/paste_backend.h"

#include <windows.h>

#include <string>

namespace talvo::desktop_autopaste {

using SendInputFunction = UINT(WINAPI*)(UINT count, LPINPUT inputs, int size);
using SetClipboardDataFunction = HANDLE(WINAPI*)(UINT format, HANDLE data);
using GetAsyncKeyStateFunction = SHORT(WINAPI*)(int key);

// UTF-8 to UTF-16; the text ends at its first NUL. Empty when the conversion reports no characters.
std::wstring Utf8ToWide(const std::string& utf8);

// Typing as Unicode keystrokes and clipboard paste through the Windows input and clipboard functions.
// Every injected event carries Talvo's tag in its extra info, so Talvo's own keyboard hook ignores it.
// SendInput is replaceable so the exact keystroke records can be checked, SetClipboardData so its
// failure can be, GetAsyncKeyState so held keys can be.
class Win32PasteBackend : public PasteBackend {
public:
    explicit Win32PasteBackend(SendInputFunction sendInput = &::SendInput,
        SetClipboardDataFunction setClipboardData = &::SetClipboardData,
        GetAsyncKeyStateFunction getAsyncKeyState = &::GetAsyncKeyState);

    bool typeText(const std::string& utf8) override { return TypeText(Utf8ToWide(utf8)); }
    PasteOutcome pasteViaClipboard(const std::string& utf8) override
    {
        return PasteViaClipboard(Utf8ToWide(utf8)) ? PasteOutcome::pasted : PasteOutcome::failed;
    }

    bool TypeText(const std::wstring& text);
    bool PasteViaClipboard(const std::wstring& text);

private:
    SendInputFunction m_sendInput;
    SetClipboardDataFunction m_setClipboardData;
    GetAsyncKeyStateFunction m_getAsyncKeyState;
};

} // namespace talvo::desktop_autopaste
