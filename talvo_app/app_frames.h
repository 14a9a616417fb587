#pragma once

#include "cores.h"
#include "desktop_window_utils.h"

#include <QLocale>
#include <QWidget>

namespace talvo {

// Hands brightness, locale and home to the component library's root.
class TalvoApp : public QWidget {
public:
    TalvoApp(Brightness brightness, const QLocale& locale, QWidget* home, QWidget* parent = nullptr);
    Brightness brightness() const { return m_brightness; }
    QLocale appLocale() const { return m_locale; }

private:
    Brightness m_brightness;
    QLocale m_locale;
};

Brightness systemBrightness();

QWidget* buildLoadingApp(DesktopWindowUtils* window);
QWidget* buildLoginApp(LoginCore& core, DesktopWindowUtils* window);
QWidget* buildAuthenticatedApp(AuthenticatedCore& core, DesktopWindowUtils* window);

} // namespace talvo
