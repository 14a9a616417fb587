#pragma once

#include <QLocale>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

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
    // A paste the focused program never fetched, and one whose previous clipboard could not be kept.
    virtual QString pasteNotConfirmed() const = 0;
    virtual QString textIsOnClipboard() const = 0;
    virtual QString previousClipboardNotRestored() const = 0;
    // Accessible name of a page's back button (not painted anywhere).
    virtual QString back() const { return QStringLiteral("Back"); }
    // The chosen microphone is not connected; the default one records until it is back.
    virtual QString inputDeviceMissing() const = 0;
    virtual QString inputDeviceFallback(const std::optional<QString>& label) const = 0;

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
    QString pasteNotConfirmed() const override { return QStringLiteral("Einfügen nicht bestätigt"); }
    QString textIsOnClipboard() const override { return QStringLiteral("Der Text liegt in der Zwischenablage."); }
    QString previousClipboardNotRestored() const override
    {
        return QStringLiteral("Die vorherige Zwischenablage ließ sich nicht vollständig sichern.");
    }
    QString back() const override { return QStringLiteral("Zurück"); }
    QString inputDeviceMissing() const override { return QStringLiteral("Mikrofon nicht verbunden"); }
    QString inputDeviceFallback(const std::optional<QString>& label) const override
    {
        return (label ? QStringLiteral("„%1“ ist").arg(*label) : QStringLiteral("Das gewählte Mikrofon ist"))
            + QStringLiteral(" nicht verbunden. Talvo nimmt mit dem Standardmikrofon auf, bis es wieder da ist.");
    }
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
    QString inputDeviceMissing() const override { return QStringLiteral("Microphone not connected"); }
    QString inputDeviceFallback(const std::optional<QString>& label) const override
    {
        return (label ? QStringLiteral("“%1” is").arg(*label) : QStringLiteral("The chosen microphone is"))
            + QStringLiteral(" not connected. Talvo records from the default microphone until it is back.");
    }
    QString pasteNotConfirmed() const override { return QStringLiteral("Paste not confirmed"); }
    QString textIsOnClipboard() const override { return QStringLiteral("The text is on the clipboard."); }
    QString previousClipboardNotRestored() const override
    {
        return QStringLiteral("The previous clipboard could not be saved completely.");
    }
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
