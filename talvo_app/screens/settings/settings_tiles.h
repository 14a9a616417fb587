#pragma once

#include "talvo_db/app_settings.h"
#include "talvo_db/app_settings_bloc.h"
#include "talvo_native_tools/audio_input_device.h"
#include "pemra_utils/data_subject.h"
#include "talvo_db/logical_key.h"
#include "talvo_server/talvo_backend_api.h"
#include "talvo_server/user_bloc.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace talvo {

class DictationBloc;
class Tile;

// One item of a settings selection list.
template <typename T> struct SettingOption {
    T value;
    QString label;
    QString description;
};

// The fixed lists and the texts the tiles show for a value.
namespace SettingsTexts {
const std::vector<SettingOption<HomePageType>>& homePageTypes();
const std::vector<SettingOption<AutoPasteType>>& autoPasteTypes();
const std::vector<SettingOption<LanguageMode>>& languageModes();
QString label(HomePageType value);
QString label(AutoPasteType value);
QString label(LanguageMode value);
inline const QString kHomePageTypeListTitle = QStringLiteral("Ansicht auswählen");
inline const QString kAutoPasteTypeListTitle = QStringLiteral("Einfügemodus auswählen");
inline const QString kLanguageModeListTitle = QStringLiteral("Sprachmodus auswählen");
inline const QString kDefaultMicrophone = QStringLiteral("Standard");
} // namespace SettingsTexts

// An item of a selection list: label and description; the current value carries a green check and
// cannot be chosen again.
Tile* buildSelectItemTile(const QString& label, const QString& description, bool current, std::function<void()> onTap,
    const QString& currentIcon = QStringLiteral("check"));

// Writes one field of the settings record (started without waiting; a failed write is the settings
// component's to report).
void changeSetting(AppSettingsBloc& settings, AppSettingsChanges change);

// A tile that is rebuilt from the settings record on every change. The host stays; only its content
// is replaced, and keyboard focus moves from the old content to the new one.
class SettingsTileHost : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(SettingsTileHost* host)>;
    SettingsTileHost(Builder builder, QWidget* parent = nullptr);
    // Position in its card: rounded ends at the top of the first tile and the bottom of the last one.
    void setEnds(bool roundedTop, bool roundedBottom);
    bool roundedTop() const { return m_roundedTop; }
    bool roundedBottom() const { return m_roundedBottom; }
    QWidget* content() const { return m_content; }
    int buildCount() const { return m_builds; }
    void rebuild();

protected:
    // Rebuilds whenever `subject` delivers a new value (its first delivery repeats the current one).
    template <typename T> void follow(DataSubject<T>& subject)
    {
        auto skip = std::make_shared<bool>(true);
        m_subscriptions.push_back(subject.listen([this, skip](const T&) {
            if (std::exchange(*skip, false))
                return;
            rebuild();
        }));
    }

private:
    Builder m_builder;
    QPointer<QWidget> m_content;
    bool m_roundedTop = false;
    bool m_roundedBottom = false;
    int m_builds = 0;
    std::vector<Subscription> m_subscriptions;
};

// "Erscheinungsbild": light, dark, system as three adjoining toggle buttons.
class ThemeModeToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit ThemeModeToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

class HomePageTypeToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit HomePageTypeToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

class FloatingWindowToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit FloatingWindowToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

class TranslucentWindowToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit TranslucentWindowToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

// Opens the hotkey dialog with the current hotkey; absent when it was closed without "Save".
using ChangeHotkeysAction
    = std::function<QCoro::Task<std::optional<std::vector<LogicalKey>>>(QWidget* context, std::vector<LogicalKey>)>;

class HotkeySettingsTile : public SettingsTileHost {
    Q_OBJECT
public:
    // Without an action the real hotkey dialog opens.
    HotkeySettingsTile(AppSettingsBloc& settings, ChangeHotkeysAction changeHotkeys = {}, QWidget* parent = nullptr);
};

using ConnectedDeviceKeys = DataSubject<QMap<QString, bool>>;

// "Diktiergerät": follows which supported dictation microphones are connected; no click action.
class SupportedDevicesTile : public SettingsTileHost {
    Q_OBJECT
public:
    inline static const QString kConnected = QStringLiteral("Bereit zum Diktieren");
    inline static const QString kNotConnected = QStringLiteral("Kein unterstütztes Diktiergerät erkannt");
    // null: the USB device component is not there, so nothing counts as connected
    explicit SupportedDevicesTile(const ConnectedDeviceKeys* connectedDeviceKeys, QWidget* parent = nullptr);
    // The name of the first supported device whose key maps to true.
    static std::optional<QString> connectedDeviceName(const QMap<QString, bool>& keys);
};

// "Mikrofon": the selected device's label, "Standard" when none is selected or it is not listed.
class InputDeviceToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    InputDeviceToggleTile(AppSettingsBloc& settings, DictationBloc& dictation, QWidget* parent = nullptr);
    static QString currentLabel(const QList<AudioInputDevice>& devices, const std::optional<QString>& selectedId);
};

// The microphone list over the dictation component's live device list, with reset and refresh.
QCoro::Task<void> openSelectInputDeviceModal(QWidget* context, AppSettingsBloc& settings, DictationBloc& dictation);

class AutoPasteTypeToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit AutoPasteTypeToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

class LanguageModeToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit LanguageModeToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

// What the training-consent switch asks of the service.
struct TrainingConsentActions {
    std::function<QCoro::Task<ApiResponse<Json>>(UserV1UpdateUserSettingsPostRequestBody)> update;
    std::function<QCoro::Task<void>()> refresh;
};

// "Automatische Nutzung für Qualitätsverbesserung": the consent the service keeps for the account.
class UseRecordingsInTrainingTile : public SettingsTileHost {
    Q_OBJECT
public:
    inline static const QString kTitle = QStringLiteral("Automatische Nutzung für Qualitätsverbesserung");
    UseRecordingsInTrainingTile(DataSubject<std::optional<UserSettings>>& userSettings, TrainingConsentActions actions,
        QWidget* parent = nullptr);
    // Sends the new value, then reloads; both under one toast. The switch waits for the reload.
    static QCoro::Task<void> change(TrainingConsentActions actions, bool value);
};

// A settings tile with a title only that runs an action.
class SettingsLinkTile : public SettingsTileHost {
    Q_OBJECT
public:
    SettingsLinkTile(
        const QString& objectName, const QString& title, std::function<void()> onTap, QWidget* parent = nullptr);
};

// "Verlauf behalten": the history and its audio outlive a restart.
class KeepHistoryToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit KeepHistoryToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

// "Transkript Post-Processing" on the advanced page.
class TranscriptPostProcessingToggleTile : public SettingsTileHost {
    Q_OBJECT
public:
    explicit TranscriptPostProcessingToggleTile(AppSettingsBloc& settings, QWidget* parent = nullptr);
};

} // namespace talvo
