// The settings screen and the feedback screen offscreen: section order of both forms, the selection
// lists and the one field each writes, the microphone list, the dictation-microphone tile, the
// training-consent switch, and the feedback form's rules.
#include "pemra_components/app.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_components/controls.h"
#include "pemra_utils/data_subject_builder.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "pemra_utils/error.h"
#include "talvo_app/screens/feedback/feedback_page.h"
#include "pemra_components/icons.h"
#include "pemra_utils/key_value_store.h"
#include "talvo_app/navigation/login_navigation_bloc.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "talvo_app/screens/page_factories.h"
#include "talvo_app/tests/support/screen_window.h"
#include "talvo_app/screens/settings/settings_page.h"
#include "pemra_components/styled_textfield.h"
#include "testing/test_support.h"
#include "testing/fakes/fake_dictation_ports.h"
#include "testing/fakes/fake_key_value_store.h"
#include "testing/fakes/fake_recorder.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QLabel>
#include <QMap>
#include <QTimer>
#include <QVBoxLayout>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::FakeRecorder;
using namespace std::chrono_literals;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// Drives the settings and feedback widgets offscreen, with fakes in place of storage, recorder and
// network. A settings test seeds a fake store, loads an AppSettingsBloc from it, shows a page in a
// Window, taps a tile and then compares the JSON record in the store with the expected one. The
// store's write counter ties the steps together: it is reset after loading, so a wait for one
// write means the one caused by the tap. Tiles and list items are replaced when values change, so
// the helpers search the widget tree anew on each call. The feedback tests use FeedbackFixture,
// which records requests and decides how they are answered.
struct Settings {
    std::shared_ptr<FakeKeyValueStore> store = std::make_shared<FakeKeyValueStore>();
    std::unique_ptr<AppSettingsBloc> bloc;
    explicit Settings(AppSettings initial = {})
    {
        // The record has to be in the store before the bloc is created, because the bloc loads
        // from there.
        store->values.insert(QString::fromLatin1(AppSettingsBloc::kSettingsKey), initial.toJsonText());
        bloc = std::make_unique<AppSettingsBloc>(store);
        EXPECT_TRUE(waitUntil([&] { return bloc->loadFinished(); }));
        drainEvents();
        // Writes made while loading do not count, so a test can wait for exactly one.
        store->writes = 0;
    }
    // Parses the text in the store instead of asking the bloc, so a comparison covers what was
    // really saved.
    AppSettings stored() const
    {
        return AppSettings::fromJsonText(store->values.value(QString::fromLatin1(AppSettingsBloc::kSettingsKey)));
    }
};

// A DictationBloc on a fake recorder and fake ports, wired to the given settings. It keeps a
// pointer to them, so the settings must outlive it; the tests declare them first.
struct Dictation {
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::unique_ptr<DictationBloc> bloc;
    Dictation(AppSettingsBloc& settings, QList<AudioInputDevice> devices)
    {
        // Set before the bloc exists, so that its first listing already finds these devices.
        recorder->devices = std::move(devices);
        DictationBloc::Options options;
        options.recorder = recorder;
        options.ports = std::make_shared<talvo::testing::FakeDictationPorts>();
        // Narrows the stream of whole settings records to the saved microphone id. A record that
        // is not loaded yet is skipped, because passing it on would look like "no microphone
        // chosen".
        options.listenInputDeviceId = [s = &settings](std::function<void(const std::optional<QString>&)> onId) {
            return s->appSettings().listen([onId](const std::optional<AppSettings>& v) {
                if (v)
                    onId(v->inputDeviceId);
            });
        };
        bloc = std::make_unique<DictationBloc>(std::move(options));
        drainEvents();
    }
};

// Adds access to toasts and selection lists to the shared test window. The lookups return current
// widgets; a pointer kept across a change may belong to a tile that has been replaced.
struct Window : talvo::testing::ScreenWindow {
    explicit Window(QWidget* content, QSize size = QSize(450, 900))
        : ScreenWindow(content, size)
    {
    }
    QList<Toast*> toasts() const { return host->toasts(); }
    ModalRoute* modal() const { return Modal::topRoute(holder); }
    // Waits in two steps because the route can exist before its items are visible. A list that
    // stays empty for 3 seconds counts as a failure, so this does not suit a test that expects no
    // items.
    bool waitModal() const
    {
        return waitUntil([&] { return modal() != nullptr; }) && waitUntil([&] { return !items().isEmpty(); }, 3s);
    }
    // Hidden items are left out, so the indexes match what the user sees. Without an open list the
    // result is empty.
    QList<Tile*> items() const
    {
        QList<Tile*> list;
        if (auto* route = modal())
            for (auto* tile : route->findChildren<Tile*>(QStringLiteral("selectItem")))
                if (tile->isVisible())
                    list << tile;
        return list;
    }
    QString modalTitle() const
    {
        auto* title = modal() ? modal()->findChild<ModalTitle*>() : nullptr;
        return title ? title->text() : QString();
    }
    // Needs an open list. It returns once the route is gone, so the caller can open the next list
    // without finding the old one. The return type is void because the ASSERT macros require it.
    void closeModal()
    {
        auto* close = qobject_cast<Tappable*>(modal()->findChild<QWidget*>(QStringLiteral("modalCloseButton")));
        ASSERT_TRUE(close);
        close->tap();
        ASSERT_TRUE(waitUntil([&] { return modal() == nullptr; }));
    }
};

