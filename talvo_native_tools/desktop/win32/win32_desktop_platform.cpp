#include "talvo_native_tools/desktop/win32/win32_desktop_platform.h"

#include "talvo_native_tools/win32/win32_window_calls.h"

#include <windows.h>

namespace talvo::native_tools {

std::unique_ptr<DesktopPlatform> createPlatformDesktop()
{
    return std::make_unique<Win32DesktopPlatform>();
}

void Win32DesktopPlatform::setFrameShade(std::uintptr_t window, bool dark)
{
    if (window)
        win32::setFrameDark(reinterpret_cast<HWND>(window), dark, {});
}

std::optional<std::uint32_t> Win32DesktopPlatform::keySymbol(std::uint32_t nativeScanCode)
{
    // Set-1 scan codes; 0x100 marks the extended keys (the right Control and Alt, both Windows keys).
    const bool extended = nativeScanCode & 0x100;
    switch (nativeScanCode & 0xff) {
    case 0x1d:
        return extended ? 0xffe4 : 0xffe3; // Control_R, Control_L
    case 0x2a:
        return 0xffe1; // Shift_L
    case 0x36:
        return 0xffe2; // Shift_R
    case 0x38:
        return extended ? 0xffea : 0xffe9; // Alt_R (AltGr), Alt_L
    case 0x5b:
        return 0xffeb; // Super_L
    case 0x5c:
        return 0xffec; // Super_R
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> Win32DesktopPlatform::processAgeMs()
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return std::nullopt;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (std::int64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(now) - ticks(created)) / 10000; // 100 ns units
}

} // namespace talvo::native_tools
