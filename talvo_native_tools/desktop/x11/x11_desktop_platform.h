#pragma once

#include "talvo_native_tools/desktop/desktop_platform.h"

namespace talvo::native_tools {

// Linux with an X server: Qt's own X connection for the window manager and the keymap, /proc for the
// process. Without an X connection (offscreen, Wayland) the window and key calls know and do nothing.
class X11DesktopPlatform : public DesktopPlatform {
public:
    bool canShowThrough() override;
    // Sets _GTK_THEME_VARIANT, which window managers that draw frames by the GTK theme follow.
    void setFrameShade(std::uintptr_t window, bool dark) override;
    std::optional<std::uint32_t> keySymbol(std::uint32_t nativeScanCode) override;
    std::optional<std::int64_t> processAgeMs() override;
};

} // namespace talvo::native_tools
