// The settings screen in both forms, its selection lists, the microphone list loading and loaded, the
// advanced page, and the feedback page in its states.
#include "talvo_app/screens/account/account_pages.h"
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/shell/desktop_container.h"
#include "talvo_app/desktop_window_utils.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/dictation/dictation_wiring.h"
#include "talvo_app/screens/feedback/feedback_page.h"
#include "gallery/gallery_registry.h"
#include "pemra_utils/key_value_store.h"
#include "talvo_app/hotkeys/logical_keys.h"
#include "pemra_components/modal.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "talvo_app/service_address.h"
#include "talvo_app/screens/settings/service_address_tile.h"
#include "talvo_app/screens/settings/settings_page.h"
#include "gallery/still_window.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/tappable.h"
#include "testing/fakes/fake_dictation_ports.h"
#include "testing/fakes/fake_key_value_store.h"
#include "testing/fakes/fake_recorder.h"
#include "pemra_components/tiles.h"
#include "pemra_components/toast.h"

#include <QCoroTimer>
#include <QDir>
#include <QMap>
#include <QScrollArea>
#include <QTimer>

using namespace talvo;
using talvo::gallery::Registration;
using talvo::gallery::stillWindow;
using talvo::testing::FakeKeyValueStore;

namespace {

// A single instance serves every picture of this file. It is made on the first call and stays
// until the program exits, so containers can hold the reference. It works on the still window, so
// no real window is touched through it.
NavigationBloc& navigation()
{
    static NavigationBloc bloc(nullptr, stillWindow());
    return bloc;
}

// A settings component per picture, with a chosen microphone and a hotkey.
AppSettingsBloc* settingsBloc()
{
    AppSettings s;
    s.themeMode = AppThemeMode::system;
    // This id must stay equal to the id of the second entry in microphones(). The pictures with a
    // loaded list then show a chosen device that is present, and settings_microphone_missing can
    // make it absent by dropping that entry.
    s.inputDeviceId = QStringLiteral("alsa_input.usb-Philips_SpeechMike_III-00.mono-fallback");
    s.hotkeys = { LogicalKeys::controlLeft, LogicalKey { 0x6b } };
    s.floating = true;
    // stored, as the component reads it on its first turn
    auto store = std::make_shared<FakeKeyValueStore>();
    store->values.insert(QString::fromLatin1(AppSettingsBloc::kSettingsKey), s.toJsonText());
    auto* bloc = new AppSettingsBloc(store);
    // The same value is also published directly, so pages and listeners have settings before the
    // read from the store has run. Store and subject are both filled from s; change s before these
    // lines, or the later read would bring a different value.
    bloc->appSettings().add(s);
    return bloc;
}

// The order matters: settings_microphone_missing removes index 1, which has to be the device
// chosen in settingsBloc().
QList<AudioInputDevice> microphones()
{
    return {
        { QStringLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo"),
            QStringLiteral("Eingebautes Audio Analog Stereo") },
        { QStringLiteral("alsa_input.usb-Philips_SpeechMike_III-00.mono-fallback"),
            QStringLiteral("SpeechMike III Mono") },
        { QStringLiteral("alsa_input.usb-046d_HD_Webcam_C615-02.analog-stereo"),
            QStringLiteral("HD Webcam C615 Analog Stereo") },
    };
}

// Builds a dictation component on fakes, so no audio system is needed. With answers false the
// device list is never published here and the picture stays in its loading state. The component
// reads the chosen microphone through the settings pointer, so settings must live as long as the
// component does.
DictationBloc* dictation(AppSettingsBloc* settings, bool answers, QList<AudioInputDevice> devices)
{
    auto recorder = std::make_shared<talvo::testing::FakeRecorder>();
    recorder->listingAnswers = answers;
    recorder->devices = devices;
    DictationBloc::Options options;
    options.recorder = recorder;
    options.ports = std::make_shared<talvo::testing::FakeDictationPorts>();
    // Turns the stream of whole settings into a stream of device ids. A missing settings value is
    // skipped rather than passed on, since an empty id would read as "no microphone chosen". The
    // result of listen is handed back so that the caller holds the subscription.
    options.listenInputDeviceId = [settings](std::function<void(const std::optional<QString>&)> onId) {
        return settings->appSettings().listen([onId](const std::optional<AppSettings>& s) {
            if (s)
                onId(s->inputDeviceId);
        });
    };
    // The application's own announcement function is used here, not a fake, because
    // settings_microphone_missing checks for the toast that tells the user about the fallback.
    options.announceInputDeviceFallback = &announceInputDeviceFallback;
    auto* bloc = new DictationBloc(std::move(options));
    // the first list is known at once, as it is in the running application
    if (answers)
        bloc->inputDevices().add(devices);
    return bloc;
}

ConnectedDeviceKeys& speechMikeConnected()
{
    // Static because signedInSettings passes on only the address, which has to stay valid after
    // that function has returned.
    static ConnectedDeviceKeys keys { QMap<QString, bool> { { QStringLiteral("2321:3100"), true } } };
    return keys;
}

// The account tile and the containers get this same subject by reference, so the header and the
// account section show the same person. It holds a user from the start, so no picture begins in a
// signed-out state.
DataSubject<std::optional<AuthUser>>& user()
{
    static DataSubject<std::optional<AuthUser>> subject { AuthUser { .id = QStringLiteral("u1"),
        .email = QStringLiteral("ada@talvo.app"),
        .name = QStringLiteral("Ada Lovelace") } };
    return subject;
}

DataSubject<std::optional<UserSettings>>& userSettings()
{
    // The optional is filled at once, so the training tile has a setting to show from its first
    // build and does not wait for a service.
    static DataSubject<std::optional<UserSettings>> subject { UserSettings { true } };
    return subject;
}

// Stands in for the consent service: both coroutines finish without suspending, the first with a
// default response, and no request is sent. The lambdas capture nothing, and that should stay so:
// a coroutine does not keep its closure alive, so a capture could dangle once it suspends.
TrainingConsentActions noConsentService()
{
    return { [](UserV1UpdateUserSettingsPostRequestBody) -> QCoro::Task<ApiResponse<Json>> {
                co_return ApiResponse<Json> {};
            },
        []() -> QCoro::Task<void> { co_return; } };
}

// Builds the full settings page inside the signed-in frame. The two defaulted parameters vary only
// the microphone list: devicesAnswer false keeps it loading, and a shorter list lets the chosen
// device be missing.
QWidget* signedInSettings(QWidget* context, bool devicesAnswer = true, QList<AudioInputDevice> devices = microphones())
{
    // Set before any page widget is made, so that a lookup from this context finds the still
    // window even during construction.
    DesktopWindowUtils::setFor(context, &stillWindow());
    AppSettingsBloc* settings = settingsBloc();
    SettingsPage::Options options;
    options.signedIn = true;
    // The page and the dictation component share this one settings object. With two separate ones,
    // a microphone chosen on the page would not reach the component that listens for it.
    options.dependencies.settings = settings;
    options.dependencies.dictation = dictation(settings, devicesAnswer, std::move(devices));
    options.dependencies.connectedDeviceKeys = &speechMikeConnected();
    options.dependencies.checkForUpdates = [] {};
    options.topSection = new SettingsSection(QStringLiteral("Account"),
        { new AccountTile(
            user(), [] {}, context) });
    options.bottomSection = new SettingsSection(
        QStringLiteral("Datenschutz"), { new UseRecordingsInTrainingTile(userSettings(), noConsentService()) });
    return new AuthenticatedDesktopContainer(navigation(), user(),
        { .title = SettingsPage::kTitle,
            .navigationState = NavigationState::settings,
            .backAction = PageHeaderBackAction { [](QWidget*) {} },
            .content = new SettingsPage(std::move(options)) },
        context);
}

// The signed-out form: signedIn keeps its default, no dictation component or connected device is
// given, and there is no account or privacy section. The frame is the plain container, which needs
// neither navigation nor a user.
QWidget* signInSettings(QWidget* context)
{
    DesktopWindowUtils::setFor(context, &stillWindow());
    SettingsPage::Options options;
    options.dependencies.settings = settingsBloc();
    options.dependencies.checkForUpdates = [] {};
    return new DesktopContainer({ .title = SettingsPage::kTitle,
                                    .backAction = PageHeaderBackAction { [](QWidget*) {} },
                                    .onSettings = [] {},
                                    .onLogo = [] {},
                                    .content = new SettingsPage(std::move(options)) },
        context);
}

// Clicks the tile's tappable, as a pointer would.
void tapTile(QWidget* root, const char* tileName)
{
    // The lookup goes by object name and then takes the first Tappable below that widget. If
    // either is not found, nothing happens here; the pictures that use this function expect a
    // modal, so a renamed tile shows up in their check.
    if (auto* host = root->findChild<QWidget*>(QLatin1String(tileName)))
        if (auto* tile = host->findChild<Tappable*>())
            tile->tap();
}

// Both sizes are 450 wide. At the 600 of kWindow, settings_keep_history has to scroll to reach its
// tile; the 1640 of kTall shows far more of the page in one picture.
constexpr QSize kTall(450, 1640);
constexpr QSize kWindow(450, 600);

// Registers the pictures from a constructor, because a constructor body can loop over a table and
// share local lambdas. Each Registration is a temporary that ends with its statement, so its
// constructor must do the registering.
struct Registrations {
    Registrations()
    {
        Registration({ .name = QStringLiteral("settings_signed_in"),
            .size = kTall,
            .build = [](QWidget* context) { return signedInSettings(context); },
            .check
            = gallery::expectWidget<QWidget>(QStringLiteral("settings page"), {}, QStringLiteral("SettingsPage")) });
        Registration({ .name = QStringLiteral("settings_signed_in_window"),
            .size = kWindow,
            .build = [](QWidget* context) { return signedInSettings(context); } });
        Registration({ .name = QStringLiteral("settings_keep_history"),
            .size = kWindow,
            .build = [](QWidget* context) { return signedInSettings(context); },
            .afterShown =
                [](QWidget* content) {
                    // Scrolling waits until the content is shown, when the layout has given the
                    // tile its position. The margins of 0 and 120 keep up to 120 pixels of the
                    // page visible above or below the tile.
                    auto* tile = content->findChild<QWidget*>(QStringLiteral("KeepHistoryToggleTile"));
                    auto* scroll = content->findChild<QScrollArea*>(QStringLiteral("settingsScroll"));
                    if (tile && scroll)
                        scroll->ensureWidgetVisible(tile, 0, 120);
                },
            .check = gallery::expectWidget<QWidget>(
                QStringLiteral("keep-history switch"), {}, QStringLiteral("KeepHistoryToggleTile")) });
        Registration({ .name = QStringLiteral("settings_sign_in"),
            .size = QSize(450, 900),
            .build = [](QWidget* context) { return signInSettings(context); } });
        // Pairs a picture name with the object name of the tile that opens its list. A further
        // list needs only another row, provided its tile opens a modal when tapped.
        const std::vector<std::pair<const char*, const char*>> lists {
            { "settings_list_view", "HomePageTypeToggleTile" },
            { "settings_list_paste", "AutoPasteTypeToggleTile" },
            { "settings_list_language", "LanguageModeToggleTile" },
            { "settings_list_microphones", "InputDeviceToggleTile" },
        };
        for (const auto& [name, tile] : lists) {
            // Copied to a plain variable because a structured binding cannot be captured portably
            // in a lambda before C++20. The pointer stays valid after the vector is gone, since it
            // points to a string literal.
            const char* tileName = tile;
            Registration({ .name = QString::fromLatin1(name),
                .size = QSize(450, 700),
                .build = [](QWidget* context) { return signedInSettings(context); },
                .afterShown = [tileName](QWidget* content) { tapTile(content, tileName); },
                .settleMs = 700,
                .check = gallery::expectModal() });
        }
        // The false argument reaches the fake recorder as listingAnswers and also stops
        // dictation() from publishing a list, so the modal opens while the devices are still
        // awaited.
        Registration({ .name = QStringLiteral("settings_list_microphones_loading"),
            .size = QSize(450, 700),
            .build = [](QWidget* context) { return signedInSettings(context, false); },
            .afterShown = [](QWidget* content) { tapTile(content, "InputDeviceToggleTile"); },
            .settleMs = 700,
            .check = gallery::expectModal() });
        // The chosen microphone (the SpeechMike) is not plugged in: the default one records, the user is told.
        Registration({ .name = QStringLiteral("settings_microphone_missing"),
            .size = QSize(450, 700),
            .localized = true,
            .build =
                [](QWidget* context) {
                    auto devices = microphones();
                    // Leaves two of the three devices, the built-in audio and the webcam. The
                    // stored id matches neither, which triggers the fallback. The check wants
                    // exactly one toast, so a repeated announcement fails it as well.
                    devices.removeAt(1);
                    return signedInSettings(context, true, devices);
                },
            .check = gallery::expectWidget<ToastHost>(
                QStringLiteral("the fallback toast"), [](ToastHost* h) { return h->toasts().size() == 1; }) });
        Registration(
            { .name = QStringLiteral("settings_advanced"), .size = kWindow, .build = [](QWidget* context) -> QWidget* {
                 DesktopWindowUtils::setFor(context, &stillWindow());
                 // No service address component is passed here, unlike in the two pictures below.
                 return new AdvancedSettingsPage(*settingsBloc(), context);
             } });
        // The service address tile: a team server in force, and a plain-http address refused.
        auto advancedWithService = [](QWidget* context, const QString& typed) -> QWidget* {
            DesktopWindowUtils::setFor(context, &stillWindow());
            // Static, because the page receives only its address. Both service address pictures
            // share it, and the initial value is used on the first call only.
            static ServiceAddressBloc bloc(
                { .current = { QUrl(QStringLiteral("https://talvo.example.com")),
                      QUrl(QStringLiteral("https://talvo.example.com/releases/appcast/appcast-windows-msix.xml")),
                      ServiceAddressSource::settings } });
            auto* page = new AdvancedSettingsPage(*settingsBloc(), &bloc, context);
            // Empty text leaves the address in force on show. Any other text is entered and
            // submitted as a user would do it, so the refusal comes from the tile's own handling.
            // This relies on the page having created its tile during construction.
            if (!typed.isEmpty()) {
                auto* tile = page->findChild<ServiceAddressTile*>();
                // The text has to be in the field before submit(), which takes no argument.
                tile->field()->model()->setText(typed);
                tile->submit();
            }
            return page;
        };
        Registration({ .name = QStringLiteral("settings_advanced_service_address"),
            .size = kWindow,
            .build = [advancedWithService](QWidget* context) { return advancedWithService(context, {}); } });
        Registration({ .name = QStringLiteral("settings_advanced_service_address_refused"),
            .size = kWindow,
            .build = [advancedWithService](QWidget* context) {
                return advancedWithService(context, QStringLiteral("http://talvo.example.com"));
            } });

        // Builds the feedback page around a fresh component for each picture. prepare may be
        // empty; otherwise it fills the form.
        auto feedback = [](QWidget* context, std::function<void(FeedbackBloc&)> prepare) -> QWidget* {
            DesktopWindowUtils::setFor(context, &stillWindow());
            auto bloc = std::make_unique<FeedbackBloc>(
                [](MainV1SubmitFeedbackPostRequestBody) -> QCoro::Task<ApiResponse<MainV1SubmitFeedbackPostResponse>> {
                    QTimer timer;
                    timer.setSingleShot(true);
                    // Keeps a submission pending for an hour, far longer than a picture needs, so
                    // the page stays in its sending state. The timer must be started before the
                    // co_await, as QCoro does not suspend on an inactive timer. It lives in the
                    // coroutine frame and so survives the suspension.
                    timer.start(std::chrono::hours(1));
                    co_await timer;
                    co_return ApiResponse<MainV1SubmitFeedbackPostResponse> {};
                });
            // Must run before the component is moved into the page below; afterwards this pointer
            // is null.
            if (prepare)
                prepare(*bloc);
            return new AuthenticatedDesktopContainer(navigation(), user(),
                { .title = FeedbackPage::kTitle,
                    .navigationState = NavigationState::feedback,
                    .content = new FeedbackPage(std::move(bloc), [] {}) },
                context);
        };
        Registration({ .name = QStringLiteral("feedback_page"),
            .size = QSize(450, 900),
            .build = [feedback](QWidget* context) { return feedback(context, {}); } });
        Registration({ .name = QStringLiteral("feedback_page_filled"),
            .size = QSize(450, 900),
            .build = [feedback](QWidget* context) {
                return feedback(context, [](FeedbackBloc& b) {
                    b.category.add(FeedbackCategory::featureRequest);
                    b.rating.add(3);
                    b.text.setText(QStringLiteral("Ein Kurzbefehl zum Wechseln des Mikrofons wäre praktisch."));
                });
            } });
        Registration({ .name = QStringLiteral("feedback_page_sending"),
            .size = QSize(450, 900),
            .build =
                [feedback](QWidget* context) {
                    return feedback(context, [](FeedbackBloc& b) {
                        // Only the text is filled in; category and rating keep their initial
                        // values.
                        b.text.setText(QStringLiteral("Die Transkription ist schnell und genau."));
                    });
                },
            .afterShown =
                [](QWidget* content) {
                    // The click goes through the real button once the page is shown, so the
                    // picture shows what a user sees after sending. The submit handler above then
                    // holds that state.
                    if (auto* page = content->findChild<FeedbackPage*>())
                        if (auto* button = page->findChild<Button*>(QStringLiteral("submitFeedbackButton")))
                            button->click();
                } });
    }
};
// Creating this object registers the pictures before main runs. The constructor stores only names,
// sizes and lambdas; widgets and the function statics are made when a build lambda runs, which
// must be after the QApplication exists.
const Registrations registrations;

} // namespace
