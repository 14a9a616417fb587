#pragma once

#include "talvo_native_tools/desktop/desktop_platform.h"

namespace talvo::native_tools {

// Windows: the frame through DWM (as the window calls set it), the process's own creation time, the
// side of a modifier from its scan code.
class Win32DesktopPlatform : public DesktopPlatform {
public:
    // The Windows window keeps its opaque background.
    bool canShowThrough() override { return false; }
    void setFrameShade(std::uintptr_t window, bool dark) override;
    // Only the sided modifiers: letters and digits are named by the key Qt reports.
    std::optional<std::uint32_t> keySymbol(std::uint32_t nativeScanCode) override;
    std::optional<std::int64_t> processAgeMs() override;
};

} // namespace talvo::native_tools
