/*
 * Checks how the settings object publishes, loads and stores one record, using a real settings
 * file in a temporary home. It publishes defaults at once, loads the stored record later through
 * the event loop, and publishes an update before writing it. The tests share one file on disk,
 * which is removed before each of them, and they read or plant its content directly through
 * QSettings. Problems while loading go to the error reporter, whose observer collects them, while
 * a failed write reaches whoever awaits the update.
 */
#include "talvo_db/app_settings_bloc.h"
#include "talvo_db/app_settings_builder.h"
#include "pemra_utils/error_reporter.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QFile>
#include <QLabel>
#include <QSettings>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {
// The name of the store and the key inside it, joined by a dot. It must match what the store
// writes, or the raw helpers below would look at a different entry.
const QString kFullKey = QStringLiteral("talvo_app_settings_v1.app_settings");

class AppSettingsBlocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is the same for all tests, so a record left by an earlier one would otherwise
        // be loaded as if the user had stored it.
        QFile::remove(iniFile());
        ErrorReporter::setObserver([this](const QString& text) { reported << text; });
    }
    // The observer captures this fixture, so it has to be removed before the fixture is destroyed;
    // a later report would otherwise write into a dead list.
    void TearDown() override { ErrorReporter::setObserver({}); }

    static QString iniFile() { return talvo::testing::temporaryHome() + QStringLiteral("/.config/Talvo/Talvo.ini"); }
    static std::shared_ptr<KeyValueStore> settingsStore()
    {
        return std::make_shared<SharedPreferencesKeyValueStore>(QStringLiteral("talvo_app_settings_v1"));
    }
    static void storeRaw(const QString& text)
    {
        QSettings raw(iniFile(), QSettings::IniFormat);
        raw.setValue(kFullKey, text);
        // Writes the file now, so the store under test finds the record when it loads.
        raw.sync();
    }
    static QVariant storedRaw()
    {
        QSettings raw(iniFile(), QSettings::IniFormat);
        // Gives an invalid QVariant when the key is absent, which separates "never written" from
        // "written as empty".
        return raw.value(kFullKey);
    }

    // Everything the subject delivers to one listener that subscribed right after construction.
    struct Recorder {
        // Declared before the subscription, so the list already exists if a value is delivered
        // while listening starts. The callback captures this object, so a Recorder must stay where
        // it was built.
        std::vector<std::optional<AppSettings>> seen;
        Subscription subscription;
        explicit Recorder(AppSettingsBloc& bloc)
            : subscription(
                bloc.appSettings().listen([this](const std::optional<AppSettings>& v) { seen.push_back(v); }))
        {
        }
    };

    QStringList reported;
};
} // namespace

TEST_F(AppSettingsBlocTest, NothingStoredPublishesDefaultsTwiceAndWritesNothing)
{
    AppSettingsBloc bloc(settingsStore());
    EXPECT_EQ(bloc.current(), AppSettings::defaults()); // at once
    Recorder recorder(bloc);
    // Two values are expected: the defaults on subscribing and the defaults again once the load
    // finds nothing. Draining afterwards would bring out a third.
    ASSERT_TRUE(waitUntil([&] { return bloc.loadFinished() && recorder.seen.size() == 2; }));
    drainEvents();
    EXPECT_EQ(
        recorder.seen, (std::vector<std::optional<AppSettings>> { AppSettings::defaults(), AppSettings::defaults() }));
    // Loading must not write the defaults back; the entry appears only after an update.
    EXPECT_FALSE(storedRaw().isValid());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(AppSettingsBlocTest, AStoredRecordFollowsTheDefaults)
{
    storeRaw(QStringLiteral(R"({"theme_mode":"dark","locale":"en","floating":true,"hotkeys":[]})"));
    AppSettingsBloc bloc(settingsStore());
    Recorder recorder(bloc);
    ASSERT_TRUE(waitUntil([&] { return recorder.seen.size() == 2; }));
    drainEvents();
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0], AppSettings::defaults());
    ASSERT_TRUE(recorder.seen[1]);
    EXPECT_EQ(recorder.seen[1]->themeMode, AppThemeMode::dark);
    EXPECT_EQ(recorder.seen[1]->locale, AppLocale::en);
    EXPECT_TRUE(recorder.seen[1]->floating);
    // An empty list in the record is a choice of its own and does not fall back to the default
    // hotkeys. The home page type is missing from the record and does get its default.
    EXPECT_TRUE(recorder.seen[1]->hotkeys.empty());
    EXPECT_EQ(recorder.seen[1]->homePageType, HomePageType::expanded);
}