// The tile the host shows now (hosts replace their content on every change).
Tile* tileOf(QWidget* root, const QString& hostName)
{
    auto* host = root->findChild<SettingsTileHost*>(hostName);
    // Null stands for three cases: no host of that name, a host without content, or content that
    // is not a Tile.
    return host && host->content() ? qobject_cast<Tile*>(host->content()) : nullptr;
}

// Reads the value a tile displays, first from its value label and otherwise from its trailing
// text. The bracketed fallbacks match no expected value, so a failed comparison tells whether the
// tile or its label was missing.
QString valueOf(QWidget* root, const QString& hostName)
{
    auto* tile = tileOf(root, hostName);
    if (!tile)
        return QStringLiteral("<no tile>");
    // The label may contain zero-width spaces, which are invisible but would make a comparison
    // with plain text fail.
    if (auto* value = tile->findChild<QLabel*>(QStringLiteral("settingValue")))
        return value->text().remove(QChar(0x200B));
    if (auto* value = tile->findChild<QLabel*>(QStringLiteral("tileTrailingText")))
        return value->text();
    return QStringLiteral("<no value>");
}

// Matches by prefix, so different check icons count alike.
bool hasCheck(Tile* tile)
{
    for (auto* icon : tile->findChildren<Icon*>())
        if (icon->name().startsWith(QStringLiteral("check")))
            return true;
    return false;
}

QStringList sectionTitles(SettingsPage* page)
{
    QStringList titles;
    for (auto* section : page->sections())
        titles << section->title();
    return titles;
}

// The one field a change may touch: the stored record equals the old one with that field replaced.
void expectOneField(const Settings& s, const AppSettings& before, const AppSettingsChanges& change)
{
    EXPECT_EQ(s.stored(), before.copyWith(change)) << s.stored().toString().toStdString() << "\n"
                                                   << before.copyWith(change).toString().toStdString();
    // Guards the test itself: if the change equalled the initial value, the comparison above would
    // hold even though nothing had been written.
    EXPECT_NE(s.stored(), before);
}

} // namespace

// ---------------------------------------------------------------- settings

TEST(SettingsPage, SectionsOfBothFormsInOrder)
{
    Settings settings;
    {
        // signedIn keeps its default here, which gives the short form without the dictation
        // section and therefore without the hotkey tile.
        SettingsPage::Options options;
        options.dependencies.settings = settings.bloc.get();
        auto* page = new SettingsPage(std::move(options));
        Window window(page);
        EXPECT_EQ(sectionTitles(page), (QStringList { "App", "Weiteres", "Updates" }));
        EXPECT_FALSE(page->findChild<SettingsTileHost*>(QStringLiteral("HotkeySettingsTile")));
    }
    {
        Dictation dictation(*settings.bloc, {});
        DataSubject<std::optional<UserSettings>> consent { UserSettings { false } };
        SettingsPage::Options options;
        options.signedIn = true;
        options.dependencies.settings = settings.bloc.get();
        options.dependencies.dictation = dictation.bloc.get();
        // The two sections passed in have fixed places: the top one comes first, the bottom one
        // between "Diktieren" and "Weiteres".
        options.topSection = new SettingsSection(QStringLiteral("Account"), { new QLabel(QStringLiteral("a")) });
        options.bottomSection = new SettingsSection(
            QStringLiteral("Datenschutz"), { new UseRecordingsInTrainingTile(consent, TrainingConsentActions {}) });
        auto* page = new SettingsPage(std::move(options));
        Window window(page);
        EXPECT_EQ(
            sectionTitles(page), (QStringList { "Account", "App", "Diktieren", "Datenschutz", "Weiteres", "Updates" }));
        QStringList dictationTiles;
        // Index 2 is "Diktieren" in the order checked above; further down, index 4 is "Weiteres".
        for (auto* w : page->sections()[2]->tiles())
            dictationTiles << w->objectName();
        EXPECT_EQ(dictationTiles,
            (QStringList { "HotkeySettingsTile", "SupportedDevicesTile", "InputDeviceToggleTile",
                "AutoPasteTypeToggleTile", "LanguageModeToggleTile", "KeepHistoryToggleTile" }));
        QStringList more;
        for (auto* w : page->sections()[4]->tiles())
            more << w->objectName();
        EXPECT_EQ(more,
            (QStringList {
                "TosTile", "PrivacyPolicyTile", "ImprintTile", "LicensesTile", "AdvancedTile", "AboutTile" }));
    }
}

TEST(SettingsPage, SignInFormFromTheFactoryGoesBackToTheOverview)
{
    Settings settings;
    LoginNavigationBloc navigation;
    navigation.changeState(LoginState::settings);
    auto* context = new QWidget;
    // The factory is handed a context instead of the blocs, so the provider must be set up on that
    // context before the screen is built.
    auto* provided
        = MultiBlocProvider::create({ BlocDefiner::of(settings.bloc.get()), BlocDefiner::of(&navigation) }, context);
    Window window(provided);
    bool back = false;
    // The flag is set by this callback alone, so it proves that the header's button leads to the
    // function given to the factory.
    QWidget* screen = buildSettingsScreen(context, { .signedIn = false, .back = [&] { back = true; } });
    context->setLayout(new QVBoxLayout);
    context->layout()->addWidget(screen);
    drainEvents();
    auto* page = screen->findChild<SettingsPage*>();
    ASSERT_TRUE(page);
    EXPECT_EQ(sectionTitles(page), (QStringList { "App", "Weiteres", "Updates" }));
    auto* header = screen->findChild<PageHeader*>();
    ASSERT_TRUE(header && header->backButton());
    qobject_cast<Tappable*>(header->backButton())->tap();
    EXPECT_TRUE(back);
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Einstellungen"));
}

