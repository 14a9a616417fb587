#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace talvo::native_tools {

// The calls into the desktop system that Qt's own API does not offer: one implementation per platform
// (x11/, win32/, null/), chosen when linking, as the keyboard listener is. Plain C++, so that the Windows
// one builds in the mingw cross build. Called on the GUI thread; every call returns at once, and where
// the system cannot answer (no X connection, an older Windows) it changes nothing and knows nothing.
class DesktopPlatform {
public:
    virtual ~DesktopPlatform() = default;

    // Whether a see-through window background shows the desktop (a compositing manager runs).
    virtual bool canShowThrough() = 0;
    // Tells the window manager which shade to draw the frame of `window` (its native id) in.
    virtual void setFrameShade(std::uintptr_t window, bool dark) = 0;
    // The X keysym of the key with this native scan code at the first level of the layout, so that
    // Shift+1 is still the digit 1 (a number-pad key: the digit of its second level); absent where the
    // platform cannot tell. Modifiers come with their side.
    virtual std::optional<std::uint32_t> keySymbol(std::uint32_t nativeScanCode) = 0;
    // Milliseconds since the operating system created this process; absent where that is unknown.
    virtual std::optional<std::int64_t> processAgeMs() = 0;

    // The running platform's, made on first use.
    static DesktopPlatform& current();
};

std::unique_ptr<DesktopPlatform> createPlatformDesktop();

} // namespace talvo::native_tools
