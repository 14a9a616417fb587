#pragma once

// The window calls of the Windows build, without Qt: each finds the calling thread's active window
// and leaves everything alone (after logging) when there is none.
#include <windows.h>

#include <functional>
#include <string>

namespace talvo::win32 {

using LogFunction = std::function<void(const std::string& line)>;

// Where the device pixel ratio comes from. By default GetDpiForWindow (looked up in user32, absent
// before Windows 10) and GetDeviceCaps; tests replace either.
struct DpiSource {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    using GetDeviceCapsFunction = int(WINAPI*)(HDC, int);
    GetDpiForWindowFunction getDpiForWindow = nullptr;
    GetDeviceCapsFunction getDeviceCaps = nullptr;

    static DpiSource system();
};

// Logical units → pixels: the window's DPI divided by 110.
constexpr double kDpiDivisor = 110.0;
constexpr double kFallbackPixelRatio = 1.2;

double devicePixelRatio(HWND window, const LogFunction& log, const DpiSource& dpi = DpiSource::system());

void initializeWindow(const LogFunction& log);
void resizeWindow(double width, double height, const LogFunction& log, const DpiSource& dpi = DpiSource::system());
void minimizeWindow(const LogFunction& log);
void closeWindow(const LogFunction& log);
void enableWindowDrag(const LogFunction& log);
void setWindowFloating(bool floating, const LogFunction& log);
void setWindowBrightness(bool dark, const LogFunction& log);
// The dark or light frame on a given window; what setWindowBrightness does to the active one.
void setFrameDark(HWND window, bool dark, const LogFunction& log);

} // namespace talvo::win32
