#pragma once

#include "talvo_db/app_settings.h"
#include "pemra_utils/data_subject.h"
#include "pemra_components/theme.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace talvo {

class AppSettingsBloc;

// The tint over what lies behind a see-through window: black at 10 % when dark (the dark theme, or the
// system's when it is not light), white at 40 % otherwise.
class PlatformTranslucentContainer : public QWidget {
    Q_OBJECT
public:
    PlatformTranslucentContainer(const std::optional<AppSettings>& settings, QWidget* child, QWidget* parent = nullptr);
    static QColor tint(const std::optional<AppSettings>& settings, Brightness systemBrightness);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};

// The outermost background, redrawn on every settings value: the translucent tint when the settings
// ask for it, else opaque white (light) or black (dark). A window that cannot show through gets the
// opaque colour of the brightness beneath the tint.
class SettingsTranslucentContainer : public QWidget {
    Q_OBJECT
public:
    SettingsTranslucentContainer(AppSettingsBloc& settings, QWidget* child, QWidget* parent = nullptr);

    // The colour painted over the window's background for these settings.
    static QColor background(const std::optional<AppSettings>& settings, Brightness systemBrightness);
    QColor color() const { return m_color; }
    Brightness brightness() const { return m_brightness; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void apply(const std::optional<AppSettings>& settings);
    QColor m_color;
    Brightness m_brightness = Brightness::light;
    Subscription m_subscription;
};

// The operating system's brightness as the platform palette tells it.
Brightness systemBrightness();

} // namespace talvo
