/*
 * Supplies the factory for the platform whose calls change and know nothing.
 */
#include "talvo_native_tools/desktop/null/null_desktop_platform.h"

namespace talvo::native_tools {

std::unique_ptr<DesktopPlatform> createPlatformDesktop()
{
    return std::make_unique<NullDesktopPlatform>();
}

} // namespace talvo::native_tools