// Each list: its title, its items in order, the current one checked and disabled; closing it writes
// nothing; another item writes exactly its field.
TEST(SettingsPage, SelectionListsMarkTheCurrentValueAndWriteOneField)
{
    // One selection list. The indexes refer to labels, and change is the one field that choosing
    // an item has to alter.
    struct Case {
        const char* tile;
        QString title;
        QStringList labels;
        // Position of the default value, which need not be the first: for the language list it is
        // 1, because "Deutsch" is the default and stands second.
        int current;
        // Must differ from current, as the current item has no action. In the paste list, 3 is the
        // fourth label, "Aktueller Cursor (Legacy)".
        int choose;
        AppSettingsChanges change;
        QString valueAfter;
    };
    const std::vector<Case> cases {
        { "HomePageTypeToggleTile", QStringLiteral("Ansicht auswählen"), { "Standard", "Kompakt" }, 0, 1,
            { .homePageType = HomePageType::small }, QStringLiteral("Kompakt") },
        { "AutoPasteTypeToggleTile", QStringLiteral("Einfügemodus auswählen"),
            { "Aktueller Cursor (mittels Zwischenablage)", "Zwischenablage", "Keines", "Aktueller Cursor (Legacy)" }, 0,
            3, { .autoPasteType = AutoPasteType::cursorLegacy }, QStringLiteral("Aktueller Cursor (Legacy)") },
        { "LanguageModeToggleTile", QStringLiteral("Sprachmodus auswählen"), { "Alle Sprachen", "Deutsch" }, 1, 0,
            { .languageMode = LanguageMode::all }, QStringLiteral("Alle Sprachen") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        AppSettings initial;
        initial.floating = true; // not a default, so a write of the whole default record shows
        // A new store for each case, so the write counter starts at 0 and the previous choice is
        // not carried over.
        Settings settings(initial);
        Dictation dictation(*settings.bloc, {});
        SettingsPage::Options options;
        options.signedIn = true;
        options.dependencies.settings = settings.bloc.get();
        options.dependencies.dictation = dictation.bloc.get();
        auto* page = new SettingsPage(std::move(options));
        Window window(page);
        const QString name = QString::fromLatin1(c.tile);

        tileOf(page, name)->tap();
        ASSERT_TRUE(window.waitModal());
        EXPECT_EQ(window.modalTitle(), c.title);
        QStringList labels;
        for (auto* item : window.items())
            labels << item->titleLabel()->text();
        EXPECT_EQ(labels, c.labels);
        for (int i = 0; i < window.items().size(); ++i) {
            Tile* item = window.items()[i];
            // Checks both directions: the current item has the check and no action, the others
            // have an action and no check.
            EXPECT_EQ(hasCheck(item), i == c.current) << i;
            EXPECT_EQ(item->hasAction(), i != c.current) << i;
            EXPECT_TRUE(item->subtitleLabel() && !item->subtitleLabel()->text().isEmpty());
        }
        // the current item cannot be chosen; closing the list changes nothing
        window.items()[c.current]->tap();
        // Gives a tap that was wrongly accepted time to close the list or to write before the next
        // checks look.
        drainEvents();
        EXPECT_TRUE(window.modal());
        window.closeModal();
        drainEvents();
        // Covers both the tap on the current item and the closing of the list.
        EXPECT_EQ(settings.store->writes, 0);

        tileOf(page, name)->tap();
        ASSERT_TRUE(window.waitModal());
        window.items()[c.choose]->tap();
        ASSERT_TRUE(waitUntil([&] { return settings.store->writes == 1; }));
        expectOneField(settings, initial, c.change);
        // The tile is rebuilt from the changed settings, which can happen after the write, hence a
        // second wait.
        ASSERT_TRUE(waitUntil([&] { return valueOf(page, name) == c.valueAfter; }))
            << valueOf(page, name).toStdString();
    }
}

TEST(SettingsPage, SwitchesAndThemeButtonsWriteOneFieldEach)
{
    struct Case {
        std::function<void(QWidget* page)> click;
        AppSettingsChanges change;
    };
    // Returns a function instead of tapping at once, because the page of a case is created only
    // inside the loop below.
    auto tapTile
        = [](const char* host) { return [host](QWidget* page) { tileOf(page, QString::fromLatin1(host))->tap(); }; };
    auto tapTheme = [](const char* button) {
        return [button](QWidget* page) {
            qobject_cast<Tappable*>(page->findChild<QWidget*>(QStringLiteral("themeButton_") + QLatin1String(button)))
                ->tap();
        };
    };
    // Each change must differ from the default, or expectOneField would fail on its second check.
    // That is why floating is switched on but translucent off, and why "System", the default
    // theme, is not in the list.
    const std::vector<Case> cases {
        { tapTile("FloatingWindowToggleTile"), { .floating = true } },
        { tapTile("TranslucentWindowToggleTile"), { .translucent = false } },
        { tapTheme("Hell"), { .themeMode = AppThemeMode::light } },
        { tapTheme("Dunkel"), { .themeMode = AppThemeMode::dark } },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        AppSettings initial;
        // A value other than the default, so that a write which reset the other fields would be
        // noticed.
        initial.languageMode = LanguageMode::all;
        Settings settings(initial);
        SettingsPage::Options options;
        // The form for signed-out users is enough here: these tiles and buttons need no dictation
        // bloc.
        options.dependencies.settings = settings.bloc.get();
        auto* page = new SettingsPage(std::move(options));
        Window window(page);
        cases[i].click(page);
        ASSERT_TRUE(waitUntil([&] { return settings.store->writes == 1; }));
        expectOneField(settings, initial, cases[i].change);
    }

    // the switch shows the new value after the rebuild, and the selected theme button follows
    Settings settings;
    SettingsPage::Options options;
    options.dependencies.settings = settings.bloc.get();
    auto* page = new SettingsPage(std::move(options));
    Window window(page);
    tileOf(page, QStringLiteral("FloatingWindowToggleTile"))->tap();
    // Finds the tile again on each poll, because the host replaces it when the value changes; a
    // kept pointer would show the old switch or a deleted one.
    ASSERT_TRUE(waitUntil([&] {
        auto* tile = qobject_cast<SwitchTile*>(tileOf(page, QStringLiteral("FloatingWindowToggleTile")));
        return tile && tile->value();
    }));
    // the system theme is the default: that button is selected
    auto* system = page->findChild<QWidget*>(QStringLiteral("themeButton_System"));
    ASSERT_TRUE(system);
    // Reads the selection from the accessibility state, so the test also covers what a screen
    // reader is told.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(system)->state().checked, 1);
}

TEST(SettingsPage, KeyboardFocusStaysOnATileThatIsRebuilt)
{
    Settings settings;
    SettingsPage::Options options;
    options.dependencies.settings = settings.bloc.get();
    auto* page = new SettingsPage(std::move(options));
    Window window(page);
    // Qt gives a widget the keyboard focus only in the active window; without this, hasFocus()
    // below could stay false.
    window.holder->activateWindow();
    auto* host = page->findChild<SettingsTileHost*>(QStringLiteral("TranslucentWindowToggleTile"));
    // Valid only until the activation below, since the host then builds a new tile.
    auto* before = qobject_cast<Tappable*>(host->content());
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(before->hasFocus());
    // Counting builds is more reliable than comparing pointers, because a new tile may be
    // allocated at the address of the old one.
    const int builds = host->buildCount();
    before->activateByKeyboard();
    ASSERT_TRUE(waitUntil([&] { return host->buildCount() > builds; }));
    drainEvents();
    ASSERT_NE(host->content(), nullptr);
    // The widget that had the focus has been replaced, so the host must have passed the focus on.
    // Otherwise a keyboard user would lose their place after each switch.
    EXPECT_TRUE(host->content()->hasFocus());
    // Translucency is on by default, so one activation has to turn it off. This shows that the key
    // press reached the switch.
    EXPECT_FALSE(qobject_cast<SwitchTile*>(host->content())->value());
}

TEST(SettingsPage, AdvancedPagePostProcessingSwitch)
{
    Settings settings;
    auto* page = new AdvancedSettingsPage(*settings.bloc);
    Window window(page);
    auto* tile = qobject_cast<SwitchTile*>(tileOf(page, QStringLiteral("TranscriptPostProcessingToggleTile")));
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->value());
    EXPECT_EQ(tile->titleLabel()->text(), QStringLiteral("Transkript Post-Processing"));
    EXPECT_EQ(tile->subtitleLabel()->text(),
        QStringLiteral(
            "Automatisches Prozessieren von Ausdrücken wie \"neue Zeile\" oder \"Punkt\" in das entsprechende "
            "Zeichen."));
    // The default is on, so this tap must store false. The tile may be replaced afterwards, which
    // is why its texts are read before.
    tile->tap();
    ASSERT_TRUE(waitUntil([&] { return settings.store->writes == 1; }));
    expectOneField(settings, AppSettings {}, { .enablePostProcessing = false });
    auto* header = page->findChild<PageHeader*>();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->titleLabel()->text(), QStringLiteral("Erweiterte Einstellungen"));
}