TEST_F(AppSettingsBlocTest, AnUnreadableRecordLeavesTheDefaultsIsReportedAndIsKeptUntilTheNextUpdate)
{
    // Three ways to be unreadable: an unknown enum name, a hotkey of the wrong type, and text that
    // is not JSON. In the second, theme and locale are valid but must not be applied, because a
    // record is taken as a whole or not at all.
    for (const QString& bad : { QStringLiteral(R"({"theme_mode":"sepia","locale":"system"})"),
             QStringLiteral(R"({"theme_mode":"dark","locale":"en","hotkeys":["a"]})"), QStringLiteral("{not json") }) {
        // The loop runs inside one test, so SetUp does not clear the list between the cases.
        reported.clear();
        storeRaw(bad);
        AppSettingsBloc bloc(settingsStore());
        Recorder recorder(bloc);
        ASSERT_TRUE(waitUntil([&] { return bloc.loadFinished() && !reported.isEmpty(); })) << bad.toStdString();
        drainEvents();
        EXPECT_EQ(recorder.seen, (std::vector<std::optional<AppSettings>> { AppSettings::defaults() }));
        EXPECT_EQ(bloc.current(), AppSettings::defaults());
        EXPECT_TRUE(reported.first().startsWith(QStringLiteral("Stored app settings are")))
            << reported.first().toStdString();
        // The bad text stays on disk, so nothing is lost just by starting the program.
        EXPECT_EQ(storedRaw().toString(), bad);

        runTask(bloc.updateAppSettingsBuilder([](const AppSettings& s) { return s.copyWith({ .floating = true }); }));
        // The update starts from the published defaults, so the new record has floating set and
        // nothing carried over from the bad one.
        EXPECT_EQ(storedRaw().toString(), AppSettings::defaults().copyWith({ .floating = true }).toJsonText());
    }
}

TEST_F(AppSettingsBlocTest, UpdatesPublishFirstStoreSecondOneValueEach)
{
    AppSettingsBloc bloc(settingsStore());
    Recorder recorder(bloc);
    ASSERT_TRUE(waitUntil([&] { return bloc.loadFinished() && recorder.seen.size() == 2; }));

    // The task is kept instead of awaited, so the next line can look at the published value first.
    auto update = bloc.updateAppSettingsBuilder(
        [](const AppSettings& s) { return s.copyWith({ .themeMode = AppThemeMode::dark }); });
    EXPECT_EQ(bloc.current()->themeMode, AppThemeMode::dark); // published before the write completed
    runTask(std::move(update));
    runTask(bloc.updateAppSettingsBuilder([](const AppSettings& s) {
        return s.copyWith({ .inputDeviceId = SelectedValue<QString>(QStringLiteral("mic-2")) });
    }));
    drainEvents();

    ASSERT_EQ(recorder.seen.size(), 4u);
    EXPECT_EQ(recorder.seen[2]->themeMode, AppThemeMode::dark);
    EXPECT_EQ(recorder.seen[3]->inputDeviceId, QStringLiteral("mic-2"));
    // The exact text pins the key names, their order and the enum names of the stored format. It
    // holds both changes, which shows that the second update was built on the first.
    EXPECT_EQ(storedRaw().toString().toStdString(),
        R"({"theme_mode":"dark","locale":"system","home_page_type":"expanded","auto_paste_type":"cursorViaClipboard","language_mode":"german","floating":false,"translucent":true,"hotkeys":[8589934855],"input_device_id":"mic-2","enable_post_processing":true,"accepted_app_terms":false,"keep_history":false})");

    // A restart reads back what was stored.
    AppSettingsBloc restarted(settingsStore());
    ASSERT_TRUE(waitUntil([&] { return restarted.loadFinished(); }));
    EXPECT_EQ(restarted.current(), recorder.seen[3]);
}

