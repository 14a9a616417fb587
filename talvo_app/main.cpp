/*
 * Starts the desktop application and owns its lifetime. main() checks the options, makes sure it
 * is the first instance, loads the plug-ins and creates the window; a detached coroutine then
 * chooses the service addresses, sets up the updater, builds the application core and mounts the
 * screens. A changed service address goes through the same build again after the old screens and
 * core are gone. Shell carries the shared state and lives in main(), so it outlasts the event
 * loop. Screens point into the core, which is why teardown deletes screens first, then the core.
 */
#include "talvo_app/app_frames.h"
#include "talvo_app/app_loader.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/async.h"
#include "talvo_app/updates/auto_updater.h"
#include "talvo_app/cores.h"
#include "desktop_autopaste/desktop_autopaste.h"
#include "talvo_app/desktop_window_utils.h"
#include "pemra_utils/error.h"
#include "pemra_utils/error_reporter.h"
#include "pemra_utils/log.h"
#include "talvo_native_tools/channels/native_tools_registration.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "plugin_host/runner.h"
#include "talvo_app/service_address.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "talvo_app/single_instance.h"
#include "talvo_app/talvo_application.h"
#include "pemra_components/toast.h"
#include "talvo_app/shell/translucent_containers.h"

#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <iostream>

using namespace talvo;

namespace {

// Mounts the root: providers of the application core, the settings background, the toast host, the loader.
void runApp(AppCore& core, QWidget& window, DesktopWindowUtils& windowUtils)
{
    // The callbacks keep references and raw pointers into the core and to the window utilities, so
    // the loader that receives them must be deleted before the core is.
    AppLoader::Dependencies deps;
    deps.sessions = &core.authBloc->apiController().session();
    deps.window = &windowUtils;
    deps.buildLoginCore = [&core] { return buildLoginCore(core); };
    deps.buildAuthenticatedCore = [&core] { return buildAuthenticatedCore(core); };
    auto* settings = core.appSettingsBloc.get();
    auto* backend = core.backendBloc.get();
    deps.loadingFrame = [settings, &windowUtils] { return buildLoadingApp(settings, &windowUtils); };
    deps.loginFrame = [settings, &windowUtils](LoginCore& c) { return buildLoginApp(c, settings, &windowUtils); };
    deps.authenticatedFrame = [settings, backend, &windowUtils](AuthenticatedCore& c) {
        return buildAuthenticatedApp(c, settings, &windowUtils, backend);
    };

    // A widget accepts a new layout only when it has none, so a repeated mount relies on the old
    // layout having been deleted.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MultiBlocProvider::create(
        core.blocDefiners(), new SettingsTranslucentContainer(*settings, new ToastHost(new AppLoader(deps)))));
    window.show();
}

// References to objects in main() plus the one part that is replaced at run time. `core` is null
// before the first successful build, during a rebuild and after a failed one.
struct Shell {
    QWidget& window;
    DesktopWindowUtils& windowUtils;
    Runner& runner;
    StartOptions startOptions;
    std::unique_ptr<AppCore> core;
};

// Declared ahead because the two functions call each other: a build installs the callback that
// requests a rebuild, and the rebuild starts a new build.
QCoro::Task<void> buildAndMount(Shell& shell);

