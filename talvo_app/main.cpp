#include "app_frames.h"
#include "app_loader.h"
#include "app_settings_bloc.h"
#include "async.h"
#include "auto_updater.h"
#include "cores.h"
#include "desktop_autopaste.h"
#include "desktop_window_utils.h"
#include "error.h"
#include "error_reporter.h"
#include "log.h"
#include "native_tools_registration.h"
#include "pemra_auth_api_controller.h"
#include "pemra_auth_bloc.h"
#include "runner.h"
#include "single_instance.h"
#include "talvo_application.h"
#include "toast.h"
#include "translucent_containers.h"

#include <QUrl>
#include <QVBoxLayout>

using namespace talvo;

namespace {

// Mounts the root: providers of the application core, the settings background, the toast host, the loader.
void runApp(AppCore& core, QWidget& window, DesktopWindowUtils& windowUtils)
{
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

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MultiBlocProvider::create(
        core.blocDefiners(), new SettingsTranslucentContainer(*settings, new ToastHost(new AppLoader(deps)))));
    window.show();
}

// The start, step by step; each step is awaited before the next.
QCoro::Task<void> start(
    std::unique_ptr<AppCore>& core, QWidget& window, DesktopWindowUtils& windowUtils, Runner& runner)
{
    windowUtils.initialize();
    co_await initAutoUpdater(runner);

    AppCoreOptions options;
    options.serviceBaseUrl = QUrl(QStringLiteral(TALVO_SERVICE_BASE_URL));
    options.window = &windowUtils;
    try {
        auto building = buildAppCore(options);
        core = co_await std::move(building);
    } catch (...) {
        // Without storage there is nothing to show but what failed.
        TalvoApplication::showStartupFailure(errorText(std::current_exception()));
        co_return;
    }

    ErrorReporter::install(
        { QStringLiteral(TALVO_ERROR_REPORTING_KEY), QUrl(QStringLiteral(TALVO_ERROR_REPORTING_URL)) });
    runApp(*core, window, windowUtils);
}

} // namespace

int main(int argc, char** argv)
{
    TalvoApplication app(argc, argv);

    // A second instance would empty the first one's history; it shows the running window instead.
    SingleInstance instance(SingleInstance::defaultLockFolder());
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

    std::unique_ptr<AppCore> core;
    startDetached(start(core, window, windowUtils, runner), QStringLiteral("start-up"));
    const int code = app.run();

    delete window.layout(); // the screens go before the cores they watch
    for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    core.reset();
    // The process-wide paste platform must not outlive the runner it points to.
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    return code;
}
