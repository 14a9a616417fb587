/*
 * Gives the application its identity and puts error reporting around event delivery and the main
 * loop. A failed start leaves a flag behind that run() turns into the exit code, whether the
 * failure came before the loop or inside it. A one-time event filter logs how long the process
 * took to its first paint.
 */
#include "talvo_app/talvo_application.h"

#include "talvo_app/shell/app_logo.h"
#include "talvo_native_tools/desktop/desktop_platform.h"
#include "pemra_utils/error_reporter.h"
#include "pemra_utils/log.h"

#include <QEvent>
#include <QMessageBox>
#include <QPointer>

namespace talvo {

namespace {
// Overrides the loop's own exit code in run().
bool g_startupFailed = false;
// The box deletes itself when closed, and this pointer then reads as null instead of dangling.
QPointer<QMessageBox> g_failureWindow;
} // namespace

TalvoApplication::TalvoApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Talvo"));
    setApplicationName(QStringLiteral("Talvo"));
    // Lets Wayland desktops match the window to the menu entry.
    setDesktopFileName(QStringLiteral("app.talvo.Talvo"));
    setWindowIcon(QIcon(AppLogo::image()));
}

bool TalvoApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt's event loop is not made for exceptions passing through it, so they end here. The event
    // then counts as not handled.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorReporter::report(std::current_exception(), QStringLiteral("event handler"));
        return false;
    }
}

int TalvoApplication::run()
{
    const int code = ErrorReporter::runGuarded([] { return exec(); });
    // Comes after the loop has ended, so reports made during the loop are covered too.
    ErrorReporter::flush();
    return g_startupFailed ? 1 : code;
}

void TalvoApplication::showStartupFailure(const QString& failure)
{
    logLine(QStringLiteral("Start-up failed: ") + failure);
    g_startupFailed = true;
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Talvo"),
        QStringLiteral("Talvo konnte nicht gestartet werden."), QMessageBox::Close);
    box->setInformativeText(failure);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // exit() acts only on a running loop. The flag set above carries the failure into run() in the
    // other cases.
    QObject::connect(box, &QMessageBox::finished, [] { QCoreApplication::exit(1); });
    g_failureWindow = box;
    // show() returns at once, unlike exec(), so the caller can still go on to start the main loop.
    box->show();
}

bool TalvoApplication::startupFailed()
{
    return g_startupFailed;
}

QWidget* TalvoApplication::startupFailureWindow()
{
    return g_failureWindow;
}

namespace {
// Sees the first paint of one window, logs it once and goes.
class FirstFrameSpy : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // The filter runs before the window handles the paint, so the time is taken just ahead
            // of it. With an unknown age nothing is logged, but the spy still goes.
            if (const auto age = TalvoApplication::processAgeMs())
                logLine(QStringLiteral("First frame after %1 ms").arg(*age));
            watched->removeEventFilter(this);
            // Deleted later, because the object is still inside its own method here.
            deleteLater();
        }
        return false;
    }
};
} // namespace

void TalvoApplication::logFirstFrame(QWidget* window)
{
    // The window owns the spy, so a window that is destroyed unpainted takes it along.
    window->installEventFilter(new FirstFrameSpy(window));
}

std::optional<qint64> TalvoApplication::processAgeMs()
{
    return native_tools::DesktopPlatform::current().processAgeMs();
}

} // namespace talvo
