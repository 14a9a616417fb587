/*
 * Checks how the settings record is written to and read from its JSON text, how copyWith changes
 * it, and how its enums turn into text and locales. Writing is compared character by character,
 * while reading is driven by a table: one parameterised body parses each case, passes the result
 * to fromData and either expects AppSettingsReadError or runs the case's own check. Together the
 * cases fix the reading rules: theme_mode and locale are required, the other members fall back to
 * their defaults when absent or null, and a value of the wrong type is an error.
 */
#include "talvo_db/app_settings.h"

#include <gtest/gtest.h>

using namespace talvo;
using Json = nlohmann::ordered_json;

namespace {
// Compared as a whole string, so member order, the lack of spaces and the explicit null for the
// device all count. The one hotkey is the decimal form of LogicalKey::kMetaRightId.
const char* const kDefaultsText
    = R"({"theme_mode":"system","locale":"system","home_page_type":"expanded","auto_paste_type":"cursorViaClipboard","language_mode":"german","floating":false,"translucent":true,"hotkeys":[8589934855],"input_device_id":null,"enable_post_processing":true,"accepted_app_terms":false,"keep_history":false})";
}

// Also ties the member initialisers to defaults(), so a default changed in one place but not in
// the other fails here.
TEST(AppSettings, DefaultsSerialiseToTheExactStoredText)
{
    EXPECT_EQ(AppSettings::defaults().toJsonText().toStdString(), kDefaultsText);
    EXPECT_EQ(AppSettings {}, AppSettings::defaults());
}

TEST(AppSettings, AnUpdatedRecordKeepsTheMemberOrderAndRoundTrips)
{
    // Each member except locale gets a value that differs from its default, so one that copyWith,
    // the writer or the reader drops shows up in the comparisons below.
    const AppSettings changed = AppSettings::defaults().copyWith({
        .themeMode = AppThemeMode::dark,
        .homePageType = HomePageType::small,
        .autoPasteType = AutoPasteType::cursorLegacy,
        .languageMode = LanguageMode::all,
        .floating = true,
        .translucent = false,
        .hotkeys = std::vector<LogicalKey> { { 0x100000305 }, { LogicalKey::kMetaRightId } },
        .inputDeviceId = SelectedValue<QString>(QStringLiteral("alsa:mic \"1\"")),
        .enablePostProcessing = false,
        .acceptedAppTerms = true,
        .keepHistory = true,
    });
    // The first hotkey, 0x100000305, is written in decimal as 4294968069, which does not fit in 32
    // bits. The quotes inside the device id must come out escaped.
    const std::string expected
        = R"({"theme_mode":"dark","locale":"system","home_page_type":"small","auto_paste_type":"cursorLegacy","language_mode":"all","floating":true,"translucent":false,"hotkeys":[4294968069,8589934855],"input_device_id":"alsa:mic \"1\"","enable_post_processing":false,"accepted_app_terms":true,"keep_history":true})";
    EXPECT_EQ(changed.toJsonText().toStdString(), expected);
    EXPECT_EQ(AppSettings::fromJsonText(changed.toJsonText()), changed);
}

TEST(AppSettings, CopyWithNeverReplacesTheLocaleAndTellsClearingFromKeeping)
{
    // Locale and device are stored with values other than their defaults, so that a reset by
    // copyWith cannot pass for a kept value.
    AppSettings stored = AppSettings::fromJsonText(
        QStringLiteral(R"({"theme_mode":"light","locale":"de","input_device_id":"mic-7"})"));
    ASSERT_EQ(stored.locale, AppLocale::de);

    // The update does not name the device, which means keep: mic-7 must survive.
    const AppSettings kept = stored.copyWith({ .floating = true });
    EXPECT_EQ(kept.locale, AppLocale::de);
    EXPECT_EQ(kept.inputDeviceId, QStringLiteral("mic-7"));
    EXPECT_TRUE(kept.floating);

    // A SelectedValue that holds nullopt is a value that was given and is empty, so it clears the
    // device. Leaving the member out, as above, keeps it.
    const AppSettings cleared = stored.copyWith({ .inputDeviceId = SelectedValue<QString>(std::nullopt) });
    EXPECT_EQ(cleared.inputDeviceId, std::nullopt);
    EXPECT_EQ(cleared.locale, AppLocale::de);
}

