/*
 * Picks a frame's brightness and locale from the settings, falling back to the system's values
 * passed in while no settings are loaded.
 */
#include "talvo_app/app_frame_choice.h"

namespace talvo {

FrameBrightness frameBrightness(const std::optional<AppSettings>& settings, FrameBrightness systemBrightness)
{
    if (!settings)
        return systemBrightness;
    switch (settings->themeMode) {
    case AppThemeMode::dark:
        return FrameBrightness::dark;
    case AppThemeMode::light:
        return FrameBrightness::light;
    case AppThemeMode::system:
        // Leaves the switch for the final return, which gives the system's brightness.
        break;
    }
    return systemBrightness;
}

QLocale frameLocale(const std::optional<AppSettings>& settings, const QLocale& systemLocale)
{
    if (!settings)
        return systemLocale;
    return toLocale(settings->locale, systemLocale);
}

} // namespace talvo
