#pragma once

#include "pemra_utils/error.h"
#include "talvo_db/logical_key.h"
#include "pemra_utils/selected_value.h"

#include <QLocale>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace talvo {

enum class AppThemeMode { system, light, dark };
enum class AppLocale { system, en, de };
enum class HomePageType { expanded, small };
enum class AutoPasteType { cursorViaClipboard, clipboard, none, cursorLegacy };
enum class LanguageMode { all, german };

// Value names exactly as stored ("cursorViaClipboard").
QString valueName(AppThemeMode v);
QString valueName(AppLocale v);
QString valueName(HomePageType v);
QString valueName(AutoPasteType v);
QString valueName(LanguageMode v);

// Debug text form: type name + "." + value name ("AppThemeMode.system").
QString toString(AppThemeMode v);
QString toString(AppLocale v);
QString toString(HomePageType v);
QString toString(AutoPasteType v);
QString toString(LanguageMode v);

// "en" and "de" for those values; `fallback` (the system's locale) for system.
QLocale toLocale(AppLocale locale, const QLocale& fallback = QLocale::system());

// A stored settings record could not be read.
class AppSettingsReadError : public Error {
public:
    using Error::Error;
};

// Fields a copyWith replaces; a field left empty keeps its value. The locale cannot be replaced.
struct AppSettingsChanges {
    std::optional<AppThemeMode> themeMode = std::nullopt;
    std::optional<HomePageType> homePageType = std::nullopt;
    std::optional<AutoPasteType> autoPasteType = std::nullopt;
    std::optional<LanguageMode> languageMode = std::nullopt;
    std::optional<bool> floating = std::nullopt;
    std::optional<bool> translucent = std::nullopt;
    std::optional<std::vector<LogicalKey>> hotkeys = std::nullopt;
    // SelectedValue(nullopt) clears the device; no wrapper leaves it unchanged.
    std::optional<SelectedValue<QString>> inputDeviceId = std::nullopt;
    std::optional<bool> enablePostProcessing = std::nullopt;
    std::optional<bool> acceptedAppTerms = std::nullopt;
    std::optional<bool> keepHistory = std::nullopt;
};

// The user's local preferences; immutable, a change makes a new record.
struct AppSettings {
    AppThemeMode themeMode = AppThemeMode::system;
    AppLocale locale = AppLocale::system;
    HomePageType homePageType = HomePageType::expanded;
    AutoPasteType autoPasteType = AutoPasteType::cursorViaClipboard;
    LanguageMode languageMode = LanguageMode::german;
    bool floating = false;
    bool translucent = true;
    std::vector<LogicalKey> hotkeys { LogicalKey::metaRight() };
    std::optional<QString> inputDeviceId;
    bool enablePostProcessing = true;
    bool acceptedAppTerms = false;
    // Keeps the history and its audio across restarts; off, each run starts with an empty history.
    bool keepHistory = false;

    // The one shared record of defaults.
    static const AppSettings& defaults();

    AppSettings copyWith(const AppSettingsChanges& changes) const;

    // The stored form: the twelve members in this order.
    nlohmann::ordered_json toData() const;
    // Compact JSON text of toData().
    QString toJsonText() const;

    // An absent object gives the defaults; a record that breaks a reading rule throws AppSettingsReadError.
    static AppSettings fromData(const nlohmann::ordered_json* object);
    static AppSettings fromData(const nlohmann::ordered_json& object) { return fromData(&object); }
    // Decodes stored text; undecodable JSON throws AppSettingsReadError too.
    static AppSettings fromJsonText(const QString& text);

    bool operator==(const AppSettings&) const = default;
    QString toString() const;
};

} // namespace talvo
