// Windows test host for the paste plug-in, run under Wine. It plays the window host: loads
// typeinto_plugin.dll with LoadLibrary, registers it through a registrar handle, sends encoded method
// calls and checks the replies, the text arriving in a focused EDIT control and the clipboard.
#include "testing/wine/wine_test_host.h"
#include "plugin_client/synthetic_input_tag.h"
#include "typeinto_plugin/win32/win32_paste_backend.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace talvo;
using namespace talvo::desktop_autopaste;

namespace {

using wine::pump;
using wine::windowText;

// The plug-in's one channel.
class TestHost : public wine::TestHost {
public:
    MethodReply invoke(const std::string& method, const EncodableValue& arguments)
    {
        return call("desktop_autopaste", method, arguments);
    }
};

EncodableValue textArgs(const std::string& text)
{
    return EncodableMap { { EncodableValue("text"), EncodableValue(text) } };
}

// Pumps until the edit control shows the text (or a few seconds passed); returns what it shows.
std::wstring waitForText(HWND edit, const std::wstring& expected)
{
    for (int i = 0; i < 300 && windowText(edit) != expected; ++i)
        pump(10);
    pump(50);
    return windowText(edit);
}

std::optional<std::wstring> clipboardText()
{
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

void setClipboardText(const std::wstring& text)
{
    OpenClipboard(nullptr);
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

void setClipboardImage()
{
    OpenClipboard(nullptr);
    EmptyClipboard();
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    ReleaseDC(nullptr, screen);
    SetClipboardData(CF_BITMAP, bitmap);
    CloseClipboard();
}

// ---- keystroke records, checked against the backend with a recording SendInput ----

std::vector<std::vector<INPUT>> recorded;
UINT refuseFromBatch = UINT(-1);

UINT WINAPI recordingSendInput(UINT count, LPINPUT inputs, int size)
{
    if (size != int(sizeof(INPUT)))
        return 0;
    recorded.emplace_back(inputs, inputs + count);
    return recorded.size() > refuseFromBatch ? 0 : count;
}

// Refuses the first text it is given (the dictated one), passes the rest to the system.
int refusedClipboardSets = 0;
HANDLE WINAPI refusingSetClipboardData(UINT format, HANDLE data)
{
    if (refusedClipboardSets == 0) {
        ++refusedClipboardSets;
        return nullptr;
    }
    return SetClipboardData(format, data);
}

std::string describeInputs()
{
    std::string out;
    for (const auto& batch : recorded) {
        out += "[";
        for (const INPUT& in : batch) {
            char buffer[48];
            std::snprintf(buffer, sizeof buffer, "%s%x/%x/%lx", out.back() == '[' ? "" : " ", unsigned(in.ki.wVk),
                unsigned(in.ki.wScan), in.ki.dwFlags);
            out += buffer;
        }
        out += "]";
    }
    return out;
}

bool everyInputTagged()
{
    for (const auto& batch : recorded)
        for (const INPUT& in : batch)
            if (in.ki.dwExtraInfo != kTalvoSyntheticInputTag)
                return false;
    return true;
}

// Right Ctrl and right Shift held, as a user holding the hotkey for the next dictation.
SHORT WINAPI rightControlAndShiftHeld(int key)
{
    return key == VK_RCONTROL || key == VK_RSHIFT ? SHORT(0x8000) : 0;
}

#define CHECK_INPUTS(expected) CHECK_EQ(describeInputs(), std::string(expected))

void testKeystrokeRecords()
{
    std::printf("keystroke records\n");
    CHECK(sizeof(INPUT) == 40);
    Win32PasteBackend backend(&recordingSendInput);

    recorded.clear();
    CHECK(backend.typeText("a\nb"));
    CHECK_INPUTS("[0/61/4 0/61/6][10/0/0 d/0/0 d/0/2 10/0/2][0/a/4 0/a/6][0/62/4 0/62/6]");

    recorded.clear();
    CHECK(backend.typeText("\xF0\x9F\x98\x80")); // U+1F600: its two surrogate units
    CHECK_INPUTS("[0/d83d/4 0/d83d/6][0/de00/4 0/de00/6]");

    recorded.clear();
    CHECK(backend.typeText("\r"));
    CHECK_INPUTS("[0/d/4 0/d/6]");
    CHECK(everyInputTagged());

    // held modifiers are released first and pressed again afterwards, for typing and for the paste
    {
        Win32PasteBackend holding(&recordingSendInput, &SetClipboardData, &rightControlAndShiftHeld);
        recorded.clear();
        CHECK(holding.typeText("a"));
        CHECK_INPUTS("[a1/0/2 a3/0/3][0/61/4 0/61/6][a1/0/0 a3/0/1]");
        setClipboardText(L"before");
        recorded.clear();
        CHECK(holding.pasteViaClipboard("b") == PasteOutcome::pasted);
        CHECK_INPUTS("[a1/0/2 a3/0/3][11/0/0 56/0/0 56/0/2 11/0/2][a1/0/0 a3/0/1]");
        CHECK(everyInputTagged());
    }

    recorded.clear();
    CHECK(backend.typeText(""));
    CHECK(recorded.empty());

    // a refused batch stops the typing at once
    recorded.clear();
    refuseFromBatch = 1;
    CHECK(!backend.typeText("xyz"));
    CHECK_INPUTS("[0/78/4 0/78/6][0/79/4 0/79/6]");

    // a refused Ctrl+V leaves the dictated text on the clipboard
    setClipboardText(L"before");
    recorded.clear();
    refuseFromBatch = 0;
    CHECK(backend.pasteViaClipboard("dictated") == PasteOutcome::failed);
    CHECK_INPUTS("[11/0/0 56/0/0 56/0/2 11/0/2]");
    CHECK(everyInputTagged());
    CHECK_EQ(clipboardText().value_or(L"<none>"), L"dictated");
    refuseFromBatch = UINT(-1);

    // the clipboard refuses the dictated text: the user's text is put back, not lost
    {
        Win32PasteBackend refusing(&recordingSendInput, &refusingSetClipboardData);
        setClipboardText(L"user's text");
        recorded.clear();
        refusedClipboardSets = 0;
        CHECK(refusing.pasteViaClipboard("dictated") == PasteOutcome::failed);
        CHECK(refusedClipboardSets == 1);
        CHECK(recorded.empty());
        CHECK_EQ(clipboardText().value_or(L"<none>"), L"user's text");
    }

    // text conversion: the text ends at its first NUL
    CHECK_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
    CHECK_EQ(Utf8ToWide("\xC3\xA4\xE2\x82\xAC"), L"\u00e4\u20ac");
    CHECK_EQ(Utf8ToWide(""), L"");
}

// ---- the real library, the real input and clipboard ----

HWND createTarget(HWND& edit)
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TalvoPasteTarget";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"TalvoPasteTarget", L"Talvo paste target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
        600, 400, nullptr, nullptr, windowClass.hInstance, nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0, 0,
        580, 360, window, nullptr, windowClass.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    SetFocus(edit);
    for (int i = 0; i < 500 && GetFocus() != edit; ++i) {
        pump(10);
        SetForegroundWindow(window);
        SetFocus(edit);
    }
    pump(200);
    return window;
}

void testThroughTheLibrary()
{
    std::printf("library\n");
    HMODULE library = LoadLibraryW(L"typeinto_plugin.dll");
    CHECK(library != nullptr);
    if (!library)
        return;
    auto registerFunction = reinterpret_cast<TalvoPluginRegisterFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "TypeintoPluginCApiRegisterWithRegistrar")));
    CHECK(registerFunction != nullptr);
    if (!registerFunction)
        return;

    TestHost host;
    {
        HostPluginRegistrar registrar(host);
        registerFunction(registrar.handle());
        CHECK(host.hasHandler("desktop_autopaste"));

        // bad arguments, exact names
        auto reply = host.invoke("pasteIntoCursor", EncodableList { "text" });
        CHECK(reply.kind == MethodReply::Kind::error && reply.errorCode == "BAD_ARGS"
            && reply.errorMessage == "Missing arguments");
        reply = host.invoke("pasteIntoCursorViaClipboard", EncodableValue());
        CHECK(reply.kind == MethodReply::Kind::error && reply.errorMessage == "Missing arguments");
        reply = host.invoke("pasteIntoCursor", EncodableMap { { EncodableValue("text"), EncodableValue(5) } });
        CHECK(reply.kind == MethodReply::Kind::error && reply.errorCode == "BAD_ARGS"
            && reply.errorMessage == "Missing text");
        CHECK(host.invoke("PasteIntoCursor", textArgs("x")).kind == MethodReply::Kind::notImplemented);

        HWND edit = nullptr;
        HWND window = createTarget(edit);
        CHECK(GetFocus() == edit);

        struct Typed {
            const char* text;
            const wchar_t* shown; // what the multi-line EDIT control shows afterwards
        };
        // Shift+Return starts a new line, and the EDIT control takes the line feed unit as another one.
        const Typed typed[] = {
            { "Hallo Welt \xC3\xA4\xC3\xB6\xC3\xBC \xC3\x9F \xE2\x82\xAC",
                L"Hallo Welt \u00e4\u00f6\u00fc \u00df \u20ac" },
            { "a\nb", L"a\r\n\r\nb" },
            { "\xF0\x9F\x98\x80", L"\xd83d\xde00" },
            { "x\ry", L"x\r\ny" },
        };
        for (const auto& t : typed) {
            SetWindowTextW(edit, L"");
            pump(20);
            reply = host.invoke("pasteIntoCursor", textArgs(t.text));
            CHECK(reply.kind == MethodReply::Kind::success && reply.result == EncodableValue(true));
            CHECK_EQ(waitForText(edit, t.shown), t.shown);
        }

        // clipboard paste: the text arrives, the previous text comes back
        SetWindowTextW(edit, L"");
        setClipboardText(L"vorher");
        reply = host.invoke("pasteIntoCursorViaClipboard", textArgs("Diktat \xC3\xA4\xE2\x82\xAC\nzwei"));
        CHECK(reply.kind == MethodReply::Kind::success && reply.result == EncodableValue("pasted"));
        // the text goes on the clipboard as it is: the line feed is not widened to CR LF
        CHECK_EQ(waitForText(edit, L"Diktat \u00e4\u20ac\nzwei"), L"Diktat \u00e4\u20ac\nzwei");
        CHECK_EQ(clipboardText().value_or(L"<none>"), L"vorher");

        // an image on the clipboard is not saved: the dictated text stays
        SetWindowTextW(edit, L"");
        setClipboardImage();
        reply = host.invoke("pasteIntoCursorViaClipboard", textArgs("Bild"));
        CHECK(reply.result == EncodableValue("pasted"));
        CHECK_EQ(waitForText(edit, L"Bild"), L"Bild");
        CHECK_EQ(clipboardText().value_or(L"<none>"), L"Bild");
        CHECK(!IsClipboardFormatAvailable(CF_BITMAP));

        // an empty text leaves everything untouched
        SetWindowTextW(edit, L"");
        setClipboardText(L"bleibt");
        DWORD sequence = GetClipboardSequenceNumber();
        CHECK(host.invoke("pasteIntoCursorViaClipboard", textArgs("")).result == EncodableValue("pasted"));
        CHECK(host.invoke("pasteIntoCursor", textArgs("")).result == EncodableValue(true));
        pump(300);
        CHECK(GetClipboardSequenceNumber() == sequence);
        CHECK_EQ(clipboardText().value_or(L"<none>"), L"bleibt");
        CHECK_EQ(windowText(edit), L"");

        // typing while the user holds right Ctrl (the default hotkey): the text arrives as text, and
        // the key is still held afterwards
        SetWindowTextW(edit, L"");
        INPUT hold = {};
        hold.type = INPUT_KEYBOARD;
        hold.ki.wVk = VK_RCONTROL;
        hold.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
        SendInput(1, &hold, sizeof(INPUT));
        pump(50);
        CHECK(GetAsyncKeyState(VK_RCONTROL) & 0x8000);
        reply = host.invoke("pasteIntoCursor", textArgs("Erster Satz."));
        CHECK(reply.result == EncodableValue(true));
        CHECK_EQ(waitForText(edit, L"Erster Satz."), L"Erster Satz.");
        CHECK(GetAsyncKeyState(VK_RCONTROL) & 0x8000);
        hold.ki.dwFlags |= KEYEVENTF_KEYUP;
        SendInput(1, &hold, sizeof(INPUT));
        pump(50);

        DestroyWindow(window);
    }
    CHECK(!host.hasHandler("desktop_autopaste"));
}

} // namespace

int main()
{
    testKeystrokeRecords();
    testThroughTheLibrary();
    return wine::result();
}
