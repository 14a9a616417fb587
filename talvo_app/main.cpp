#include "app_frames.h"
#include "app_loader.h"
#include "app_settings_bloc.h"
#include "async.h"
#include "cores.h"
#include "desktop_autopaste.h"
#include "desktop_window_utils.h"
#include "error_reporter.h"
#include "log.h"
#include "pemra_auth_bloc.h"
#include "pemra_auth_api_controller.h"
#include "runner.h"
#include "single_instance.h"
#include "toast.h"

#include <QApplication>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

using namespace talvo;

namespace {

// Mounts the root: providers of the application core, the toast host, then the loader.
void runApp(AppCore& core, QWidget& window, DesktopWindowUtils& windowUtils)
{
    AppLoader::Dependencies deps;
    deps.sessions = &core.authBloc->apiController().session();
    deps.window = &windowUtils;
    deps.buildLoginCore = [&core] { return buildLoginCore(core); };
    deps.buildAuthenticatedCore = [&core] { return buildAuthenticatedCore(core); };
    auto* settings = core.appSettingsBloc.get();
    deps.loadingFrame = [settings, &windowUtils] { return buildLoadingApp(settings, &windowUtils); };
    deps.loginFrame = [settings, &windowUtils](LoginCore& c) { return buildLoginApp(c, settings, &windowUtils); };
    deps.authenticatedFrame = [settings, &windowUtils](AuthenticatedCore& c) {
        return buildAuthenticatedApp(c, settings, &windowUtils);
    };

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(MultiBlocProvider::create(core.blocDefiners(), new ToastHost(new AppLoader(deps))));
    window.show();
}

QCoro::Task<void> start(std::unique_ptr<AppCore>& core, QWidget& window, DesktopWindowUtils& windowUtils)
{
    AppCoreOptions options;
    options.serviceBaseUrl = QUrl(QStringLiteral(TALVO_SERVICE_BASE_URL));
    options.window = &windowUtils;
    try {
        auto building = buildAppCore(options);
        core = co_await std::move(building);
    } catch (...) {
        // Without storage there is nothing to show.
        const QString failure = errorText(std::current_exception());
        logLine(QStringLiteral("Start-up failed: ") + failure);
        // No window exists yet: a plain message window says why, and closing it ends the run.
        auto* box = new QMessageBox(
            QMessageBox::Critical, QStringLiteral("Talvo"), QStringLiteral("Talvo cannot start."), QMessageBox::Close);
        box->setInformativeText(failure);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::finished, [] { QCoreApplication::exit(1); });
        box->show();
        co_return;
    }
    ErrorReporter::install({QStringLiteral(TALVO_ERROR_REPORTING_KEY), QUrl(QStringLiteral(TALVO_ERROR_REPORTING_URL))});
    runApp(*core, window, windowUtils);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvo"));
    QApplication::setApplicationName(QStringLiteral("Talvo"));

    // A second instance would empty the first one's history; it shows the running window instead.
    SingleInstance instance(SingleInstance::defaultLockFolder());
    if (!instance.tryToRun())
        return 0;

    // Right after the application object, so it outlives every window and core that pastes.
    Runner runner;
    runner.loadPlugins(QCoreApplication::applicationDirPath());
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(&runner));

    QWidget window;
    window.setProperty("talvoMainWindow", true);
    window.setWindowTitle(QStringLiteral("Talvo"));
    window.resize(450, 600);
    instance.setActivationHandler([&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    QtDesktopWindowUtils windowUtils;
    windowUtils.initialize();

    std::unique_ptr<AppCore> core;
    startDetached(start(core, window, windowUtils), QStringLiteral("start-up"));
    const int code = ErrorReporter::runGuarded([&] { return app.exec(); });

    delete window.layout(); // the screens go before the cores they watch
    for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    core.reset();
    // The process-wide paste platform must not outlive the runner it points to.
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
    return code;
}
