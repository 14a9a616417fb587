// Microphones that come and go while Talvo runs, on the test environment's PulseAudio: a second
// microphone is plugged in and pulled out with pactl under the real recorder, the dictation component
// and the settings screen's microphone list.
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/dictation/dictation_recording_controller.h"
#include "talvo_app/dictation/dictation_wiring.h"
#include "talvo_app/tests/support/screen_window.h"
#include "talvo_app/screens/settings/settings_page.h"
#include "talvo_app/screens/settings/settings_tiles.h"
#include "talvo_app/dictation/talvo_dictation_recorder.h"
#include "testing/test_support.h"
#include "testing/fakes/fake_dictation_ports.h"
#include "testing/fakes/fake_key_value_store.h"
#include "testing/fakes/virtual_microphone.h"
#include "pemra_components/tiles.h"

#include <QCoroTimer>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// The real recorder, noting which device each start asked for.
struct NotingRecorder : TalvoDictationRecorder {
    // One entry per call of start, in order; std::nullopt stands for a start that named no device
    // and so left the choice to the default microphone.
    QList<std::optional<AudioInputDevice>> started;
    QCoro::Task<void> start(QString path, std::optional<AudioInputDevice> device) override
    {
        // Noted first, because the next line moves the device away, and so that a start that fails
        // in the real recorder still leaves its entry.
        started << device;
        return TalvoDictationRecorder::start(std::move(path), std::move(device));
    }
};

// Toasts of either kind are noted in errorToasts: these tests expect none.
struct NotingPorts : talvo::testing::FakeDictationPorts {
    void showSimpleToast(QString title, QString) override { errorToasts << title; }
};

// The dictation component over the real recorder; the service, the database and the paste are
// stand-ins, the announcement of a missing microphone is the application's toast.
struct Dictation {
    // Members are destroyed in reverse order, so the folder declared first outlives the recorder
    // and the ports, and the bloc declared last goes before everything its callbacks touch.
    QTemporaryDir dir;
    std::shared_ptr<NotingRecorder> recorder = std::make_shared<NotingRecorder>();
    std::shared_ptr<NotingPorts> ports = std::make_shared<NotingPorts>();
    QList<std::optional<QString>> announced;
    // Refers into the object that ports holds, so ports must not be pointed at another one during
    // the test.
    QStringList& errorToasts = ports->errorToasts;
    std::unique_ptr<DictationBloc> bloc;

    // listenId receives the bloc's callback and returns the subscription that feeds it the chosen
    // device id. One test drives it from a plain subject, the other from the application settings.
    explicit Dictation(std::function<Subscription(std::function<void(const std::optional<QString>&)>)> listenId)
    {
        ports->folder = dir.path();
        ports->currentSettings->autoPasteType = AutoPasteType::none;
        ports->realTime = true;
        DictationBloc::Options options;
        options.recorder = recorder;
        options.ports = ports;
        options.listenInputDeviceId = std::move(listenId);
        // Captures this, so the object must stay where it was built for as long as the bloc lives.
        // Each announcement is both noted and shown, which lets a test compare the label here and
        // the text in the window.
        options.announceInputDeviceFallback = [this](std::optional<QString> label) {
            announced << label;
            announceInputDeviceFallback(label);
        };
        bloc = std::make_unique<DictationBloc>(std::move(options));
    }

    // Looks only at the list the bloc holds at this moment. Plugging takes a while to arrive
    // there, so callers repeat the question through waitUntil.
    bool lists(const QString& id) const
    {
        for (const auto& device : bloc->inputDevices().value())
            if (device.id == id)
                return true;
        return false;
    }

    // Half a second of speech-free dictation, up to the stored row.
    void dictate()
    {
        // The rows add up over all dictations on the same ports, so each run is measured against
        // its own start: the second one waits for the count to go from 1 to 2.
        const auto rowsBefore = ports->rows.size();
        runTask(bloc->startRecording());
        // Waits for 8000 captured frames, half a second at 16000 per second, instead of a fixed
        // time, so a slow start of the device does not lead to a stop without sound. A failed
        // ASSERT leaves only this method, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return recorder->audio().capturedFrames() > 16000 / 2; }, 5s));
        runTask(bloc->stopRecording(false));
        // The toasts are printed with the failure because a dictation that broke off stores no row
        // and would otherwise show up only as a timeout.
        ASSERT_TRUE(waitUntil([&] { return ports->rows.size() == rowsBefore + 1; }, 5s))
            << errorToasts.join('\n').toStdString();
    }
};

// The headset is built from *builtIn and is declared last, so it is taken down while the built-in
// microphone and its clock process still exist.
struct Microphones {
    std::optional<talvo::testing::VirtualMicrophone> builtIn = talvo::testing::VirtualMicrophone::find();
    talvo::testing::ClockProcess clock;
    std::unique_ptr<talvo::testing::SecondMicrophone> headset;

