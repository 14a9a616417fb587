#include "app_frames.h"
#include "app_loader.h"
#include "async.h"
#include "cores.h"
#include "desktop_window_utils.h"
#include "error_reporter.h"

#include <QApplication>
#include <QUrl>
#include <QVBoxLayout>

using namespace talvo;

namespace {

std::unique_ptr<AppCore> buildAppCore()
{
    return std::make_unique<AppCore>();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvo"));
    QApplication::setApplicationName(QStringLiteral("Talvo"));

    QWidget window;
    window.setProperty("talvoMainWindow", true);
    window.setWindowTitle(QStringLiteral("Talvo"));
    window.resize(450, 600);

    QtDesktopWindowUtils windowUtils;
    windowUtils.initialize();

    auto appCore = buildAppCore();

    ErrorReporter::install({QStringLiteral(TALVO_ERROR_REPORTING_KEY), QUrl(QStringLiteral(TALVO_ERROR_REPORTING_URL))});
    return ErrorReporter::runGuarded([&] {
        // Until sign-in lands the session is known to be absent: the sign-in frame shows.
        DataSubject<SessionValue> sessions(SelectedValue<AuthSession>(std::nullopt));
        AppLoader::Dependencies deps;
        deps.sessions = &sessions;
        deps.window = &windowUtils;
        deps.buildLoginCore = [&] { return buildLoginCore(*appCore); };
        deps.buildAuthenticatedCore = []() -> QCoro::Task<std::unique_ptr<AuthenticatedCore>> {
            co_return std::make_unique<AuthenticatedCore>();
        };
        deps.loadingFrame = [&] { return buildLoadingApp(&windowUtils); };
        deps.loginFrame = [&](LoginCore& core) { return buildLoginApp(core, &windowUtils); };
        deps.authenticatedFrame = [&](AuthenticatedCore& core) { return buildAuthenticatedApp(core, &windowUtils); };

        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(MultiBlocProvider::create(appCore->blocDefiners(), new AppLoader(deps)));
        window.show();
        return app.exec();
    });
}
