/*
 * Checks that language and brightness are taken from the app settings, first in a running frame
 * and then in the functions that choose them. The first test saves settings through an
 * AppSettingsBloc on a fake store, drains the event loop, and reads the outcome from QLocale, the
 * frame and a recording window. The second hands plain values to the choosing functions and needs
 * no event loop.
 */
#include "talvo_app/app_frame_choice.h"
#include "talvo_app/app_frames.h"
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/tests/support/fake_desktop_window_utils.h"
#include "testing/test_support.h"
#include "testing/fakes/fake_key_value_store.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::FakeDesktopWindowUtils;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;

// The signed-in frame follows every change of language and theme, not only the first one: the
// process-wide locale for dates and numbers, the component library's texts and the theme.
TEST(TalvoApp, FollowsEveryLanguageAndThemeChange)
{
    auto store = std::make_shared<FakeKeyValueStore>();
    AppSettingsBloc settings(store);
    drainEvents();
    FakeDesktopWindowUtils window;
    int homes = 0;
    TalvoApp frame(
        &settings, &window,
        [&] {
            ++homes;
            return new QWidget;
        },
        true);

    struct Step {
        AppLocale locale;
        AppThemeMode theme;
        const char* language;
        Brightness brightness;
    };
    // The second to fourth steps change one value each and the last changes both. Coming back to
    // en, de and dark shows that later changes are followed too.
    const std::vector<Step> steps = {
        { AppLocale::en, AppThemeMode::dark, "en", Brightness::dark },
        { AppLocale::de, AppThemeMode::dark, "de", Brightness::dark },
        { AppLocale::de, AppThemeMode::light, "de", Brightness::light },
        { AppLocale::en, AppThemeMode::light, "en", Brightness::light },
        { AppLocale::de, AppThemeMode::dark, "de", Brightness::dark },
    };
    for (const auto& step : steps) {
        AppSettings next = *settings.current();
        next.locale = step.locale;
        next.themeMode = step.theme;
        runTask(settings.updateAppSettings(next));
        drainEvents();
        // A default-constructed QLocale takes the process-wide default, so "de_DE" is cut to "de"
        // here.
        EXPECT_EQ(QLocale().name().left(2), step.language);
        EXPECT_EQ(frame.app()->appLocale().name().left(2), step.language);
        EXPECT_EQ(frame.app()->brightness(), step.brightness);
        EXPECT_EQ(window.calls.last(), step.brightness == Brightness::dark ? "brightness dark" : "brightness light");
    }
    // The default locale outlives this test, so it is put back for the tests that run after it in
    // the same process.
    QLocale::setDefault(QLocale::c());
}

TEST(AppFrameChoice, BrightnessAndLocaleFollowTheSettingsOrTheSystem)
{
    const auto with
        = [](AppThemeMode mode) { return std::optional(AppSettings::defaults().copyWith({ .themeMode = mode })); };
    // The fallback is the opposite of the chosen mode, so a result taken from it would fail.
    EXPECT_EQ(frameBrightness(with(AppThemeMode::dark), FrameBrightness::light), FrameBrightness::dark);
    EXPECT_EQ(frameBrightness(with(AppThemeMode::light), FrameBrightness::dark), FrameBrightness::light);
    EXPECT_EQ(frameBrightness(with(AppThemeMode::system), FrameBrightness::dark), FrameBrightness::dark);
    EXPECT_EQ(frameBrightness(std::nullopt, FrameBrightness::dark), FrameBrightness::dark);

    // French (Canada) is neither en nor de, so the last two checks pass only if the system locale
    // comes back whole, territory included.
    const QLocale system(QLocale::French, QLocale::Canada);
    const auto german = AppSettings::fromJsonText(QStringLiteral(R"({"theme_mode":"system","locale":"de"})"));
    EXPECT_EQ(frameLocale(german, system).language(), QLocale::German);
    EXPECT_EQ(frameLocale(AppSettings::defaults(), system), system);
    EXPECT_EQ(frameLocale(std::nullopt, system), system);
}
