/*
 * Defines the light and dark palettes and finds the one that applies to a widget. Theme::of walks
 * up the parents to the nearest App or stored brightness and returns a reference to one of two
 * shared, constant themes. Colour roles put off that choice: they are functions that pick a colour
 * once a theme is known. Typography registers the bundled fonts on first use and builds QFont
 * objects from pixel sizes.
 */
#include "pemra_components/theme.h"

#include "pemra_components/app.h"

#include <QFontDatabase>

namespace talvo {

namespace {
Theme makeLight()
{
    Theme t;
    t.brightness = Brightness::light;
    t.primary = QColor(0x25, 0x63, 0xEB);
    t.primaryForeground = Qt::white;
    t.background = Qt::white;
    t.foreground = QColor(0x09, 0x09, 0x0B);
    t.muted = QColor(0xF4, 0xF4, 0xF5);
    t.mutedForeground = QColor(0x71, 0x71, 0x7A);
    t.border = QColor(0xE4, 0xE4, 0xE7);
    t.destructive = QColor(0xEF, 0x44, 0x44);
    t.destructiveText = QColor(0xDC, 0x26, 0x26);
    t.barrier = QColor(0, 0, 0, 51);
    t.ring = QColor(0x25, 0x63, 0xEB);
    // Copies the border colour, so border has to be assigned before it.
    t.inputBorder = t.border;
    t.materialPrimary = QColor(0x2F, 0x5B, 0xD0);
    t.primaryContainer = QColor(0xDA, 0xE2, 0xFF);
    t.card = QColor(0xF2, 0xF2, 0xF7);
    t.divider = QColor(0xC4, 0xC6, 0xD0);
    t.surface = Qt::white;
    t.bar = QColor(0xF8, 0xF8, 0xFA);
    t.cupertinoPrimary = Qt::black;
    return t;
}

// Sets the same fields as makeLight. A colour added to Theme needs a value in both, as an unset
// QColor is invalid.
Theme makeDark()
{
    Theme t;
    t.brightness = Brightness::dark;
    t.primary = QColor(0x3B, 0x82, 0xF6);
    t.primaryForeground = Qt::white;
    t.background = QColor(0x09, 0x09, 0x0B);
    t.foreground = QColor(0xFA, 0xFA, 0xFA);
    t.muted = QColor(0x27, 0x27, 0x2A);
    t.mutedForeground = QColor(0xA1, 0xA1, 0xAA);
    t.border = QColor(0x27, 0x27, 0x2A);
    t.destructive = QColor(0x7F, 0x1D, 0x1D);
    t.destructiveText = QColor(0xF8, 0x71, 0x71);
    // An alpha of 122 out of 255 is about 48 percent, against 51 or 20 percent in the light theme.
    t.barrier = QColor(0, 0, 0, 122);
    t.ring = QColor(0x60, 0xA5, 0xFA);
    t.inputBorder = QColor(0x3F, 0x3F, 0x46);
    t.materialPrimary = QColor(0xB1, 0xC5, 0xFF);
    t.primaryContainer = QColor(0x1F, 0x43, 0x9E);
    t.card = QColor(0x1C, 0x1C, 0x1E);
    t.divider = QColor(0x45, 0x46, 0x4F);
    t.surface = QColor(0x18, 0x18, 0x1B);
    t.bar = QColor(0x12, 0x12, 0x14);
    t.cupertinoPrimary = Qt::white;
    return t;
}
} // namespace

const Theme& Theme::light()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const Theme theme = makeLight();
    return theme;
}

const Theme& Theme::dark()
{
    static const Theme theme = makeDark();
    return theme;
}

const Theme& Theme::forBrightness(Brightness brightness)
{
    return brightness == Brightness::light ? light() : dark();
}

const Theme& Theme::of(const QWidget* context)
{
    // The nearest match wins, and on a single widget the App check comes before the property. A
    // null context skips the loop and ends in the light theme.
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<const App*>(w))
            return scope->theme();
        // overlay entries parented to the window remember the theme they were made under
        const QVariant stored = w->property("talvoBrightness");
        // A property that was never set reads as an invalid QVariant, and the walk goes on. A
        // stored 0 means light and 1 means dark, following the order of the enum.
        if (stored.isValid())
            return forBrightness(static_cast<Brightness>(stored.toInt()));
    }
    return light();
}

namespace ColorRoles {
ColorRole foreground()
{
    return [](const Theme& t) { return t.foreground; };
}
ColorRole muted()
{
    return [](const Theme& t) { return t.mutedForeground; };
}
ColorRole primary()
{
    return [](const Theme& t) { return t.primary; };
}
ColorRole fixed(const QColor& color)
{
    // The colour is captured by value because the role can outlive the caller's argument.
    return [color](const Theme&) { return color; };
}
ColorRole contrast()
{
    return [](const Theme& t) { return t.isDark() ? QColor(Qt::white) : QColor(Qt::black); };
}
} // namespace ColorRoles

Brightness brightnessOf(const QWidget* context)
{
    return Theme::of(context).brightness;
}

QColor withAlpha(const QColor& color, double opacity)
{
    QColor c = color;
    // Scales the alpha the colour already has instead of replacing it: 0.5 with an opacity of 0.5
    // becomes 0.25.
    c.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return c;
}

namespace Typography {

void ensureFontsLoaded()
{
    // The initialiser of a static local runs once, so later calls cost almost nothing. Qt's font
    // database needs the application object to exist by then.
    static const bool loaded = [] {
        for (const char* name :
            { "Inter-Regular", "Inter-Medium", "Inter-SemiBold", "Inter-Bold", "MaterialIcons-Regular" }) {
            const QString ext = QString::fromLatin1(name).startsWith(QLatin1String("Material"))
                ? QStringLiteral(".ttf")
                : QStringLiteral(".otf");
            QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(name) + ext);
        }
        return true;
    }();
    Q_UNUSED(loaded);
}

QString family()
{
    return QStringLiteral("Inter");
}

QFont font(double pixelSize, int weight)
{
    ensureFontsLoaded();
    QFont f(family());
    // Rounds to whole pixels, so the markdown size 14 * 1.2 = 16.8 becomes 17.
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

} // namespace Typography

} // namespace talvo
