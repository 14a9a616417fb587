/*
 * Paints plain backgrounds whose colour follows from the settings and the system's brightness. One
 * container works out its tint once, at construction; the other does so again for each settings
 * value it hears, then repaints. Both take light or dark from the same helper, so they agree for
 * the same input. The system palette is read only at those moments, so a palette change alone does
 * not recolour them.
 */
#include "talvo_app/shell/translucent_containers.h"

#include "talvo_app/app_frame_choice.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/log.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

namespace talvo {

namespace {
// The child fills `self` edge to edge, and adding it to the layout makes `self` its parent and
// owner. A null child leaves the layout empty.
void hold(QWidget* self, QWidget* child)
{
    auto* layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

// Translates to the frame's own brightness type and back, so that frameBrightness() alone decides
// how settings and system combine, absent settings included.
Brightness brightnessFor(const std::optional<AppSettings>& settings, Brightness system)
{
    const auto sys = system == Brightness::dark ? FrameBrightness::dark : FrameBrightness::light;
    return frameBrightness(settings, sys) == FrameBrightness::dark ? Brightness::dark : Brightness::light;
}
} // namespace

Brightness systemBrightness()
{
    // Lightness runs from 0 to 255 and is split in the middle: a window colour of (32, 32, 32) has
    // lightness 32 and counts as dark.
    const auto window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::dark : Brightness::light;
}

QColor PlatformTranslucentContainer::tint(const std::optional<AppSettings>& settings, Brightness system)
{
    const bool dark = brightnessFor(settings, system) == Brightness::dark;
    // Alpha comes out as 26 of 255 for black (25.5 rounded up) and 102 for white.
    return dark ? QColor(0, 0, 0, qRound(255 * 0.1)) : QColor(255, 255, 255, qRound(255 * 0.4));
}

PlatformTranslucentContainer::PlatformTranslucentContainer(
    const std::optional<AppSettings>& settings, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_color(tint(settings, systemBrightness()))
{
    setObjectName(QStringLiteral("PlatformTranslucentContainer"));
    hold(this, child);
}

void PlatformTranslucentContainer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_color);
}

QColor SettingsTranslucentContainer::background(const std::optional<AppSettings>& settings, Brightness system)
{
    if (settings && settings->translucent)
        return PlatformTranslucentContainer::tint(settings, system);
    return brightnessFor(settings, system) == Brightness::dark ? QColor(Qt::black) : QColor(Qt::white);
}

SettingsTranslucentContainer::SettingsTranslucentContainer(AppSettingsBloc& settings, QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsTranslucentContainer"));
    hold(this, child);
    // Applied before listening, so the colour is valid for the first paint whenever the first
    // value arrives.
    apply(settings.current());
    m_subscription = settings.appSettings().listen([this](const std::optional<AppSettings>& s) { apply(s); });
}

void SettingsTranslucentContainer::apply(const std::optional<AppSettings>& settings)
{
    // Kept beside the colour because paintEvent() needs the brightness to choose the opaque ground
    // under a tint.
    m_brightness = brightnessFor(settings, systemBrightness());
    m_color = background(settings, systemBrightness());
    update();
}

void SettingsTranslucentContainer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_color.alpha() < 255 && !window()->testAttribute(Qt::WA_TranslucentBackground)) {
        // the window was made without an alpha channel (no compositing manager when it was created)
        static bool told = false;
        // The flag is shared by all containers of this class, so the line is logged once per
        // process and not at each paint.
        if (!std::exchange(told, true))
            logLine(QGuiApplication::platformName() == QLatin1String("xcb")
                    ? QStringLiteral("Translucent window: no compositing manager is running on this X display, "
                                     "drawing an opaque background")
                    : QStringLiteral("Translucent window: this window cannot show the desktop behind it, "
                                     "drawing an opaque background"));
        p.fillRect(rect(), m_brightness == Brightness::dark ? QColor(Qt::black) : QColor(Qt::white));
    }
    // The tint blends over whatever is there. On the opaque ground it changes nothing: white over
    // white stays white, black over black stays black.
    p.fillRect(rect(), m_color);
}

} // namespace talvo
