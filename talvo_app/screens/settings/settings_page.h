#pragma once

#include "pemra_utils/routing.h"
#include "talvo_app/screens/settings/settings_tiles.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>

namespace talvo {

class AppSettingsBloc;
class DictationBloc;
class ServiceAddressBloc;

// A titled group of tiles: the header, an 8-pixel gap and a card holding the tiles, at most 800 wide.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString& title, const QList<QWidget*>& tiles, QWidget* parent = nullptr);
    const QString& title() const { return m_title; }
    const QList<QWidget*>& tiles() const { return m_tiles; }

private:
    QString m_title;
    QList<QWidget*> m_tiles;
};

// What the tiles read and what they open. Actions left empty open the real pages and dialogs.
struct SettingsPageDependencies {
    AppSettingsBloc* settings = nullptr;
    // the "Diktieren" section
    DictationBloc* dictation = nullptr;
    const ConnectedDeviceKeys* connectedDeviceKeys = nullptr;
    ChangeHotkeysAction changeHotkeys;
    // "Weiteres" and "Updates"
    std::function<void(QWidget* context)> openTos;
    std::function<void(QWidget* context)> openPrivacyPolicy;
    std::function<void(QWidget* context)> openImprint;
    std::function<void(QWidget* context)> openLicenses;
    std::function<void(QWidget* context)> openAdvanced;
    std::function<void(QWidget* context)> openAbout;
    std::function<void()> checkForUpdates;
};

// Every setting in titled sections; the signed-in form adds the dictation section and the sections it is given.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    inline static const QString kTitle = QStringLiteral("Einstellungen");
    struct Options {
        SettingsSection* topSection = nullptr;
        SettingsSection* bottomSection = nullptr;
        bool signedIn = false;
        SettingsPageDependencies dependencies;
    };
    explicit SettingsPage(Options options, QWidget* parent = nullptr);
    // Top to bottom.
    QList<SettingsSection*> sections() const { return m_sections; }

private:
    QList<SettingsSection*> m_sections;
};

// The advanced settings, pushed over the window; its header's back button closes it.
class AdvancedSettingsPage : public RoutedPage {
    Q_OBJECT
public:
    inline static const QString kTitle = QStringLiteral("Erweiterte Einstellungen");
    // The service address tile comes from the ServiceAddressBloc above `context`.
    AdvancedSettingsPage(AppSettingsBloc& settings, QWidget* context = nullptr, QWidget* parent = nullptr);
    AdvancedSettingsPage(
        AppSettingsBloc& settings, ServiceAddressBloc* serviceAddress, QWidget* context, QWidget* parent = nullptr);
};

QCoro::Task<void> openAdvancedSettingsPage(QWidget* context, AppSettingsBloc& settings);

// The connected dictation microphones as the USB device component reports them; null while there is none.
const ConnectedDeviceKeys* connectedHidDeviceKeys(QWidget* context);

} // namespace talvo