TEST(SettingsPage, HotkeyTileStoresWhatTheDialogReturns)
{
    Settings settings;
    std::optional<std::vector<LogicalKey>> answer;
    std::vector<LogicalKey> openedWith;
    SettingsPage::Options options;
    options.signedIn = true;
    options.dependencies.settings = settings.bloc.get();
    // Replaces the hotkey dialog with a coroutine that finishes without suspending. It also
    // records the keys it was opened with, to show that the tile passes the current ones.
    options.dependencies.changeHotkeys
        = [&](QWidget*, std::vector<LogicalKey> current) -> QCoro::Task<std::optional<std::vector<LogicalKey>>> {
        openedWith = current;
        co_return std::optional<std::vector<LogicalKey>>(answer); // a copy: the test reads it afterwards
    };
    auto* page = new SettingsPage(std::move(options));
    Window window(page);
    tileOf(page, QStringLiteral("HotkeySettingsTile"))->tap();
    drainEvents();
    // Nothing has been stored yet, so the dialog receives the default hotkey, the right meta key.
    EXPECT_EQ(openedWith, std::vector<LogicalKey> { LogicalKey::metaRight() });
    EXPECT_EQ(settings.store->writes, 0); // closed without "Save"

    const LogicalKey k { 0x6b };
    answer = std::vector<LogicalKey> { LogicalKey { 0x200000100 }, k };
    tileOf(page, QStringLiteral("HotkeySettingsTile"))->tap();
    ASSERT_TRUE(waitUntil([&] { return settings.store->writes == 1; }));
    expectOneField(settings, AppSettings {}, { .hotkeys = *answer });
}

