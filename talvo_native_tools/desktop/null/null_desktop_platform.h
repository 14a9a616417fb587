#pragma once

#include "talvo_native_tools/desktop/desktop_platform.h"

namespace talvo::native_tools {

// A system Talvo has no calls for: opaque windows, the frame as the system draws it, keys as Qt
// names them, no start-up figure.
class NullDesktopPlatform : public DesktopPlatform {
public:
    bool canShowThrough() override { return false; }
    void setFrameShade(std::uintptr_t, bool) override { }
    std::optional<std::uint32_t> keySymbol(std::uint32_t) override { return std::nullopt; }
    std::optional<std::int64_t> processAgeMs() override { return std::nullopt; }
};

} // namespace talvo::native_tools
