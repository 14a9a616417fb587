#pragma once

#include "pemra_components/components_localizations.h"
#include "pemra_components/theme.h"

#include <QLocale>
#include <QWidget>

#include <memory>
#include <vector>

namespace talvo {

class OverlayHost;

// The frame around every screen: theme for the brightness, texts for the locale, and the root
// navigator that pages and modals are pushed on.
class App : public QWidget {
    Q_OBJECT
public:
    App(Brightness brightness, const QString& title, const QLocale& locale, QWidget* home,
        std::vector<LocalizationSource*> extraSources = {}, QWidget* parent = nullptr);
    ~App() override;

    const Theme& theme() const { return *m_theme; }
    Brightness brightness() const { return m_theme->brightness; }
    const QString& title() const { return m_title; }
    QLocale appLocale() const { return m_locale; }
    const ComponentsLocalizations* componentTexts() const { return m_componentTexts.texts(); }
    OverlayHost* overlay() const { return m_overlay; }

    static App* of(const QWidget* context);
    static const QList<QLocale>& supportedLocales();
    // The supported locale used for `requested`: its language when supported, else the first.
    static QLocale resolveLocale(const QLocale& requested);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const Theme* m_theme;
    QString m_title;
    QLocale m_locale;
    ComponentsLocalizationsDelegate m_componentTexts;
    std::vector<LocalizationSource*> m_extraSources;
    OverlayHost* m_overlay = nullptr;
};

// The palette the Qt parts of a themed subtree use.
QPalette paletteFor(const Theme& theme);

} // namespace talvo