    // A method and not a constructor, because ASSERT_TRUE returns from the function it stands in
    // and therefore needs one that returns void. It leaves the headset unplugged; each test calls
    // plugIn itself.
    void setUp()
    {
        ASSERT_TRUE(builtIn) << "needs PulseAudio with the virtual microphone as default source (scripts/test-env)";
        clock = builtIn->keepClocked();
        headset = std::make_unique<talvo::testing::SecondMicrophone>(
            *builtIn, QStringLiteral("talvo_headset"), QStringLiteral("Talvo Test Headset"));
    }
};

} // namespace

// The chosen id never changes here, so each switch between the headset and the default has to come
// from the devices alone. The number of announcements goes 1 after the first unplug, still 1 after
// two dictations and another device, and 2 after the second unplug.
TEST(Microphones, AChosenMicrophoneThatGoesIsReplacedByTheDefaultOnceAndUsedAgainWhenBack)
{
    Microphones mics;
    ASSERT_NO_FATAL_FAILURE(mics.setUp());
    ASSERT_TRUE(mics.headset->plugIn());
    // Built before the dictation, so there is a window for the fallback toast to appear in and it
    // is still there when the dictation is destroyed.
    talvo::testing::ScreenWindow window(new QWidget);
    DataSubject<std::optional<QString>> chosen { QStringLiteral("talvo_headset") };
    Dictation dictation([&](auto onId) { return chosen.listen(std::move(onId)); });
    // The headset has to be the selected device before it is pulled, so that the unplug is a
    // change from present to gone.
    ASSERT_TRUE(waitUntil([&] { return dictation.bloc->selectedInputDevice().has_value(); }, 5s));

    // Pulled out while nothing records: the list follows and the user is told, once.
    ASSERT_TRUE(mics.headset->unplug());
    ASSERT_TRUE(waitUntil([&] { return !dictation.lists(QStringLiteral("talvo_headset")); }, 5s));
    // There is no wait of its own here: the announcement has to be out by the time the list has
    // dropped the device. It carries the label, not the id talvo_headset.
    ASSERT_EQ(dictation.announced, (QList<std::optional<QString>> { QStringLiteral("Talvo Test Headset") }));
    // An ASSERT, since the next lines index the first toast.
    ASSERT_EQ(window.host->toasts().size(), 1);
    EXPECT_EQ(window.host->toasts()[0]->spec().title, QStringLiteral("Mikrofon nicht verbunden"));
    EXPECT_EQ(window.host->toasts()[0]->spec().subtitle,
        QStringLiteral("„Talvo Test Headset“ ist nicht verbunden. Talvo nimmt mit dem Standardmikrofon auf, bis es "
                       "wieder da ist."));

    // Dictations record from the default microphone, without an error; telling once is enough.
    ASSERT_NO_FATAL_FAILURE(dictation.dictate());
    ASSERT_NO_FATAL_FAILURE(dictation.dictate());
    // Two empty entries show that the bloc names no device instead of passing the missing one, and
    // that neither dictation needed a second start.
    EXPECT_EQ(dictation.recorder->started, (QList<std::optional<AudioInputDevice>> { std::nullopt, std::nullopt }));
    EXPECT_TRUE(dictation.errorToasts.isEmpty()) << dictation.errorToasts.join('\n').toStdString();
    // Another device changes the list while the headset is still away. This must not count as a
    // new loss, so the number of announcements stays at 1.
    talvo::testing::SecondMicrophone webcam(
        *mics.builtIn, QStringLiteral("talvo_webcam"), QStringLiteral("Talvo Test Webcam"));
    ASSERT_TRUE(webcam.plugIn());
    ASSERT_TRUE(waitUntil([&] { return dictation.lists(QStringLiteral("talvo_webcam")); }, 5s));
    EXPECT_EQ(dictation.announced.size(), 1);

    // Plugged in again: it records again.
    ASSERT_TRUE(mics.headset->plugIn());
    // Nobody chooses the headset again; the id kept in chosen matches a listed device once more.
    ASSERT_TRUE(waitUntil([&] { return dictation.bloc->selectedInputDevice().has_value(); }, 5s));
    ASSERT_NO_FATAL_FAILURE(dictation.dictate());
    ASSERT_TRUE(dictation.recorder->started.last().has_value());
    EXPECT_EQ(dictation.recorder->started.last()->id, QStringLiteral("talvo_headset"));

    // A second time away is told again, also when a start notices it before the list does.
    ASSERT_TRUE(mics.headset->unplug());
    // Asks the system's devices directly and not the bloc's list, so the dictation starts as soon
    // as the headset is really gone, whether or not the list has followed.
    ASSERT_TRUE(waitUntil([] {
        const auto devices = AudioInputWatcher::currentDevices();
        return std::none_of(devices.begin(), devices.end(),
            [](const AudioInputDevice& d) { return d.id == QStringLiteral("talvo_headset"); });
    }));
    ASSERT_NO_FATAL_FAILURE(dictation.dictate());
    EXPECT_EQ(dictation.recorder->started.last(), std::nullopt);
    // One more for this absence, no matter whether the list or the start noticed it first; if both
    // told the user, this would be 3.
    EXPECT_EQ(dictation.announced.size(), 2);
    EXPECT_TRUE(dictation.errorToasts.isEmpty()) << dictation.errorToasts.join('\n').toStdString();
}