// One row of the reading table. When fails is true the check is left empty and is not called; when
// it is false the check must be callable, as an empty std::function throws.
struct ReadCase {
    // Becomes the last part of the generated test name, so it must be unique in the table and
    // contain only characters GoogleTest accepts there.
    const char* name;
    const char* json; // nullptr: no object at all
    bool fails;
    std::function<void(const AppSettings&)> check;
};

class AppSettingsFromData : public ::testing::TestWithParam<ReadCase> { };

TEST_P(AppSettingsFromData, FollowsTheReadingRules)
{
    const ReadCase& c = GetParam();
    // Owns the parsed value for as long as fromData uses the pointer to it. It stays empty for a
    // null json, while the text "null" fills it with a JSON null; both routes must give the
    // defaults.
    std::optional<Json> object;
    // The case text itself must be valid JSON, because a parse error here would come from the JSON
    // library and not from the code under test.
    if (c.json)
        object = Json::parse(c.json);
    if (c.fails) {
        EXPECT_THROW(AppSettings::fromData(object ? &*object : nullptr), AppSettingsReadError);
        return;
    }
    const AppSettings read = AppSettings::fromData(object ? &*object : nullptr);
    c.check(read);
}

// Shared by the cases in which nothing stored differs from a default.
const auto isDefaults = [](const AppSettings& s) { EXPECT_EQ(s, AppSettings::defaults()); };

