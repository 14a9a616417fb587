#include "talvo_db/app_settings.h"

#include <QStringList>

#include <array>
#include <utility>

namespace talvo {

namespace {
using Json = nlohmann::ordered_json;

template <typename E, std::size_t N> struct EnumNames {
    const char* type;
    std::array<std::pair<E, const char*>, N> values;

    QString name(E v) const
    {
        for (const auto& [value, text] : values)
            if (value == v)
                return QString::fromLatin1(text);
        return {};
    }
    std::optional<E> parse(const std::string& text) const
    {
        for (const auto& [value, name] : values)
            if (text == name)
                return value;
        return std::nullopt;
    }
};

constexpr EnumNames<AppThemeMode, 3> kThemeModes { "AppThemeMode",
    { { { AppThemeMode::system, "system" }, { AppThemeMode::light, "light" }, { AppThemeMode::dark, "dark" } } } };
constexpr EnumNames<AppLocale, 3> kLocales { "AppLocale",
    { { { AppLocale::system, "system" }, { AppLocale::en, "en" }, { AppLocale::de, "de" } } } };
constexpr EnumNames<HomePageType, 2> kHomePageTypes { "HomePageType",
    { { { HomePageType::expanded, "expanded" }, { HomePageType::small, "small" } } } };
constexpr EnumNames<AutoPasteType, 4> kAutoPasteTypes { "AutoPasteType",
    { { { AutoPasteType::cursorViaClipboard, "cursorViaClipboard" }, { AutoPasteType::clipboard, "clipboard" },
        { AutoPasteType::none, "none" }, { AutoPasteType::cursorLegacy, "cursorLegacy" } } } };
constexpr EnumNames<LanguageMode, 2> kLanguageModes { "LanguageMode",
    { { { LanguageMode::all, "all" }, { LanguageMode::german, "german" } } } };

template <typename Names, typename E> QString debugText(const Names& names, E v)
{
    return QString::fromLatin1(names.type) + QLatin1Char('.') + names.name(v);
}

[[noreturn]] void fail(const char* key, const QString& why)
{
    throw AppSettingsReadError(
        QStringLiteral("Stored app settings are invalid: \"%1\" %2").arg(QLatin1String(key), why));
}

const Json* member(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Required: present and naming a value.
template <typename Names> auto requiredEnum(const Json& object, const char* key, const Names& names)
{
    const Json* v = member(object, key);
    if (!v)
        fail(key, QStringLiteral("is missing"));
    if (!v->is_string())
        fail(key, QStringLiteral("is not a text"));
    auto parsed = names.parse(v->get<std::string>());
    if (!parsed)
        fail(key, QStringLiteral("names no %1 value").arg(QLatin1String(names.type)));
    return *parsed;
}

// Missing or null gives the fallback; a present name must be a value.
template <typename Names, typename E>
E optionalEnum(const Json& object, const char* key, const Names& names, E fallback)
{
    const Json* v = member(object, key);
    if (!v)
        return fallback;
    if (!v->is_string())
        fail(key, QStringLiteral("is not a text"));
    auto parsed = names.parse(v->get<std::string>());
    if (!parsed)
        fail(key, QStringLiteral("names no %1 value").arg(QLatin1String(names.type)));
    return *parsed;
}

bool optionalBool(const Json& object, const char* key, bool fallback)
{
    const Json* v = member(object, key);
    if (!v)
        return fallback;
    if (!v->is_boolean())
        fail(key, QStringLiteral("is not a boolean"));
    return v->get<bool>();
}
} // namespace

QString valueName(AppThemeMode v)
{
    return kThemeModes.name(v);
}
QString valueName(AppLocale v)
{
    return kLocales.name(v);
}
QString valueName(HomePageType v)
{
    return kHomePageTypes.name(v);
}
QString valueName(AutoPasteType v)
{
    return kAutoPasteTypes.name(v);
}
QString valueName(LanguageMode v)
{
    return kLanguageModes.name(v);
}

QString toString(AppThemeMode v)
{
    return debugText(kThemeModes, v);
}
QString toString(AppLocale v)
{
    return debugText(kLocales, v);
}
QString toString(HomePageType v)
{
    return debugText(kHomePageTypes, v);
}
QString toString(AutoPasteType v)
{
    return debugText(kAutoPasteTypes, v);
}
QString toString(LanguageMode v)
{
    return debugText(kLanguageModes, v);
}

QLocale toLocale(AppLocale locale, const QLocale& fallback)
{
    switch (locale) {
    case AppLocale::en:
        return QLocale(QStringLiteral("en"));
    case AppLocale::de:
        return QLocale(QStringLiteral("de"));
    case AppLocale::system:
        break;
    }
    return fallback;
}

const AppSettings& AppSettings::defaults()
{
    static const AppSettings record;
    return record;
}

AppSettings AppSettings::copyWith(const AppSettingsChanges& c) const
{
    AppSettings next = *this;
    if (c.themeMode)
        next.themeMode = *c.themeMode;
    if (c.homePageType)
        next.homePageType = *c.homePageType;
    if (c.autoPasteType)
        next.autoPasteType = *c.autoPasteType;
    if (c.languageMode)
        next.languageMode = *c.languageMode;
    if (c.floating)
        next.floating = *c.floating;
    if (c.translucent)
        next.translucent = *c.translucent;
    if (c.hotkeys)
        next.hotkeys = *c.hotkeys;
    if (c.inputDeviceId)
        next.inputDeviceId = c.inputDeviceId->value();
    if (c.enablePostProcessing)
        next.enablePostProcessing = *c.enablePostProcessing;
    if (c.acceptedAppTerms)
        next.acceptedAppTerms = *c.acceptedAppTerms;
    if (c.keepHistory)
        next.keepHistory = *c.keepHistory;
    return next;
}

nlohmann::ordered_json AppSettings::toData() const
{
    Json hotkeyIds = Json::array();
    for (const auto& key : hotkeys)
        hotkeyIds.push_back(key.keyId);
    Json data = Json::object();
    data["theme_mode"] = valueName(themeMode).toStdString();
    data["locale"] = valueName(locale).toStdString();
    data["home_page_type"] = valueName(homePageType).toStdString();
    data["auto_paste_type"] = valueName(autoPasteType).toStdString();
    data["language_mode"] = valueName(languageMode).toStdString();
    data["floating"] = floating;
    data["translucent"] = translucent;
    data["hotkeys"] = std::move(hotkeyIds);
    data["input_device_id"] = inputDeviceId ? Json(inputDeviceId->toStdString()) : Json(nullptr);
    data["enable_post_processing"] = enablePostProcessing;
    data["accepted_app_terms"] = acceptedAppTerms;
    data["keep_history"] = keepHistory;
    return data;
}

QString AppSettings::toJsonText() const
{
    return QString::fromStdString(toData().dump());
}

AppSettings AppSettings::fromData(const nlohmann::ordered_json* object)
{
    if (!object || object->is_null())
        return defaults();
    if (!object->is_object())
        throw AppSettingsReadError(QStringLiteral("Stored app settings are invalid: not a JSON object"));
    const Json& o = *object;
    AppSettings s;
    s.themeMode = requiredEnum(o, "theme_mode", kThemeModes);
    s.locale = requiredEnum(o, "locale", kLocales);
    s.homePageType = optionalEnum(o, "home_page_type", kHomePageTypes, HomePageType::expanded);
    s.languageMode = optionalEnum(o, "language_mode", kLanguageModes, LanguageMode::german);

    s.autoPasteType = AutoPasteType::cursorViaClipboard;
    if (const Json* v = member(o, "auto_paste_type")) {
        if (!v->is_string())
            fail("auto_paste_type", QStringLiteral("is not a text"));
        // An unknown name falls back instead of failing: older and newer builds know other methods.
        s.autoPasteType = kAutoPasteTypes.parse(v->get<std::string>()).value_or(AutoPasteType::cursorViaClipboard);
    }

    s.floating = optionalBool(o, "floating", false);
    s.translucent = optionalBool(o, "translucent", true);
    s.acceptedAppTerms = optionalBool(o, "accepted_app_terms", false);
    s.enablePostProcessing = optionalBool(o, "enable_post_processing", true);
    s.keepHistory = optionalBool(o, "keep_history", false);

    if (const Json* v = member(o, "hotkeys")) {
        if (!v->is_array())
            fail("hotkeys", QStringLiteral("is not an array"));
        s.hotkeys.clear();
        for (const auto& element : *v) {
            if (!element.is_number_integer())
                fail("hotkeys", QStringLiteral("holds an element that is not an integer"));
            s.hotkeys.push_back(LogicalKey { element.get<std::int64_t>() });
        }
    }

    if (const Json* v = member(o, "input_device_id")) {
        if (!v->is_string())
            fail("input_device_id", QStringLiteral("is not a text"));
        s.inputDeviceId = QString::fromStdString(v->get<std::string>());
    }
    return s;
}

AppSettings AppSettings::fromJsonText(const QString& text)
{
    Json parsed = Json::parse(text.toStdString(), nullptr, false);
    if (parsed.is_discarded())
        throw AppSettingsReadError(QStringLiteral("Stored app settings are not valid JSON"));
    return fromData(&parsed);
}

QString AppSettings::toString() const
{
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    QStringList keys;
    for (const auto& key : hotkeys)
        keys << key.toString();
    const QStringList fields {
        QStringLiteral("themeMode: ") + talvo::toString(themeMode),
        QStringLiteral("locale: ") + talvo::toString(locale),
        QStringLiteral("homePageType: ") + talvo::toString(homePageType),
        QStringLiteral("autoPasteType: ") + talvo::toString(autoPasteType),
        QStringLiteral("languageMode: ") + talvo::toString(languageMode),
        QStringLiteral("floating: ") + flag(floating),
        QStringLiteral("translucent: ") + flag(translucent),
        QStringLiteral("hotkeys: [") + keys.join(QStringLiteral(", ")) + QLatin1Char(']'),
        QStringLiteral("inputDeviceId: ") + inputDeviceId.value_or(QStringLiteral("null")),
        QStringLiteral("enablePostProcessing: ") + flag(enablePostProcessing),
        QStringLiteral("acceptedAppTerms: ") + flag(acceptedAppTerms),
        QStringLiteral("keepHistory: ") + flag(keepHistory),
    };
    return QStringLiteral("AppSettings(") + fields.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace talvo
