#pragma once

#include "talvo_db/app_settings.h"

#include <QLocale>

#include <optional>

namespace talvo {

enum class FrameBrightness { light, dark };

// Dark mode gives dark, light mode light; system mode and settings not loaded yet follow the system.
FrameBrightness frameBrightness(const std::optional<AppSettings>& settings, FrameBrightness systemBrightness);

// The settings' interface language; the system's locale for system mode and before settings are loaded.
QLocale frameLocale(const std::optional<AppSettings>& settings, const QLocale& systemLocale = QLocale::system());

} // namespace talvo