TEST(SettingsPage, MicrophoneTileAndList)
{
    const AudioInputDevice builtIn { QStringLiteral("alsa_input.pci.analog-stereo"), QStringLiteral("Built-in Audio") };
    const AudioInputDevice headset { QStringLiteral("alsa_input.usb-headset.mono"),
        QStringLiteral("USB Headset Mono") };
    const AudioInputDevice webcam { QStringLiteral("alsa_input.usb-webcam.stereo"), QStringLiteral("Webcam Stereo") };
    Settings settings;
    // The webcam is held back here and plugged in later, while the list is open.
    Dictation dictation(*settings.bloc, { builtIn, headset });
    SettingsPage::Options options;
    options.signedIn = true;
    options.dependencies.settings = settings.bloc.get();
    options.dependencies.dictation = dictation.bloc.get();
    auto* page = new SettingsPage(std::move(options));
    Window window(page);
    const QString tile = QStringLiteral("InputDeviceToggleTile");

    // nothing saved: "Standard", and no item is the current one
    EXPECT_EQ(valueOf(page, tile), QStringLiteral("Standard"));
    // Taken after the page is built, so listings made during construction do not count as the
    // reload on opening.
    const int listingsBefore = dictation.recorder->listings;
    tileOf(page, tile)->tap();
    ASSERT_TRUE(window.waitModal());
    EXPECT_GT(dictation.recorder->listings, listingsBefore); // opening reloads
    EXPECT_EQ(window.modalTitle(), QStringLiteral("Auswählen"));
    // An ASSERT, because later steps use these indexes: 0 is the built-in device, 1 the headset.
    ASSERT_EQ(window.items().size(), 2);
    for (auto* item : window.items())
        EXPECT_FALSE(hasCheck(item));

    // a device plugged in while the list is open appears after "refresh"
    dictation.recorder->devices.append(webcam);
    auto* refresh = qobject_cast<Tappable*>(window.modal()->findChild<QWidget*>(QStringLiteral("refreshInputDevices")));
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->accessibleName(), QStringLiteral("Aktualisieren"));
    refresh->tap();
    // The open list is refilled in place, so the items have to be fetched again. The new device
    // comes last, as in the recorder's list.
    ASSERT_TRUE(waitUntil([&] { return window.items().size() == 3; }));
    EXPECT_EQ(window.items()[2]->titleLabel()->text(), QStringLiteral("Webcam Stereo"));

    // choosing writes the device id only; the tile shows its label
    window.items()[1]->tap();
    ASSERT_TRUE(waitUntil([&] { return settings.store->writes == 1; }));
    expectOneField(settings, AppSettings {}, { .inputDeviceId = SelectedValue<QString>(headset.id) });
    // The record holds just the id, so the label has to come from the recorder's device list. That
    // is why the tile can change later than the store.
    ASSERT_TRUE(waitUntil([&] { return valueOf(page, tile) == headset.label; })) << valueOf(page, tile).toStdString();

    // reopened: the chosen one carries the check and is disabled
    tileOf(page, tile)->tap();
    ASSERT_TRUE(window.waitModal());
    // Opening reloads the devices, so the list may show an earlier state first. The checks by
    // index need all three items.
    ASSERT_TRUE(waitUntil([&] { return window.items().size() == 3; }));
    EXPECT_TRUE(hasCheck(window.items()[1]));
    EXPECT_FALSE(window.items()[1]->hasAction());
    // The selection is also reported to assistive technology, not merely drawn as an icon.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(window.items()[1])->state().selected);
    EXPECT_FALSE(hasCheck(window.items()[0]));

    // reset: the system's default again, "Standard" on the tile
    auto* reset = qobject_cast<Tappable*>(window.modal()->findChild<QWidget*>(QStringLiteral("resetInputDevice")));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->accessibleName(), QStringLiteral("Zurücksetzen"));
    reset->tap();
    // Reset closes the list by itself; the test does not press the close button.
    ASSERT_TRUE(waitUntil([&] { return window.modal() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return settings.store->writes == 2; }));
    // expectOneField does not fit here, because after the reset the record equals the one the test
    // began with. Comparing with the defaults shows that the saved id is gone.
    EXPECT_EQ(settings.stored(), AppSettings {});
    ASSERT_TRUE(waitUntil([&] { return valueOf(page, tile) == QStringLiteral("Standard"); }));
}

