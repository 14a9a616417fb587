// The dictation microphone end to end, with the recording HID backend in place of hidapi and
// everything else real: the native tools' HID channels, HidBloc, the signed-in dictation, the virtual
// microphone, talvo-service (fixed engine) and the paste plug-in. The replayed SpeechMike reports
// press, hold and release the record button while a text field of another process has the focus.
#include "app_settings_bloc.h"
#include "async.h"
#include "desktop_autopaste.h"
#include "desktop_window_utils.h"
#include "dictation_bloc.h"
#include "dictation_recording_controller.h"
#include "dictation_wiring.h"
#include "hid_bloc.h"
#include "native_tools_registration.h"
#include "navigation_bloc.h"
#include "paste_tracking_platform.h"
#include "pemra_auth_api_controller.h"
#include "pemra_auth_bloc.h"
#include "pemra_auth_login_controller.h"
#include "recording_usb_hid_backend.h"
#include "run_storage.h"
#include "runner.h"
#include "secure_key_value_store.h"
#include "service_process.h"
#include "shared_preferences_key_value_store.h"
#include "storage_provider_bloc.h"
#include "talvo_backend_bloc.h"
#include "test_support.h"
#include "virtual_microphone.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::native_tools::RecordingUsbHidBackend;
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::waitUntil;

