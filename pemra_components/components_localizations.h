#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>

#include <memory>

namespace talvo {

// The component library's own texts, in German or English by the interface language.
class ComponentsLocalizations {
public:
    virtual ~ComponentsLocalizations() = default;

    virtual QString localeName() const = 0;
    virtual QString close() const = 0;
    virtual QString minimize() const = 0;
    virtual QString cancel() const = 0;
    virtual QString confirmAction() const = 0;
    virtual QString delete_() const = 0; // "delete"
    virtual QString done() const = 0;
    virtual QString refresh() const = 0;
    virtual QString reset() const = 0;
    virtual QString select() const = 0;
    // Accessible name of a page's back button (not painted anywhere).
    virtual QString back() const { return QStringLiteral("Back"); }

    // The table in force above `context`, or null.
    static const ComponentsLocalizations* of(const QWidget* context);
};

class ComponentsLocalizationsDe : public ComponentsLocalizations {
public:
    QString localeName() const override { return QStringLiteral("de"); }
    QString close() const override { return QStringLiteral("Schließen"); }
    QString minimize() const override { return QStringLiteral("Minimieren"); }
    QString cancel() const override { return QStringLiteral("Abbrechen"); }
    QString confirmAction() const override { return QStringLiteral("Aktion bestätigen"); }
    QString delete_() const override { return QStringLiteral("Löschen"); }
    QString done() const override { return QStringLiteral("Fertig"); }
    QString refresh() const override { return QStringLiteral("Aktualisieren"); }
    QString reset() const override { return QStringLiteral("Zurücksetzen"); }
    QString select() const override { return QStringLiteral("Auswählen"); }
    QString back() const override { return QStringLiteral("Zurück"); }
};

class ComponentsLocalizationsEn : public ComponentsLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString close() const override { return QStringLiteral("Close"); }
    QString minimize() const override { return QStringLiteral("Minimize"); }
    QString cancel() const override { return QStringLiteral("Cancel"); }
    QString confirmAction() const override { return QStringLiteral("Confirm action"); }
    QString delete_() const override { return QStringLiteral("Delete"); }
    QString done() const override { return QStringLiteral("Done"); }
    QString refresh() const override { return QStringLiteral("Refresh"); }
    QString reset() const override { return QStringLiteral("Reset"); }
    QString select() const override { return QStringLiteral("Select"); }
};

// A source of texts that the application frame loads for its locale.
class LocalizationSource {
public:
    virtual ~LocalizationSource() = default;
    virtual bool isSupported(const QLocale& locale) const = 0;
    // Loads the texts for `locale`; fails for a locale it does not support.
    virtual void load(const QLocale& locale) = 0;
    virtual bool shouldReload() const { return false; }
};

// Loads ComponentsLocalizationsDe or …En by the language code, at once.
class ComponentsLocalizationsDelegate : public LocalizationSource {
public:
    bool isSupported(const QLocale& locale) const override;
    void load(const QLocale& locale) override;
    const ComponentsLocalizations* texts() const { return m_texts.get(); }

    // Fails with an error naming the locale when it is neither German nor English.
    static std::unique_ptr<ComponentsLocalizations> loadTexts(const QLocale& locale);

private:
    std::unique_ptr<ComponentsLocalizations> m_texts;
};

// The component texts in force above `context`; fails when there are none.
const ComponentsLocalizations& cl(const QWidget* context);

} // namespace talvo