// An unknown enum name is an error for theme, locale, home page and language, and case matters:
// "Dark" is refused. Only auto_paste_type tolerates an unknown name, and even there a number is
// refused.
INSTANTIATE_TEST_SUITE_P(Cases, AppSettingsFromData,
    ::testing::Values(ReadCase { "absentObject", nullptr, false, isDefaults },
        ReadCase { "jsonNull", "null", false, isDefaults },
        ReadCase { "onlyRequiredMembers", R"({"theme_mode":"system","locale":"system"})", false, isDefaults },
        ReadCase { "everyOptionalMemberNull",
            R"({"theme_mode":"system","locale":"system","home_page_type":null,"auto_paste_type":null,"language_mode":null,"floating":null,"translucent":null,"hotkeys":null,"input_device_id":null,"enable_post_processing":null,"accepted_app_terms":null,"keep_history":null})",
            false, isDefaults },
        ReadCase { "missingThemeMode", R"({"locale":"system"})", true, {} },
        ReadCase { "nullThemeMode", R"({"theme_mode":null,"locale":"system"})", true, {} },
        ReadCase { "missingLocale", R"({"theme_mode":"dark"})", true, {} },
        ReadCase { "unknownThemeMode", R"({"theme_mode":"sepia","locale":"system"})", true, {} },
        ReadCase { "themeModeOfWrongCase", R"({"theme_mode":"Dark","locale":"system"})", true, {} },
        ReadCase { "unknownLocale", R"({"theme_mode":"dark","locale":"fr"})", true, {} },
        ReadCase { "unknownHomePageType", R"({"theme_mode":"dark","locale":"en","home_page_type":"tiny"})", true, {} },
        ReadCase { "unknownLanguageMode", R"({"theme_mode":"dark","locale":"en","language_mode":"french"})", true, {} },
        ReadCase { "unknownAutoPasteTypeFallsBack",
            R"({"theme_mode":"dark","locale":"en","auto_paste_type":"typeWriter"})", false,
            [](const AppSettings& s) {
                // Only the unknown member falls back. The theme and locale read from the same
                // object must survive, which rules out replacing the whole record by the defaults.
                EXPECT_EQ(s.autoPasteType, AutoPasteType::cursorViaClipboard);
                EXPECT_EQ(s.themeMode, AppThemeMode::dark);
                EXPECT_EQ(s.locale, AppLocale::en);
            } },
        ReadCase { "autoPasteTypeOfWrongType", R"({"theme_mode":"dark","locale":"en","auto_paste_type":3})", true, {} },
        ReadCase { "everyEnumByName",
            R"({"theme_mode":"light","locale":"de","home_page_type":"small","auto_paste_type":"none","language_mode":"all"})",
            false,
            [](const AppSettings& s) {
                // All five values differ from the defaults, so a member that was skipped in
                // reading cannot pass.
                EXPECT_EQ(s.themeMode, AppThemeMode::light);
                EXPECT_EQ(s.locale, AppLocale::de);
                EXPECT_EQ(s.homePageType, HomePageType::small);
                EXPECT_EQ(s.autoPasteType, AutoPasteType::none);
                EXPECT_EQ(s.languageMode, LanguageMode::all);
            } },
        ReadCase { "booleansAsStored",
            R"({"theme_mode":"system","locale":"system","floating":true,"translucent":false,"enable_post_processing":false,"accepted_app_terms":true,"keep_history":true})",
            false,
            [](const AppSettings& s) {
                // Each flag is stored as the opposite of its default, for the same reason.
                EXPECT_TRUE(s.floating);
                EXPECT_FALSE(s.translucent);
                EXPECT_FALSE(s.enablePostProcessing);
                EXPECT_TRUE(s.acceptedAppTerms);
                EXPECT_TRUE(s.keepHistory);
            } },
        ReadCase { "booleanAsText", R"({"theme_mode":"system","locale":"system","floating":"true"})", true, {} },
        ReadCase { "booleanAsNumber", R"({"theme_mode":"system","locale":"system","translucent":1})", true, {} },
        ReadCase { "emptyHotkeys", R"({"theme_mode":"system","locale":"system","hotkeys":[]})", false,
            [](const AppSettings& s) { EXPECT_TRUE(s.hotkeys.empty()); } },
        ReadCase { "hotkeysInOrder",
            R"({"theme_mode":"system","locale":"system","hotkeys":[97,8589934855,4294968069]})", false,
            [](const AppSettings& s) {
                // The ids are deliberately not in ascending order, so sorting them on reading
                // would fail.
                EXPECT_EQ(s.hotkeys, (std::vector<LogicalKey> { { 97 }, { 8589934855 }, { 4294968069 } }));
            } },
        ReadCase { "hotkeyAsText", R"({"theme_mode":"system","locale":"system","hotkeys":[97,"a"]})", true, {} },
        ReadCase { "hotkeyAsFraction", R"({"theme_mode":"system","locale":"system","hotkeys":[97.5]})", true, {} },
        ReadCase { "hotkeysNotAnArray", R"({"theme_mode":"system","locale":"system","hotkeys":97})", true, {} },
        ReadCase { "inputDevice", R"({"theme_mode":"system","locale":"system","input_device_id":"mic-1"})", false,
            [](const AppSettings& s) { EXPECT_EQ(s.inputDeviceId, QStringLiteral("mic-1")); } },
        ReadCase {
            "inputDeviceAsNumber", R"({"theme_mode":"system","locale":"system","input_device_id":5})", true, {} },
        ReadCase { "unknownMembersIgnored", R"({"theme_mode":"system","locale":"system","future_thing":{"x":1}})",
            false, isDefaults },
        ReadCase { "notAnObject", R"([1,2])", true, {} }),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(AppSettings, UndecodableTextIsAReadError)
{
    // A failure of the JSON parser must reach the caller as AppSettingsReadError. Empty text is an
    // error too, unlike an absent object or a JSON null, which give the defaults.
    EXPECT_THROW(AppSettings::fromJsonText(QStringLiteral("{\"theme_mode\":")), AppSettingsReadError);
    EXPECT_THROW(AppSettings::fromJsonText(QString()), AppSettingsReadError);
}

TEST(AppSettings, EnumTextFormsAndLocales)
{
    // This form carries the type name in front, unlike the bare name stored in JSON:
    // "AppThemeMode.system" here, "system" there.
    EXPECT_EQ(toString(AppThemeMode::system), QStringLiteral("AppThemeMode.system"));
    EXPECT_EQ(toString(AutoPasteType::cursorViaClipboard), QStringLiteral("AutoPasteType.cursorViaClipboard"));
    EXPECT_EQ(toString(LanguageMode::german), QStringLiteral("LanguageMode.german"));

    // French is neither of the fixed choices, so en and de cannot pass by returning the system
    // locale. Only two letters are compared because a QLocale name also carries a territory.
    const QLocale system(QLocale::French, QLocale::Canada);
    EXPECT_EQ(toLocale(AppLocale::en, system).name().left(2), QStringLiteral("en"));
    EXPECT_EQ(toLocale(AppLocale::de, system).name().left(2), QStringLiteral("de"));
    EXPECT_EQ(toLocale(AppLocale::system, system), system);
}
