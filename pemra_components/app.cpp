/*
 * Builds the root widget in a fixed order: theme, palette and font, then the texts, then the
 * overlay that takes the home widget and becomes the root navigator. The resolved locale drives
 * all text loading, and its fallback keeps the component texts from being asked for an unsupported
 * language. Code further down finds its App by walking up the parent chain.
 */
#include "pemra_components/app.h"

#include "pemra_components/overlay_host.h"

#include <QResizeEvent>

namespace talvo {

App::App(Brightness brightness, const QString& title, const QLocale& locale, QWidget* home,
    std::vector<LocalizationSource*> extraSources, QWidget* parent)
    : QWidget(parent)
    , m_theme(&Theme::forBrightness(brightness == Brightness::light ? Brightness::light : Brightness::dark))
    , m_title(title)
    , m_locale(resolveLocale(locale))
    , m_extraSources(std::move(extraSources))
{
    setObjectName(QStringLiteral("App"));
    Typography::ensureFontsLoaded();
    setPalette(paletteFor(*m_theme));
    setFont(Typography::font(14));
    setLocale(m_locale);
    if (parent == nullptr && !title.isEmpty())
        setWindowTitle(title);

    // the component texts come first, then the extra sources
    m_componentTexts.load(m_locale);
    // Null sources and those without this locale are skipped silently. They are plain pointers
    // that App does not delete.
    for (auto* source : m_extraSources)
        if (source && source->isSupported(m_locale))
            source->load(m_locale);

    m_overlay = new OverlayHost(home, this);
    Routing::setRootNavigator(m_overlay);
}

App::~App() = default;

App* App::of(const QWidget* context)
{
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* app = qobject_cast<const App*>(w))
            return const_cast<App*>(app);
    }
    return nullptr;
}

const QList<QLocale>& App::supportedLocales()
{
    // The first entry is the fallback. A language added here must also be known to loadTexts(), or
    // the App constructor throws for it.
    static const QList<QLocale> locales { QLocale(QLocale::German), QLocale(QLocale::English) };
    return locales;
}

QLocale App::resolveLocale(const QLocale& requested)
{
    // The request itself is returned, so its region survives: en_GB stays en_GB, while fr_FR
    // becomes German.
    for (const QLocale& l : supportedLocales())
        if (l.language() == requested.language())
            return requested;
    return supportedLocales().first();
}

void App::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages the overlay, so it has to follow the frame's size here.
    m_overlay->setGeometry(rect());
}

QPalette paletteFor(const Theme& t)
{
    QPalette p;
    p.setColor(QPalette::Window, t.background);
    p.setColor(QPalette::WindowText, t.foreground);
    p.setColor(QPalette::Base, t.background);
    p.setColor(QPalette::AlternateBase, t.muted);
    p.setColor(QPalette::Text, t.foreground);
    p.setColor(QPalette::Button, t.muted);
    p.setColor(QPalette::ButtonText, t.foreground);
    p.setColor(QPalette::Highlight, withAlpha(t.primary, 0.35));
    p.setColor(QPalette::HighlightedText, t.foreground);
    p.setColor(QPalette::PlaceholderText, t.mutedForeground);
    p.setColor(QPalette::ToolTipBase, t.foreground);
    p.setColor(QPalette::ToolTipText, t.background);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::Mid, t.border);
    p.setColor(QPalette::Dark, t.border);
    p.setColor(QPalette::Light, t.muted);
    // Setting a colour without a group fills all groups, so the disabled colours must come after
    // the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, t.mutedForeground);
    p.setColor(QPalette::Disabled, QPalette::WindowText, t.mutedForeground);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t.mutedForeground);
    return p;
}

} // namespace talvo