namespace {
// A pause made from waitUntil with a condition that never comes true, so it always lasts the full
// time.
void pause(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// The same device as 2321:3100 in decimal, the key the bloc uses for it. The interface number 4
// comes back at the end of the device part in the backend's write log.
native_tools::UsbHidDeviceDescription speechMikeButtons()
{
    native_tools::UsbHidDeviceDescription d;
    d.vendorId = 0x0911;
    d.productId = 0x0C1C;
    d.interfaceNumber = 4;
    d.product = "SpeechMike III";
    d.transport = "USB";
    d.path = "/dev/hidraw7";
    return d;
}

// Both are 9-byte reports with marker 0x80; they differ only in bit 0x01 of byte 8, the record
// button. A release is thus a report with the bit cleared, not a message of its own.
const std::vector<uint8_t> kRecordDown { 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01 };
const std::vector<uint8_t> kRecordUp { 0x80, 0, 0, 0, 0, 0, 0, 0, 0 };
} // namespace

TEST(HidDictationEndToEnd, HeldRecordButtonPutsTheTranscriptIntoTheFocusedFieldAndDrivesTheLed)
{
    // The text field that receives the paste is an X11 program, so nothing here can work without a
    // display.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run inside scripts/test-env";
    auto microphone = talvo::testing::VirtualMicrophone::find();
    ASSERT_TRUE(microphone.has_value()) << "no virtual microphone";
    // The returned handle is kept in a variable so that it lives until the end of the test.
    auto clock = microphone->keepClocked();
    pause(2500);
    QTemporaryDir dir;
    const QString speech = talvo::testing::makeSpeechFile(dir.path(), QStringLiteral("hello world"));
    ASSERT_FALSE(speech.isEmpty());

    // The engine answers with the text given here. The spoken file says "hello world", so finding
    // "Hallo Welt" in the field shows that the text came through the service.
    ServiceProcess service({ "--engine", "fixed", "--fixed-text", "Hallo Welt" });
    // The random part of the name keeps the stored credentials of one run apart from those of
    // another.
    SecureKeyValueStore credentials(QStringLiteral("talvo_hid_e2e_") + QUuid::createUuid().toString(QUuid::Id128));
    auto auth = PemraAuthBloc::create(QUrl(service.baseUrl().toString() + QStringLiteral("/auth")), credentials);
    // Signing up has to wait until the session has a first value.
    ASSERT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
    auto backend = runTask(TalvoBackendBloc::create(*auth, service.baseUrl()));
    // Each run signs up with a new address, made from the first ten characters of a random id, so
    // it does not collide with an earlier account.
    runTask(auth->loginController().signUpWithEmail(
        QStringLiteral("hid-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10)),
        QStringLiteral("Ada"), QStringLiteral("correct horse battery")));

    auto settingsStore = std::make_shared<SharedPreferencesKeyValueStore>(QStringLiteral("talvo_hid_e2e_settings"));
    AppSettingsBloc settings(settingsStore);
    auto storage = StorageProviderBloc::create(
        dir.filePath(QStringLiteral("library")), dir.filePath(QStringLiteral("documents")));
    RunStorage run = runTask(prepareRunStorage(*storage));

    auto hid = std::make_shared<RecordingUsbHidBackend>();
    // The microphone is present before the bloc starts, as if it had been plugged in before the
    // app was opened.
    hid->setDevices({ speechMikeButtons() });
    Runner runner;
    ASSERT_EQ(
        runner.loadPlugins(QCoreApplication::applicationDirPath()), QStringList { QStringLiteral("typeinto_plugin") });
    // Wraps the real paste channel, so pastes do happen while the test can see through inFlight
    // when the last one is done.
    auto pastes = std::make_shared<talvo::testing::PasteTrackingPlatform>(
        std::make_shared<MethodChannelDesktopAutopaste>(&runner));
    DesktopAutopastePlatform::setInstance(pastes);
    // This is where the recording backend takes the place of real hardware; the channels above it
    // are the real ones.
    NativeToolsRegistration nativeTools(runner, hid);

    const QString targetOutput = dir.filePath(QStringLiteral("target.txt"));
    QProcess target;
    target.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_text_target"), { targetOutput });
    // Each read takes the output away, so a poll sees only what is new. The field has to be ready
    // before the dictation starts, or the paste would have nowhere to go.
    ASSERT_TRUE(waitUntil([&] { return target.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)));

    auto dictation = makeDictationBloc(run, settings, *backend);
    NavigationBloc navigation(&settings, DesktopWindowUtils::platformDefault());
    // Built on the dictation bloc and the navigation, so it has to be destroyed before them, as
    // the end of the test does.
    auto microphoneBloc = std::make_unique<HidBloc>(*dictation, navigation);
    startDetached(microphoneBloc->start());
    // The press is replayed only once the device is being read.
    ASSERT_TRUE(waitUntil([&] { return hid->reading(0x0911, 0x0C1C); }));
    ASSERT_TRUE(
        waitUntil([&] { return microphoneBloc->connectedDeviceKeys.value().value(QStringLiteral("2321:3100")); }));

    // Pressed, held (the device repeats its report), released two seconds later.
    hid->replay(0x0911, 0x0C1C, { { 0ms, kRecordDown }, { 300ms, kRecordDown }, { 300ms, kRecordDown } });
    // The speech starts while the button is held, so it falls into the recording.
    auto playing = microphone->play(speech);
    EXPECT_TRUE(waitUntil(
        [&] { return dictation->controller().dictationController().isRecording().value(); }, std::chrono::seconds(2)));
    // Keeps the button held long enough for the speech to be recorded.
    pause(2000);
    // All the repeated presses have to be out before the release is replayed, or a late press
    // could follow it and start again.
    hid->waitForReplay();
    hid->replay(0x0911, 0x0C1C, { { 0ms, kRecordUp } });

    // Reads the file anew on each call. A file that does not exist yet counts as empty text, so
    // polling can begin before the first paste.
    auto text = [&] {
        QFile f(targetOutput);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The result is not used on purpose: if the time runs out, the comparison below fails and
    // shows what the field really holds.
    waitUntil([&] { return text() == QStringLiteral("Hallo Welt"); }, std::chrono::seconds(30));
    EXPECT_EQ(text(), "Hallo Welt");

    const auto ledBlinkFast = std::vector<uint8_t> { 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0 };
    const auto ledOff = std::vector<uint8_t> { 0x02, 0, 0, 0, 0, 0, 0, 0, 0 };
    // The whole list is compared, so the three presses must have led to one blink command and the
    // release to one off command, in that order.
    EXPECT_EQ(hid->writes(), (std::vector<std::vector<uint8_t>> { ledBlinkFast, ledOff }));
    const auto calls = hid->calls();
    // The backend's log writes the ids as four hexadecimal digits each, unlike the decimal key of
    // the bloc.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "write 0911:0c1c:4 02 00 00 00 00 00 20 00 00"), calls.end());

    // A paste still under way needs the platform and the target, so both stay until it has
    // finished.
    EXPECT_TRUE(waitUntil([&] { return pastes->inFlight == 0; }, std::chrono::seconds(10)));
    // The button bloc goes first because it works on the dictation bloc.
    microphoneBloc.reset();
    dictation.reset();
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    target.kill();
    target.waitForFinished();
    if (playing)
        playing->waitForFinished();
}