TEST(SettingsPage, SavedMicrophoneThatIsGoneShowsStandardAndNoCheck)
{
    AppSettings initial;
    // An id that matches none of the recorder's devices, like a headset that was unplugged after
    // it had been chosen.
    initial.inputDeviceId = QStringLiteral("alsa_input.unplugged");
    Settings settings(initial);
    Dictation dictation(*settings.bloc, { { QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in Audio") } });
    SettingsPage::Options options;
    options.signedIn = true;
    options.dependencies.settings = settings.bloc.get();
    options.dependencies.dictation = dictation.bloc.get();
    auto* page = new SettingsPage(std::move(options));
    Window window(page);
    // Without this wait, "Standard" could appear merely because the saved id had not reached the
    // bloc yet, and the test would pass without covering its case.
    ASSERT_TRUE(waitUntil([&] { return dictation.bloc->selectedInputDeviceId().value().has_value(); }));
    drainEvents();
    EXPECT_EQ(valueOf(page, QStringLiteral("InputDeviceToggleTile")), QStringLiteral("Standard"));
    tileOf(page, QStringLiteral("InputDeviceToggleTile"))->tap();
    ASSERT_TRUE(window.waitModal());
    ASSERT_EQ(window.items().size(), 1);
    EXPECT_FALSE(hasCheck(window.items()[0]));
    // The one device is not the current choice, so the user must be able to pick it.
    EXPECT_TRUE(window.items()[0]->hasAction());
}

TEST(SettingsPage, DeviceTileFollowsConnectedDevicesWhileOpen)
{
    ConnectedDeviceKeys keys { {} };
    auto* tile = new SupportedDevicesTile(&keys);
    // A tile without a source of devices must look the same as one whose source is empty.
    auto* none = new SupportedDevicesTile(nullptr);
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->addWidget(tile);
    l->addWidget(none);
    Window window(box);
    // Reads the content on each call, since the tile replaces it when the devices change. An empty
    // string means that there is no such label.
    auto subtitle = [](SupportedDevicesTile* t) {
        auto* tl = qobject_cast<Tile*>(t->content());
        return tl && tl->subtitleLabel() ? tl->subtitleLabel()->text() : QString();
    };
    EXPECT_EQ(subtitle(tile), QStringLiteral("Kein unterstütztes Diktiergerät erkannt"));
    EXPECT_EQ(subtitle(none), QStringLiteral("Kein unterstütztes Diktiergerät erkannt"));
    EXPECT_TRUE(tile->content()->findChild<QWidget*>(QStringLiteral("noDeviceIcon")));
    EXPECT_FALSE(qobject_cast<Tile*>(tile->content())->hasAction());

    // another vendor's device, or the supported one known but unplugged, is not a connected one
    keys.add({ { QStringLiteral("1234:5678"), true }, { QStringLiteral("2321:3100"), false } });
    // Waiting for the text would succeed at once, as it is already there. Processing the events
    // first gives a wrong update the chance to appear.
    drainEvents();
    EXPECT_EQ(subtitle(tile), QStringLiteral("Kein unterstütztes Diktiergerät erkannt"));

    // The same key as before, now marked as connected: key and flag together make the tile ready.
    keys.add({ { QStringLiteral("2321:3100"), true } });
    ASSERT_TRUE(waitUntil([&] { return subtitle(tile) == QStringLiteral("Bereit zum Diktieren"); }));
    auto* name = tile->content()->findChild<QLabel*>(QStringLiteral("deviceName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("Philips SpeechMike III"));

    // Unplugging arrives as the same key with false, and the tile must go back to its first state.
    keys.add({ { QStringLiteral("2321:3100"), false } });
    ASSERT_TRUE(waitUntil([&] { return subtitle(tile) == QStringLiteral("Kein unterstütztes Diktiergerät erkannt"); }));
}

TEST(SettingsPage, TrainingConsentUnreachableServiceKeepsTheSwitch)
{
    DataSubject<std::optional<UserSettings>> consent { std::nullopt };
    int refreshes = 0;
    // Optional, so that "no request was made" can be told apart from a request that carried false.
    std::optional<bool> sent;
    TrainingConsentActions actions {
        [&](UserV1UpdateUserSettingsPostRequestBody body) -> QCoro::Task<ApiResponse<Json>> {
            sent = body.useRecordingsForTraining;
            throw NetworkError(QStringLiteral("Connection refused"));
            // Not reached, but a co_return is what makes this lambda a coroutine. Without it the
            // exception would leave the call itself instead of the returned task.
            co_return ApiResponse<Json> {};
        },
        [&]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        },
    };
    auto* tile = new UseRecordingsInTrainingTile(consent, actions);
    Window window(tile);
    // not loaded: a progress indicator
    EXPECT_TRUE(tile->content()->findChild<ProgressIndicator*>());
    // The first value replaces the progress indicator with the switch; the same tile object stays
    // in place.
    consent.add(UserSettings { true });
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SwitchTile*>(tile->content()) != nullptr; }));
    auto* sw = qobject_cast<SwitchTile*>(tile->content());
    EXPECT_EQ(sw->titleLabel()->text(), QStringLiteral("Automatische Nutzung für Qualitätsverbesserung"));
    EXPECT_TRUE(sw->value());
    sw->tap();
    ASSERT_TRUE(waitUntil([&] { return !window.toasts().isEmpty(); }));
    // The switch showed true, so the tap asks for false. An empty optional does not equal false,
    // so this also proves that the request was made.
    EXPECT_EQ(sent, false);
    // The request threw, so the tile must not go on to reload.
    EXPECT_EQ(refreshes, 0);
    const ToastSpec& spec = window.toasts().front()->spec();
    EXPECT_EQ(spec.title, QStringLiteral("Fehler beim Aktualisieren der Einstellungen"));
    EXPECT_EQ(spec.type, ToastType::error);
    EXPECT_EQ(spec.subtitle.value_or(QString()), QStringLiteral("Connection refused"));
    EXPECT_EQ(spec.autoCloseDuration, std::chrono::milliseconds(1000));
    drainEvents();
    // Looked up again after the events are processed. The switch displays the value in consent,
    // which is still true, and not the value that was asked for.
    EXPECT_TRUE(qobject_cast<SwitchTile*>(tile->content())->value());
}

TEST(SettingsPage, TrainingConsentUnsuccessfulStatusShowsTheServiceValue)
{
    // The subject has a value from the start, so the switch is there at once and needs no wait.
    DataSubject<std::optional<UserSettings>> consent { UserSettings { false } };
    TrainingConsentActions actions {
        [](UserV1UpdateUserSettingsPostRequestBody) -> QCoro::Task<ApiResponse<Json>> {
            // Unlike the lost connection above, a refusal comes back as an ordinary response with
            // a status, and nothing is thrown.
            ApiResponse<Json> refused;
            refused.status = 500;
            refused.error = QStringLiteral("{\"error\":\"INTERNAL\"}");
            co_return refused;
        },
        [&]() -> QCoro::Task<void> {
            // the service kept what it had
            consent.add(UserSettings { false });
            co_return;
        },
    };
    auto* tile = new UseRecordingsInTrainingTile(consent, actions);
    Window window(tile);
    auto* sw = qobject_cast<SwitchTile*>(tile->content());
    ASSERT_TRUE(sw);
    sw->tap();
    ASSERT_TRUE(waitUntil([&] { return !window.toasts().isEmpty(); }));
    EXPECT_EQ(window.toastTitles(), QStringList { QStringLiteral("Einstellungen erfolgreich aktualisiert") });
    EXPECT_EQ(window.toasts().front()->spec().type, ToastType::success);
    drainEvents();
    // The tap asked for true, but the switch follows consent, which holds false before and after
    // the reload.
    EXPECT_FALSE(qobject_cast<SwitchTile*>(tile->content())->value());
}

// ---------------------------------------------------------------- feedback

namespace {

// Takes the place of the service for the feedback form. The page's callbacks keep a pointer to the
// fixture, so it must outlive the page and must not be moved; the tests declare it before the
// window.
struct FeedbackFixture {
    std::vector<MainV1SubmitFeedbackPostRequestBody> sent;
    bool hold = false; // the answer waits while set
    bool fail = false;
    int status = 200;
    int returns = 0;
    FeedbackPage* page = nullptr;

    // Builds a bloc whose send function stores the request first, then waits while hold is set,
    // and finally throws or answers. The flags are read when a request runs, so a test can change
    // them after the page has been created.
    std::unique_ptr<FeedbackBloc> bloc()
    {
        return std::make_unique<FeedbackBloc>([this](MainV1SubmitFeedbackPostRequestBody body)
                                                  -> QCoro::Task<ApiResponse<MainV1SubmitFeedbackPostResponse>> {
            sent.push_back(body);
            // Waits in steps of 10 ms and returns to the event loop in between. That lets the test
            // inspect the page in its sending state and then clear the flag.
            while (hold) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(10ms);
                co_await timer;
            }
            // Takes precedence over status: with fail set, no response is built at all.
            if (fail)
                throw NetworkError(QStringLiteral("Connection refused"));
            ApiResponse<MainV1SubmitFeedbackPostResponse> response;
            response.status = status;
            co_return response;
        });
    }
    FeedbackPage* make()
    {
        page = new FeedbackPage(bloc(), [this] { ++returns; });
        return page;
    }
    // Searches again on each call and takes the first visible button. Null means that none is
    // shown at the moment, so waits have to check for it.
    Button* button() const
    {
        for (auto* b : page->findChildren<Button*>(QStringLiteral("submitFeedbackButton")))
            if (b->isVisible())
                return b;
        return nullptr;
    }
};

} // namespace

