/*
 * Changes the frame, size, stacking and state of a top-level window through plain Win32 calls. The
 * entry points without a window parameter get their target from activeWindow, which relies on
 * GetActiveWindow and so has to run on the thread that owns the window. resizeWindow asks
 * devicePixelRatio for its scale, and setWindowBrightness passes its window on to setFrameDark.
 * Nothing is kept between calls, and the failures that are checked go to the log callback, not to
 * the caller.
 */
#include "talvo_native_tools/win32/win32_window_calls.h"

#include <dwmapi.h>

#include <cstdio>

namespace talvo::win32 {

namespace {

// Not in every SDK's headers.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

// Calling an empty std::function throws std::bad_function_call, so a caller may pass no log at
// all.
void write(const LogFunction& log, const std::string& line)
{
    if (log)
        log(line);
}

HWND activeWindow(const LogFunction& log, const char* noWindowLine)
{
    HWND window = GetActiveWindow();
    if (!window) {
        write(log, "No active window found.");
        write(log, noWindowLine);
    }
    return window;
}

} // namespace

DpiSource DpiSource::system()
{
    DpiSource source;
    // GetModuleHandleW takes no reference on the module, so there is nothing to free. If the
    // lookup finds nothing, the pointer stays null and devicePixelRatio moves on to getDeviceCaps.
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll"))
        source.getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    source.getDeviceCaps = &::GetDeviceCaps;
    return source;
}

// A DPI of 0 counts as a failed source and leads to the next one. 96 DPI gives 96 / 110 = 0.87 and
// 132 DPI gives 1.2, the same as the fallback.
double devicePixelRatio(HWND window, const LogFunction& log, const DpiSource& dpi)
{
    if (dpi.getDpiForWindow) {
        if (UINT value = dpi.getDpiForWindow(window))
            return double(value) / kDpiDivisor;
    }
    if (dpi.getDeviceCaps) {
        if (HDC dc = GetDC(window)) {
            const int value = dpi.getDeviceCaps(dc, LOGPIXELSX);
            // Released before the value is tested, so that both outcomes give the DC back.
            ReleaseDC(window, dc);
            if (value != 0)
                return double(value) / kDpiDivisor;
        }
    }
    write(log, "Failed to get DPI, defaulting to 1.2");
    return kFallbackPixelRatio;
}

void initializeWindow(const LogFunction& log)
{
    HWND window = activeWindow(log, "No active window found to initialize.");
    if (!window)
        return;
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // WS_CAPTION covers two style bits, WS_BORDER among them, and both are cleared.
    style &= ~LONG_PTR(WS_CAPTION);
    SetWindowLongPtrW(window, GWL_STYLE, style);
    // Windows caches frame data, so the new style shows only after SWP_FRAMECHANGED makes it
    // recalculate the frame. The zeros for position and size are ignored because of the NOMOVE and
    // NOSIZE flags.
    SetWindowPos(
        window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
}

void resizeWindow(double width, double height, const LogFunction& log, const DpiSource& dpi)
{
    HWND window = activeWindow(log, "No active window found to resize.");
    if (!window)
        return;
    const double ratio = devicePixelRatio(window, log, dpi);
    // The casts cut off fractions: a width of 800 at 96 DPI is 698.18 and becomes 698 pixels.
    if (!SetWindowPos(window, nullptr, 0, 0, int(width * ratio), int(height * ratio), SWP_NOMOVE | SWP_NOZORDER))
        write(log, "Failed to resize window: " + std::to_string(GetLastError()));
}

void minimizeWindow(const LogFunction& log)
{
    HWND window = activeWindow(log, "No active window found to minimize.");
    if (!window)
        return;
    ShowWindow(window, SW_MINIMIZE);
}

void closeWindow(const LogFunction& log)
{
    HWND window = activeWindow(log, "No active window found to close.");
    if (!window)
        return;
    // Posted, not sent: the call returns at once and the window handles WM_CLOSE later in its
    // message loop.
    PostMessageW(window, WM_CLOSE, 0, 0);
}

void enableWindowDrag(const LogFunction& log)
{
    HWND window = activeWindow(log, "No active window found to drag.");
    if (!window)
        return;
    // While another window or control holds the mouse capture, the move started below would not
    // receive the mouse.
    ReleaseCapture();
    // Pretends that the title bar was pressed, which starts the system's own move loop.
    // SendMessageW returns only after the message has been handled.
    SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void setWindowFloating(bool floating, const LogFunction& log)
{
    HWND window = activeWindow(log, "No active window found to set floating state.");
    if (!window)
        return;
    write(log, std::string("Set Floating: ") + (floating ? "true" : "false"));
    LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    if (floating)
        style |= WS_EX_TOPMOST;
    else
        style &= ~LONG_PTR(WS_EX_TOPMOST);
    SetWindowLongPtrW(window, GWL_EXSTYLE, style);
    // The insert-after handle does the work here, so unlike the other calls this one must not pass
    // SWP_NOZORDER.
    SetWindowPos(window, floating ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

void setWindowBrightness(bool dark, const LogFunction& log)
{
    if (HWND window = activeWindow(log, "No active window found to set brightness."))
        setFrameDark(window, dark, log);
}

void setFrameDark(HWND window, bool dark, const LogFunction& log)
{
    const BOOL value = dark ? 1 : 0;
    const HRESULT result = DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &value, sizeof value);
    if (result != 0) {
        char hex[16];
        // The cast matches %lx and prints a negative HRESULT as its bit pattern, such as 80070057.
        // That is at most eight digits, which fit the buffer.
        std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(result));
        write(log, std::string("DwmSetWindowAttribute(DARK_MODE) failed: HRESULT=0x") + hex);
    }
    // Nudges the window so that its frame is painted again in the new colours.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace talvo::win32
