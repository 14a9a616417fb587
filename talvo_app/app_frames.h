#pragma once

#include "pemra_components/app.h"
#include "talvo_app/cores.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/desktop_window_utils.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace talvo {

class AppSettingsBloc;
class TalvoBackendBloc;

// One application frame: follows the settings' theme and language and hands brightness, locale
// and home to the component library's root. The home is made anew when either changes.
class TalvoApp : public QWidget {
public:
    using HomeFactory = std::function<QWidget*()>;
    // With `setsDefaultLocale` dates and numbers everywhere follow the frame's language.
    TalvoApp(AppSettingsBloc* settings, DesktopWindowUtils* window, HomeFactory home, bool setsDefaultLocale = false,
        QWidget* parent = nullptr);

    Brightness brightness() const { return m_brightness; }
    QLocale appLocale() const { return m_locale; }
    App* app() const { return m_app; }

private:
    void apply(bool force);

    AppSettingsBloc* m_settings;
    DesktopWindowUtils* m_window;
    HomeFactory m_home;
    bool m_setsDefaultLocale;
    Brightness m_brightness = Brightness::light;
    QLocale m_locale;
    QPointer<App> m_app;
    Subscription m_subscription;
};

QWidget* buildLoadingApp(AppSettingsBloc* settings, DesktopWindowUtils* window);
QWidget* buildLoginApp(LoginCore& core, AppSettingsBloc* settings, DesktopWindowUtils* window);
QWidget* buildAuthenticatedApp(
    AuthenticatedCore& core, AppSettingsBloc* settings, DesktopWindowUtils* window, TalvoBackendBloc* backend);

} // namespace talvo