// The "Dienstadresse" setting changed: the screens and cores of the old service go, new ones come.
void rebuildForNewServiceAddress(Shell& shell)
{
    // Queued: the request comes from a screen that is about to be deleted.
    QTimer::singleShot(0, &shell.window, [&shell] {
        // Deleting a layout leaves its widgets alive, so the window's direct children are deleted
        // separately; findChildren() returns a list of its own, which stays valid while they go.
        delete shell.window.layout();
        for (auto* child : shell.window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
        // Reset before the new build starts, so the old and the new core never exist side by side.
        shell.core.reset();
        startDetached(buildAndMount(shell), QStringLiteral("switching the service"));
    });
}

QCoro::Task<void> buildAndMount(Shell& shell)
{
    ServiceAddressInputs inputs;
    inputs.options = shell.startOptions;
    // A variable that is set but empty counts as set here and is passed on as an empty string,
    // unlike one that is absent.
    if (qEnvironmentVariableIsSet("TALVO_SERVICE_URL"))
        inputs.environmentService = qEnvironmentVariable("TALVO_SERVICE_URL");
    if (qEnvironmentVariableIsSet("TALVO_UPDATE_URL"))
        inputs.environmentUpdate = qEnvironmentVariable("TALVO_UPDATE_URL");
    inputs.buildService = QStringLiteral(TALVO_SERVICE_BASE_URL);
    inputs.buildUpdateHost = QStringLiteral(TALVO_UPDATE_HOST);
    ServiceAddresses addresses;
    try {
        SharedPreferencesKeyValueStore settings(QString::fromLatin1(AppSettingsBloc::kStoreName));
        auto reading = settings.getString(kServiceUrlSettingKey);
        inputs.stored = co_await std::move(reading);
        addresses = chooseServiceAddresses(inputs);
    } catch (...) {
        TalvoApplication::showStartupFailure(errorText(std::current_exception()));
        // Leaves shell.core null, which start() takes as the sign that the build failed.
        co_return;
    }
    logLine(QStringLiteral("Service: ") + addresses.service.toString());

    // After a switch of service the checker from the first build is normally still installed; it
    // then gets the new feed address instead of being set up a second time.
    if (auto checker = installedUpdateFeedChecker()) {
        auto setting = checker->setFeedUrl(addresses.updateFeed);
        co_await std::move(setting);
    } else {
        auto starting = initAutoUpdater(shell.runner, createPlatformUpdateFeedChecker, addresses.updateFeed);
        co_await std::move(starting);
    }

    AppCoreOptions options;
    options.serviceBaseUrl = addresses.service;
    options.serviceSource = addresses.source;
    options.updateFeedUrl = addresses.updateFeed;
    // Captures the shell by reference, which holds because the shell lives in main() and the core
    // is reset there before main() returns.
    options.applyServiceAddress = [&shell] { rebuildForNewServiceAddress(shell); };
    options.window = &shell.windowUtils;
    try {
        auto building = buildAppCore(options);
        shell.core = co_await std::move(building);
    } catch (...) {
        // Without storage there is nothing to show but what failed.
        TalvoApplication::showStartupFailure(errorText(std::current_exception()));
        co_return;
    }
    runApp(*shell.core, shell.window, shell.windowUtils);
}

// The start, step by step; each step is awaited before the next.
QCoro::Task<void> start(Shell& shell)
{
    shell.windowUtils.initialize();
    auto building = buildAndMount(shell);
    co_await std::move(building);
    // Both failure paths of buildAndMount() end without an exception and without a core, so the
    // core is what tells success here.
    if (shell.core)
        ErrorReporter::install(
            { QStringLiteral(TALVO_ERROR_REPORTING_KEY), QUrl(QStringLiteral(TALVO_ERROR_REPORTING_URL)) });
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const StartOptions startOptions = parseStartOptions(arguments);
    // Before the application object: the help needs no display.
    if (startOptions.help) {
        std::cout << startUsage().toStdString();
        return 0;
    }
    if (!startOptions.error.isEmpty()) {
        std::cerr << "talvo: " << startOptions.error.toStdString() << "\n" << startUsage().toStdString();
        return 2;
    }

    // Said on the terminal too; the window shows it once the application runs.
    for (const auto& [value, where] : { std::pair { startOptions.serviceUrl, "--service-url" },
             std::pair { startOptions.updateUrl, "--update-url" } }) {
        // A bad address is reported but does not end the program, unlike an option that cannot be
        // parsed, which returns 2 above.
        if (value && checkServiceAddress(*value) != ServiceAddressProblem::none)
            std::cerr << "talvo: " << where << ": "
                      << serviceAddressProblemText(checkServiceAddress(*value), *value, true).toStdString() << "\n";
    }

    TalvoApplication app(argc, argv);
    trustCertificatesFromEnvironment();

    // A second instance would empty the first one's history; it shows the running window instead.
    SingleInstance instance(SingleInstance::defaultLockFolder());
    // Leaves before any plug-in is loaded or window created.
    if (!instance.tryToRun())
        return 0;

    // Right after the application object, so it outlives every window and core that pastes.
    Runner runner;
    runner.loadPlugins(Runner::pluginFolders(QCoreApplication::applicationDirPath()));
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(&runner));
    NativeToolsRegistration nativeTools(runner);

    QWidget window;
    TalvoApplication::logFirstFrame(&window);
    window.setWindowTitle(QStringLiteral("Talvo"));
    window.resize(450, 600);
    if (QtDesktopWindowUtils::canShowThrough())
        window.setAttribute(Qt::WA_TranslucentBackground);
    instance.setActivationHandler([&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    QtDesktopWindowUtils windowUtils;
    QtDesktopWindowUtils::setMainWindow(&window);
    DesktopWindowUtils::setFor(&window, &windowUtils);

    // The members are references, so the order here must match the declaration; the core starts as
    // null and is filled by the build.
    Shell shell { window, windowUtils, runner, startOptions, nullptr };
    // Runs up to its first real suspension right here; the rest continues once app.run() is
    // processing events.
    startDetached(start(shell), QStringLiteral("start-up"));
    const int code = app.run();

    delete window.layout(); // the screens go before the cores they watch
    for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // Done by hand while the runner, the window and its utilities still exist, since the core was
    // built with pointers to them.
    shell.core.reset();
    // The process-wide paste platform must not outlive the runner it points to.
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    return code;
}
