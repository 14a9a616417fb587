/*
 * Keeps the process-wide platform object, built by whichever createPlatformDesktop() was linked
 * in.
 */
#include "talvo_native_tools/desktop/desktop_platform.h"

namespace talvo::native_tools {

DesktopPlatform& DesktopPlatform::current()
{
    static const std::unique_ptr<DesktopPlatform> platform = createPlatformDesktop();
    return *platform;
}

} // namespace talvo::native_tools