TEST_F(AppSettingsBlocTest, AFailedWriteKeepsTheNewRecordPublishedAndReachesTheCaller)
{
    const QString blocker = talvo::testing::temporaryHome() + QStringLiteral("/not-a-folder");
    // An ordinary file stands where the store would need a folder, so the settings file below it
    // cannot be created and the write has to fail.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    AppSettingsBloc bloc(std::make_shared<SharedPreferencesKeyValueStore>(
        QStringLiteral("talvo_app_settings_v1"), blocker + QStringLiteral("/Talvo.ini")));
    ASSERT_TRUE(waitUntil([&] { return bloc.loadFinished(); }));

    const AppSettings next = AppSettings::defaults().copyWith({ .translucent = false });
    EXPECT_THROW(runTask(bloc.updateAppSettings(next)), Error);
    // The value is not rolled back: the running program keeps the new settings even though they
    // were not stored.
    EXPECT_EQ(bloc.current(), next);
}

namespace {
// The plain store whose reads wait until the test opens them, so an update can come in mid-load.
class SlowReadingStore : public QObject, public KeyValueStore {
    Q_OBJECT
public:
    // Does the actual storage. Writes and removals go straight to it; only reads are held back.
    std::shared_ptr<KeyValueStore> inner;
    bool open = false;
    int readsWaiting = 0;
    QCoro::Task<std::optional<QString>> getString(QString key) override
    {
        // A copy taken before the suspension, so the read continues on the store it started with,
        // even if the member is replaced meanwhile.
        auto store = inner;
        if (!open) {
            // Lets the test wait until the load is really suspended here before it makes its
            // update.
            ++readsWaiting;
            co_await qCoro(this, &SlowReadingStore::opened);
        }
        co_return co_await store->getString(key);
    }
    QCoro::Task<void> setString(QString key, QString value) override { return inner->setString(key, value); }
    QCoro::Task<void> removeValue(QString key) override { return inner->removeValue(key); }
    void openReads()
    {
        // Set before the signal, so a read that starts while the waiting ones resume goes straight
        // through instead of waiting for a signal already sent.
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};
} // namespace

TEST_F(AppSettingsBlocTest, AnUpdateMadeWhileLoadingWins)
{
    storeRaw(QStringLiteral(R"({"theme_mode":"dark","locale":"system"})"));
    auto store = std::make_shared<SlowReadingStore>();
    store->inner = settingsStore();
    AppSettingsBloc bloc(store);
    ASSERT_TRUE(waitUntil([&] { return store->readsWaiting == 1; }));
    ASSERT_FALSE(bloc.loadFinished());
    runTask(bloc.updateAppSettingsBuilder([](const AppSettings& s) { return s.copyWith({ .floating = true }); }));
    store->openReads();
    ASSERT_TRUE(waitUntil([&] { return bloc.loadFinished(); }));
    drainEvents();
    // The stored record said dark with no floating. The update was made from the defaults, so
    // floating together with the system theme shows that the late record was dropped and not
    // merged in.
    EXPECT_TRUE(bloc.current()->floating);
    EXPECT_EQ(bloc.current()->themeMode, AppThemeMode::system);
}

TEST_F(AppSettingsBlocTest, TheBuilderRedrawsWithEverySettingsValue)
{
    AppSettingsBloc bloc(settingsStore());
    QStringList drawn;
    auto* builder = new AppSettingsBuilder(bloc, [&](QWidget*, const std::optional<AppSettings>& s) -> QWidget* {
        // One entry per build, so the list shows how often and with which value the widget was
        // drawn.
        drawn << (s ? valueName(s->themeMode) : QStringLiteral("none"));
        return new QLabel(drawn.last());
    });
    auto* root = BlocProvider<AppSettingsBloc>::create(&bloc, builder);
    ASSERT_TRUE(waitUntil([&] { return bloc.loadFinished() && drawn.size() >= 2; }));
    runTask(bloc.updateAppSettingsBuilder(
        [](const AppSettings& s) { return s.copyWith({ .themeMode = AppThemeMode::light }); }));
    ASSERT_TRUE(waitUntil([&] { return drawn.last() == QStringLiteral("light"); }));
    // the defaults at creation (not drawn twice), the loaded record, the change
    EXPECT_EQ(drawn, (QStringList { QStringLiteral("system"), QStringLiteral("system"), QStringLiteral("light") }));

    // Found through the provider above a context.
    auto* found
        = AppSettingsBuilder::create(builder, [](QWidget*, const std::optional<AppSettings>&) { return new QWidget; });
    // Built once right at creation, from the value the settings object already holds.
    EXPECT_EQ(found->buildCount(), 1);
    delete found;
    delete root;
}

#include "app_settings_bloc_test.moc"
