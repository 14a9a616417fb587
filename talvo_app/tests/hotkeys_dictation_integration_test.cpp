// The headline interaction with everything real: the signed-in dictation and hotkey components, the
// native keyboard listener, the virtual microphone, talvo-service (fixed engine) and the paste
// plug-in. xdotool holds the default hotkey for two seconds while a text field of another process
// has the focus; the transcript lands in that field.
#include "app_settings_bloc.h"
#include "desktop_autopaste.h"
#include "dictation_bloc.h"
#include "dictation_wiring.h"
#include "hotkey_bloc.h"
#include "native_tools_registration.h"
#include "paste_tracking_platform.h"
#include "pemra_auth_api_controller.h"
#include "pemra_auth_bloc.h"
#include "pemra_auth_login_controller.h"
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
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::waitUntil;

namespace {
// Waits the full time: the condition handed to waitUntil is never true, so the timeout is what
// ends it.
void pause(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// Returns true when xdotool ran and exited with 0. A missing program, a run longer than 10 seconds
// and a non-zero exit code all give false. The call blocks this thread until the process has
// ended.
bool xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}
} // namespace

TEST(HotkeyDictationEndToEnd, HeldHotkeyPutsTheTranscriptIntoTheFocusedField)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run inside scripts/test-env";
    auto microphone = talvo::testing::VirtualMicrophone::find();
    ASSERT_TRUE(microphone.has_value()) << "no virtual microphone";
    auto clock = microphone->keepClocked();
    pause(2500);
    QTemporaryDir dir;
    // The spoken words differ from the text the service is started with below, so the expected
    // "Hallo Welt" comes from the fixed engine and does not depend on how the speech is
    // recognised.
    const QString speech = talvo::testing::makeSpeechFile(dir.path(), QStringLiteral("hello world"));
    ASSERT_FALSE(speech.isEmpty());

    ServiceProcess service({ "--engine", "fixed", "--fixed-text", "Hallo Welt" });
    // A fresh UUID in the name keeps the credentials of one run apart from those of another.
    SecureKeyValueStore credentials(QStringLiteral("talvo_hotkey_e2e_") + QUuid::createUuid().toString(QUuid::Id128));
    auto auth = PemraAuthBloc::create(QUrl(service.baseUrl().toString() + QStringLiteral("/auth")), credentials);
    ASSERT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
    auto backend = runTask(TalvoBackendBloc::create(*auth, service.baseUrl()));
    // The address carries the first ten digits of a new UUID, so a repeated run does not sign up
    // with an address already taken.
    runTask(auth->loginController().signUpWithEmail(
        QStringLiteral("hotkey-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10)),
        QStringLiteral("Ada"), QStringLiteral("correct horse battery")));

    auto settingsStore = std::make_shared<SharedPreferencesKeyValueStore>(QStringLiteral("talvo_hotkey_e2e_settings"));
    AppSettingsBloc settings(settingsStore);
    auto storage = StorageProviderBloc::create(
        dir.filePath(QStringLiteral("library")), dir.filePath(QStringLiteral("documents")));
    RunStorage run = runTask(prepareRunStorage(*storage));

    Runner runner;
    ASSERT_EQ(
        runner.loadPlugins(QCoreApplication::applicationDirPath()), QStringList { QStringLiteral("typeinto_plugin") });
    // The tracker wraps the channel implementation. Its inFlight count is read at the end, to tell
    // when no paste is under way.
    auto pastes = std::make_shared<talvo::testing::PasteTrackingPlatform>(
        std::make_shared<MethodChannelDesktopAutopaste>(&runner));
    DesktopAutopastePlatform::setInstance(pastes);
    NativeToolsRegistration nativeTools(runner);

    const QString targetOutput = dir.filePath(QStringLiteral("target.txt"));
    QProcess target;
    target.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_text_target"), { targetOutput });
    // The target must be up before the key goes down, since the transcript is meant for the field
    // in that process.
    ASSERT_TRUE(waitUntil([&] { return target.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)));

    auto dictation = makeDictationBloc(run, settings, *backend);
    auto hotkeys = std::make_unique<HotkeyBloc>(*dictation, settings);
    hotkeys->start(); // the stored default: right meta, heard as right Control
    pause(800);

    ASSERT_TRUE(xdotool({ "keydown", "Control_R" }));
    auto playing = microphone->play(speech);
    // EXPECT and not ASSERT: a fatal failure would leave the test before the keyup below and keep
    // Control_R pressed on the display.
    EXPECT_TRUE(waitUntil(
        [&] { return dictation->controller().dictationController().isRecording().value(); }, std::chrono::seconds(2)));
    pause(2000);
    ASSERT_TRUE(xdotool({ "keyup", "Control_R" }));

    // Gives an empty string while the file cannot be opened, so it can be polled before the target
    // has written anything.
    auto text = [&] {
        QFile f(targetOutput);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // The result is dropped on purpose of the next check, which prints the text found when the two
    // differ.
    waitUntil([&] { return text() == QStringLiteral("Hallo Welt"); }, std::chrono::seconds(30));
    EXPECT_EQ(text(), "Hallo Welt");

    EXPECT_TRUE(waitUntil([&] { return pastes->inFlight == 0; }, std::chrono::seconds(10)));
    // The hotkey component was built on a reference to the dictation, so it goes first.
    hotkeys.reset();
    dictation.reset();
    // The instance is global and wraps a pointer to the local runner. Replacing it here keeps that
    // pointer from outliving the test.
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    target.kill();
    target.waitForFinished();
    if (playing)
        playing->waitForFinished();
}
