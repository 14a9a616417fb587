#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

namespace talvo {

enum class Brightness { light, dark };

// One theme object per brightness: the component-kit colours, the material card and colour scheme,
// and the iOS-style primary, so every control reads a single source.
struct Theme {
    Brightness brightness = Brightness::light;

    // component kit
    QColor primary;
    QColor primaryForeground;
    QColor background;
    QColor foreground;
    QColor muted;
    QColor mutedForeground;
    QColor border;
    QColor destructive;
    QColor destructiveText; // readable red for text on the background
    QColor barrier;
    QColor ring; // keyboard focus ring
    QColor inputBorder; // outlines of fields and outline buttons, secondary hover

    // material colour scheme (seeded from blue) and cards
    QColor materialPrimary;
    QColor primaryContainer;
    QColor card;
    QColor divider;
    QColor surface; // modal sheets, pop-ups
    QColor bar; // window and page header bars

    // iOS-style theme
    QColor cupertinoPrimary;

    bool isDark() const { return brightness == Brightness::dark; }

    static const Theme& light();
    static const Theme& dark();
    static const Theme& forBrightness(Brightness brightness);

    // The theme in force above `context` (the nearest App), else the light theme.
    static const Theme& of(const QWidget* context);
};

// Semantic colours that do not change with the brightness; toasts and screens share this one set.
namespace Colors {
inline const QColor blue = QColor(0x25, 0x63, 0xEB);
inline const QColor green = QColor(0x16, 0xA3, 0x4A);
inline const QColor red = QColor(0xDC, 0x26, 0x26);
inline const QColor orange = QColor(0xFE, 0x61, 0x00);
inline const QColor success = green;
inline const QColor info = blue;
inline const QColor warning = orange;
inline const QColor error = red;
inline const QColor greyMid = QColor(0x9E, 0x9E, 0x9E);
inline const QColor greyLight = QColor(0xBD, 0xBD, 0xBD);
} // namespace Colors

// A colour picked from the theme in force where a widget ends up.
using ColorRole = std::function<QColor(const Theme&)>;
namespace ColorRoles {
ColorRole foreground();
ColorRole muted();
ColorRole primary();
ColorRole fixed(const QColor& color);
// white in dark mode, black in light mode
ColorRole contrast();
} // namespace ColorRoles

// The brightness in force above `context`.
Brightness brightnessOf(const QWidget* context);

// The light-mode value when the ambient brightness is light, the dark-mode value otherwise.
template <typename T> T onBrightness(const QWidget* context, T darkValue, T lightValue)
{
    return brightnessOf(context) == Brightness::light ? lightValue : darkValue;
}

QColor withAlpha(const QColor& color, double opacity);

// Inter in pixel sizes; the library's fonts are registered on first use.
namespace Typography {
enum Weight { regular = 400, medium = 500, semiBold = 600, bold = 700 };
void ensureFontsLoaded();
QFont font(double pixelSize, int weight = regular);
QString family();
} // namespace Typography

} // namespace talvo