TEST(FeedbackPage, SubmitNeedsTextBesidesSpacesAndSendsItAsTyped)
{
    FeedbackFixture f;
    Window window(f.make());
    ASSERT_TRUE(f.button());
    EXPECT_EQ(f.button()->label(), QStringLiteral("Feedback senden"));
    EXPECT_EQ(f.button()->iconName(), QStringLiteral("send"));
    EXPECT_FALSE(f.button()->hasAction());
    f.page->bloc().text.setText(QStringLiteral("   "));
    drainEvents();
    // Three spaces count as no text, while the " x " below is enough to enable the button.
    EXPECT_FALSE(f.button()->hasAction());
    f.page->bloc().text.setText(QStringLiteral(" x "));
    drainEvents();
    ASSERT_TRUE(f.button()->hasAction());

    // no rating or category chosen: 5 and "general"
    f.button()->click();
    ASSERT_TRUE(waitUntil([&] { return f.returns == 1; }));
    ASSERT_EQ(f.sent.size(), 1u);
    // The spaces around the text matter for enabling the button only; they are not removed from
    // what is sent.
    EXPECT_EQ(f.sent[0].feedback, QStringLiteral(" x "));
    EXPECT_EQ(f.sent[0].rating, 5);
    EXPECT_EQ(f.sent[0].category, QStringLiteral("general"));
    // Fixes the names and the order of the JSON fields. ordered_json keeps the order of insertion,
    // whereas the plain json type would sort the keys and put feedback before rating.
    EXPECT_EQ(
        nlohmann::ordered_json(f.sent[0].toJson()).dump(), R"({"category":"general","rating":5,"feedback":" x "})");
    ASSERT_FALSE(window.toasts().isEmpty());
    EXPECT_EQ(window.toasts().front()->spec().title, QStringLiteral("Feedback erfolgreich gesendet. Danke!"));
    EXPECT_EQ(window.toasts().front()->spec().type, ToastType::success);
    EXPECT_EQ(window.toasts().front()->spec().autoCloseDuration, std::chrono::milliseconds(3000));
}

