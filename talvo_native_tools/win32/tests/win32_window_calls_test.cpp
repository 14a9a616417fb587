// The window calls against a real window, under Wine. At the prefix's default 96 DPI the whole set
// runs here; the program then sets the user's LogPixels to 144 and runs itself again ("--dpi 144"),
// since a process reads its DPI once at start.
#include "testing/wine/wine_check.h"
#include "talvo_native_tools/desktop/win32/win32_desktop_platform.h"
#include "talvo_native_tools/win32/win32_window_calls.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace talvo::win32;

namespace {

using talvo::wine::pump;

struct Log {
    std::vector<std::string> lines;
    LogFunction function()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

#define CHECK_LINES(actual, ...) CHECK_EQ(actual, std::vector<std::string> __VA_ARGS__)

// What reached the window procedure.
int closeMessages = 0;
std::vector<WPARAM> captionPresses;

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        ++closeMessages; // kept open: the test looks at it afterwards
        return 0;
    case WM_NCLBUTTONDOWN:
        // Not passed on: the system move loop would wait for a mouse nobody moves.
        captionPresses.push_back(wParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void activate(HWND window)
{
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    pump(100);
}

HWND openWindow()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TalvoWindowCallsTest";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"TalvoWindowCallsTest", L"Talvo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300,
        200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    activate(window);
    return window;
}

SIZE sizeOf(HWND window)
{
    RECT rect {};
    GetWindowRect(window, &rect);
    return { rect.right - rect.left, rect.bottom - rect.top };
}

UINT WINAPI noDpiForWindow(HWND)
{
    return 0;
}
int WINAPI noDeviceCaps(HDC, int)
{
    return 0;
}

// Resizing at the DPI this process runs with: the system source, GetDeviceCaps alone, and neither.
void checkResize(HWND window, int dpi)
{
    const int expectedWidth = int(450 * dpi / 110.0);
    const int expectedHeight = int(600 * dpi / 110.0);
    Log log;
    resizeWindow(450, 600, log.function());
    CHECK_EQ(sizeOf(window).cx, expectedWidth);
    CHECK_EQ(sizeOf(window).cy, expectedHeight);
    CHECK_LINES(log.lines, {});
    CHECK(DpiSource::system().getDpiForWindow != nullptr);

    resizeWindow(320, 120, log.function(), DpiSource { nullptr, &::GetDeviceCaps });
    CHECK_EQ(sizeOf(window).cx, int(320 * dpi / 110.0));
    CHECK_EQ(sizeOf(window).cy, int(120 * dpi / 110.0));
    CHECK_LINES(log.lines, {});

    resizeWindow(450, 600, log.function(), DpiSource { &noDpiForWindow, &noDeviceCaps });
    CHECK_EQ(sizeOf(window).cx, 540); // 450 × 1.2
    CHECK_EQ(sizeOf(window).cy, 720);
    CHECK_LINES(log.lines, { "Failed to get DPI, defaulting to 1.2" });
}

int runAtDpi(int dpi)
{
    HWND window = openWindow();
    CHECK(GetActiveWindow() == window);
    CHECK_EQ(GetDeviceCaps(GetDC(window), LOGPIXELSX), dpi);
    checkResize(window, dpi);
    DestroyWindow(window);
    return talvo::wine::result();
}

// Runs this program again with LogPixels set for the user, and puts the old value back.
void runChildAtDpi(DWORD dpi)
{
    HKEY key = nullptr;
    CHECK(RegCreateKeyExW(
              HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
        == ERROR_SUCCESS);
    DWORD old = 0, oldSize = sizeof old, type = 0;
    const bool hadOld
        = RegQueryValueExW(key, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &oldSize) == ERROR_SUCCESS;
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --dpi " + std::to_wstring(dpi);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    DWORD exitCode = 1;
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    std::printf("run at %lu DPI: %s\n", dpi, exitCode == 0 ? "passed" : "FAILED");
    CHECK_EQ(exitCode, DWORD(0));

    if (hadOld)
        RegSetValueExW(key, L"LogPixels", 0, type, reinterpret_cast<const BYTE*>(&old), oldSize);
    else
        RegDeleteValueW(key, L"LogPixels");
    RegCloseKey(key);
}

ULONGLONG mainStarted = 0;

// The desktop platform the application calls: sided modifiers from scan codes (0x100: extended), the
// process's age from its creation, the frame shade on a given window.
void checkDesktopPlatform(HWND window)
{
    talvo::native_tools::Win32DesktopPlatform platform;
    const struct {
        std::uint32_t scanCode;
        std::uint32_t keysym; // 0: none
    } keys[] = { { 0x1d, 0xffe3 }, { 0x11d, 0xffe4 }, { 0x2a, 0xffe1 }, { 0x36, 0xffe2 }, { 0x38, 0xffe9 },
        { 0x138, 0xffea }, { 0x15b, 0xffeb }, { 0x15c, 0xffec }, { 0x1e, 0 }, { 0x02, 0 }, { 0, 0 } };
    for (const auto& k : keys)
        CHECK_EQ(platform.keySymbol(k.scanCode).value_or(0), k.keysym);

    // the process is older than the checks so far, which pumped messages for some hundred milliseconds
    const ULONGLONG checking = GetTickCount64() - mainStarted;
    const auto age = platform.processAgeMs();
    CHECK(age && *age + 20 >= std::int64_t(checking) && *age < 600000);

    // a window of its own, or none: the window stays as it is
    const SIZE before = sizeOf(window);
    platform.setFrameShade(reinterpret_cast<std::uintptr_t>(window), true);
    platform.setFrameShade(reinterpret_cast<std::uintptr_t>(window), false);
    platform.setFrameShade(0, true);
    CHECK_EQ(sizeOf(window).cx, before.cx);
    CHECK_EQ(sizeOf(window).cy, before.cy);
}

} // namespace

int main(int argc, char** argv)
{
    mainStarted = GetTickCount64();
    // Without DPI awareness Windows reports 96 for every window.
    SetProcessDPIAware();
    if (argc == 3 && std::string(argv[1]) == "--dpi")
        return runAtDpi(std::atoi(argv[2]));

    HWND window = openWindow();
    CHECK(GetActiveWindow() == window);
    CHECK(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION);

    // initialize: the caption bar goes, the rest of the style stays
    const LONG_PTR before = GetWindowLongPtrW(window, GWL_STYLE);
    Log log;
    initializeWindow(log.function());
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    CHECK_EQ(style & WS_CAPTION, LONG_PTR(0));
    CHECK_EQ(style, before & ~LONG_PTR(WS_CAPTION));
    CHECK_LINES(log.lines, {});

    // resize at the prefix's 96 DPI: 450 × 600 → 392 × 523 (ratio 96 / 110, truncated)
    CHECK_EQ(GetDeviceCaps(GetDC(window), LOGPIXELSX), 96);
    checkResize(window, 96);
    resizeWindow(450, 600, log.function());
    CHECK_EQ(sizeOf(window).cx, 392);
    CHECK_EQ(sizeOf(window).cy, 523);

    // floating: the topmost bit follows, and the log says so
    log.lines.clear();
    setWindowFloating(true, log.function());
    CHECK(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    setWindowFloating(false, log.function());
    CHECK(!(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST));
    CHECK_LINES(log.lines, { "Set Floating: true", "Set Floating: false" });

    // brightness: a failing DWM call is logged with its HRESULT, the window stays as it was
    log.lines.clear();
    setWindowBrightness(true, log.function());
    setWindowBrightness(false, log.function());
    for (const auto& line : log.lines)
        CHECK(line.rfind("DwmSetWindowAttribute(DARK_MODE) failed: HRESULT=0x", 0) == 0);
    CHECK_EQ(sizeOf(window).cx, 392);

    // drag: the capture is released and a caption press sent
    enableWindowDrag(log.function());
    CHECK_EQ(captionPresses.size(), size_t(1));
    if (!captionPresses.empty())
        CHECK_EQ(captionPresses[0], WPARAM(HTCAPTION));

    // without an active window (another thread, as when another program is in front): two lines per
    // operation and the window untouched
    setWindowFloating(true, log.function());
    const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
    const LONG_PTR styleNow = GetWindowLongPtrW(window, GWL_STYLE);
    Log lonely;
    std::thread([&] {
        CHECK(GetActiveWindow() == nullptr);
        initializeWindow(lonely.function());
        resizeWindow(100, 100, lonely.function());
        minimizeWindow(lonely.function());
        closeWindow(lonely.function());
        enableWindowDrag(lonely.function());
        setWindowFloating(false, lonely.function());
        setWindowBrightness(true, lonely.function());
    }).join();
    pump(100);
    CHECK_LINES(lonely.lines,
        { "No active window found.", "No active window found to initialize.", "No active window found.",
            "No active window found to resize.", "No active window found.", "No active window found to minimize.",
            "No active window found.", "No active window found to close.", "No active window found.",
            "No active window found to drag.", "No active window found.",
            "No active window found to set floating state.", "No active window found.",
            "No active window found to set brightness." });
    CHECK_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE), exStyle);
    CHECK_EQ(GetWindowLongPtrW(window, GWL_STYLE), styleNow);
    CHECK_EQ(sizeOf(window).cx, 392);
    CHECK(!IsIconic(window));
    CHECK_EQ(closeMessages, 0);
    CHECK_EQ(captionPresses.size(), size_t(1));

    // minimize, then close: a posted WM_CLOSE
    minimizeWindow(log.function());
    pump(100);
    CHECK(IsIconic(window));
    ShowWindow(window, SW_RESTORE);
    activate(window);
    CHECK(GetActiveWindow() == window);
    closeWindow(log.function());
    CHECK_EQ(closeMessages, 0); // posted, not sent
    pump(100);
    CHECK_EQ(closeMessages, 1);
    DestroyWindow(window);

    checkDesktopPlatform(window);

    // 144 DPI: 450 × 600 → 589 × 785
    runChildAtDpi(144);

    return talvo::wine::result();
}
