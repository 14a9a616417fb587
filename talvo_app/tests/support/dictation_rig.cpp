/*
 * Builds the surroundings of a dictation test and takes them down again. setUp() starts each part
 * from the ones before it: the service gives the address for sign-in and backend, and the plug-in
 * runner feeds the paste platform. Its fatal assertions return at once, so after a failure the
 * later members are still empty, and the destructor has to cope with that. The paste platform is
 * also installed as a process-wide instance, which must be replaced before the runner goes.
 */
#include "talvo_app/tests/support/dictation_rig.h"

#include "desktop_autopaste/desktop_autopaste.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_auth/pemra_auth_login_controller.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "testing/test_support.h"
#include "talvo_native_tools/native/usb_hid_backend.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

namespace talvo::testing {

void DictationRig::setUp(Options options)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run inside scripts/test-env";
    ASSERT_TRUE(dir.isValid());
    microphone = VirtualMicrophone::find();
    ASSERT_TRUE(microphone.has_value()) << "no virtual microphone";
    clock = microphone->keepClocked();
    // the null sink only switches from 2 s blocks to the low-latency stream after a block
    waitUntil([] { return false; }, std::chrono::milliseconds(2500));

    service = std::make_unique<ServiceProcess>(options.serviceArgs);
    // A fresh id for each run keeps keyring entries and e-mail addresses of earlier runs from
    // colliding with this one.
    const QString unique = QUuid::createUuid().toString(QUuid::Id128);
    credentials = std::make_unique<SecureKeyValueStore>(options.name + QLatin1Char('_') + unique);
    auth = PemraAuthBloc::create(QUrl(service->baseUrl().toString() + QStringLiteral("/auth")), *credentials);
    ASSERT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
    backend = runTask(TalvoBackendBloc::create(*auth, service->baseUrl()));
    runTask(auth->loginController().signUpWithEmail(
        QStringLiteral("%1-%2@example.org").arg(options.name, unique.left(10)), QStringLiteral("Ada"),
        QStringLiteral("correct horse battery")));

    settings = std::make_unique<AppSettingsBloc>(
        std::make_shared<SharedPreferencesKeyValueStore>(options.name + QStringLiteral("_settings")));
    storage = StorageProviderBloc::create(
        dir.filePath(QStringLiteral("library")), dir.filePath(QStringLiteral("documents")));
    run = runTask(prepareRunStorage(*storage));

    ASSERT_EQ(
        runner.loadPlugins(QCoreApplication::applicationDirPath()), QStringList { QStringLiteral("typeinto_plugin") });
    pastes = std::make_shared<PasteTrackingPlatform>(std::make_shared<MethodChannelDesktopAutopaste>(&runner));
    DesktopAutopastePlatform::setInstance(pastes);
    // A given hidBackend is used only together with nativeTools; without that flag it is ignored.
    if (options.nativeTools)
        nativeTools = options.hidBackend
            ? std::make_unique<NativeToolsRegistration>(runner, std::move(options.hidBackend))
            : std::make_unique<NativeToolsRegistration>(runner);

    targetOutput = dir.filePath(QStringLiteral("target.txt"));
    target.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_text_target"), { targetOutput });
    ASSERT_TRUE(
        waitUntil([&] { return target.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)));
}

DictationRig::~DictationRig()
{
    if (pastes) {
        waitForPastes();
        // The tracking platform reaches the runner through a plain pointer, so the global instance
        // must let go of it before the members are destroyed.
        DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    }
    if (target.state() != QProcess::NotRunning) {
        target.kill();
        target.waitForFinished();
    }
}

QString DictationRig::targetText() const
{
    QFile f(targetOutput);
    // A file that does not exist yet reads as an empty text, so callers can poll from the start.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool DictationRig::waitForPastes()
{
    // Without a paste platform, as after an early failure in setUp(), there is nothing to wait
    // for.
    return !pastes || waitUntil([&] { return pastes->inFlight == 0; }, std::chrono::seconds(10));
}

} // namespace talvo::testing