TEST(FeedbackPage, RatingAndCategoryChoices)
{
    FeedbackFixture f;
    Window window(f.make());
    // Finds the visible button for n. The cast in the last return is needed because a lambda
    // without a declared return type must return the same type everywhere.
    auto star = [&](int n) {
        for (auto* w : f.page->findChildren<Tappable*>(QStringLiteral("_StarButton_%1").arg(n)))
            if (w->isVisible())
                return w;
        return static_cast<Tappable*>(nullptr);
    };
    // A star counts as filled when its icon is "mic". The button for n must exist, so the wait
    // below checks star(4) first.
    auto filled = [&](int n) { return star(n)->findChild<Icon*>()->name() == QStringLiteral("mic"); };
    // Before a choice is made, all five are filled, which matches the default rating of 5. The
    // tooltip has a singular form for 1.
    for (int n = 1; n <= 5; ++n) {
        EXPECT_TRUE(filled(n)) << n;
        EXPECT_EQ(star(n)->style().tooltip, n == 1 ? QStringLiteral("1 Stern") : QStringLiteral("%1 Sterne").arg(n));
    }
    star(3)->tap();
    // With a rating of 3, star 4 is the first that has to become empty, so it shows that the new
    // rating has been drawn.
    ASSERT_TRUE(waitUntil([&] { return star(4) && !filled(4); }));
    EXPECT_TRUE(filled(1) && filled(2) && filled(3));
    EXPECT_FALSE(filled(5));

    auto* bug = f.page->findChild<Tappable*>(QStringLiteral("_CategoryChip_bug"));
    ASSERT_TRUE(bug);
    bug->tap();
    drainEvents();
    EXPECT_EQ(f.page->bloc().category.value(), FeedbackCategory::bug);

    f.page->bloc().text.setText(QStringLiteral("Absturz beim Start"));
    drainEvents();
    f.button()->click();
    ASSERT_TRUE(waitUntil([&] { return f.returns == 1; }));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].rating, 3);
    EXPECT_EQ(f.sent[0].category, QStringLiteral("bug"));
}

TEST(FeedbackPage, WhileSendingTheButtonCannotBePressedAgain)
{
    FeedbackFixture f;
    // Set before the click, because the request looks at it as soon as it runs.
    f.hold = true;
    Window window(f.make());
    f.page->bloc().text.setText(QStringLiteral("Gut"));
    drainEvents();
    f.button()->click();
    ASSERT_TRUE(waitUntil([&] { return f.button() && f.button()->label() == QStringLiteral("Wird gesendet..."); }));
    EXPECT_FALSE(f.button()->hasAction());
    EXPECT_TRUE(f.button()->findChild<ProgressIndicator*>());
    f.button()->click();
    // Calls the bloc directly, past the disabled button, so the bloc itself must refuse a second
    // submission.
    runTask(f.page->bloc().submitFeedback()); // a second call while one runs does nothing
    // The fixture records a request before it starts to wait, so a second one would already be
    // visible here.
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.returns, 0);
    // The waiting request notices this at its next 10 ms step and then answers with status 200.
    f.hold = false;
    ASSERT_TRUE(waitUntil([&] { return f.returns == 1; }));
    // Still one: the extra attempts were dropped and not queued until the first had finished.
    EXPECT_EQ(f.sent.size(), 1u);
}

TEST(FeedbackPage, FailureShowsAPersistentToastAndStillReturns)
{
    struct Case {
        bool fail;
        int status;
    };
    // a lost connection, and a refusal by the service (nothing was stored either way)
    for (const Case c : { Case { true, 200 }, Case { false, 500 } }) {
        // The status is enough to name the case: 200 is the lost connection, where the exception
        // comes before the status is used, and 500 is the refusal.
        SCOPED_TRACE(c.status);
        FeedbackFixture f;
        f.fail = c.fail;
        f.status = c.status;
        Window window(f.make());
        f.page->bloc().text.setText(QStringLiteral("Hallo"));
        drainEvents();
        f.button()->click();
        // The form goes back after a failure too, so the toast is what tells the user that nothing
        // was sent.
        ASSERT_TRUE(waitUntil([&] { return f.returns == 1; }));
        ASSERT_EQ(window.toasts().size(), 1);
        const ToastSpec& spec = window.toasts().front()->spec();
        EXPECT_EQ(spec.title, QStringLiteral("Fehler beim Senden des Feedbacks."));
        EXPECT_EQ(spec.subtitle.value_or(QString()), QStringLiteral("Bitte versuchen Sie es erneut."));
        EXPECT_EQ(spec.type, ToastType::error);
        // No duration means that the toast does not close by itself, unlike the success message
        // with its 3000 ms.
        EXPECT_FALSE(spec.autoCloseDuration.has_value());
        // The flag must be cleared on the failure path as well, or the bloc would refuse later
        // submissions.
        EXPECT_FALSE(f.page->bloc().isSubmitting.value());
    }
}