TEST(Microphones, TheOpenMicrophoneListFollowsPluggedDevices)
{
    Microphones mics;
    ASSERT_NO_FATAL_FAILURE(mics.setUp());
    auto store = std::make_shared<talvo::testing::FakeKeyValueStore>();
    // The settings, then the dictation, then the window: the page holds plain pointers to the
    // first two, so they must be destroyed after it.
    AppSettingsBloc settings(store);
    ASSERT_TRUE(waitUntil([&] { return settings.loadFinished(); }));
    Dictation dictation([&](std::function<void(const std::optional<QString>&)> onId) {
        return settings.appSettings().listen([onId = std::move(onId)](const std::optional<AppSettings>& value) {
            // An empty value means there are no settings yet and is not passed on. Loaded settings
            // without a chosen microphone do reach onId, with an empty id.
            if (value)
                onId(value->inputDeviceId);
        });
    });
    SettingsPage::Options options;
    options.signedIn = true;
    options.dependencies.settings = &settings;
    options.dependencies.dictation = dictation.bloc.get();
    auto* page = new SettingsPage(std::move(options));
    talvo::testing::ScreenWindow window(page, QSize(450, 900));
    auto* host = page->findChild<SettingsTileHost*>(QStringLiteral("InputDeviceToggleTile"));
    ASSERT_TRUE(host);
    // Looked up on every call, so that a tile the host has exchanged in the meantime is not used
    // through an old pointer.
    auto tile = [&] { return qobject_cast<Tile*>(host->content()); };
    auto shown = [&] {
        auto* value = tile() ? tile()->findChild<QLabel*>(QStringLiteral("settingValue")) : nullptr;
        // Zero-width spaces (U+200B) are invisible in the label but would make the comparison
        // fail. Without a tile or label the result is empty, so a surrounding wait simply goes on.
        return value ? value->text().remove(QChar(0x200B)) : QString();
    };
    // Gives an empty list while no route is open, which makes it usable for waiting until the list
    // appears.
    auto items = [&] {
        QStringList labels;
        if (auto* route = Modal::topRoute(window.holder))
            for (auto* item : route->findChildren<Tile*>(QStringLiteral("selectItem")))
                if (item->isVisible())
                    labels << item->titleLabel()->text();
        return labels;
    };
    // Needs an open route, as topRoute is used without a check; call it only after items() has
    // shown that the list is there.
    auto item = [&](const QString& label) -> Tile* {
        for (auto* candidate : Modal::topRoute(window.holder)->findChildren<Tile*>(QStringLiteral("selectItem")))
            if (candidate->isVisible() && candidate->titleLabel()->text() == label)
                return candidate;
        return nullptr;
    };

    tile()->tap();
    // Seeing the built-in microphone proves that the list is filled; only then does the missing
    // headset on the next line mean something.
    ASSERT_TRUE(waitUntil([&] { return items().contains(QStringLiteral("Talvo Test Microphone")); }, 3s));
    EXPECT_FALSE(items().contains(QStringLiteral("Talvo Test Headset")));

    // Plugged in while the list is open: it appears without "refresh", and is chosen.
    ASSERT_TRUE(mics.headset->plugIn());
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("Talvo Test Headset")) != nullptr; }, 5s));
    item(QStringLiteral("Talvo Test Headset"))->tap();
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("Talvo Test Headset"); }, 3s))
        << shown().toStdString();

    // Pulled out: the tile shows the default, the reopened list lacks it and gets it back with its check.
    ASSERT_TRUE(mics.headset->unplug());
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("Standard"); }, 5s)) << shown().toStdString();
    // The list closed by the choice must be gone before the tile is tapped again, or items() could
    // still read the old one.
    ASSERT_TRUE(waitUntil([&] { return Modal::topRoute(window.holder) == nullptr; }));
    tile()->tap();
    ASSERT_TRUE(waitUntil([&] { return items().contains(QStringLiteral("Talvo Test Microphone")); }, 3s));
    EXPECT_FALSE(items().contains(QStringLiteral("Talvo Test Headset")));
    ASSERT_TRUE(mics.headset->plugIn());
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("Talvo Test Headset")) != nullptr; }, 5s));
    // Nothing was tapped since the headset returned, so the choice itself must have survived the
    // unplug.
    EXPECT_FALSE(item(QStringLiteral("Talvo Test Headset"))->hasAction()) << "the chosen one is the current item";
    EXPECT_EQ(shown(), QStringLiteral("Talvo Test Headset"));
    EXPECT_EQ(dictation.announced.size(), 1);
}
