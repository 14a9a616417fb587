#include "talvo_application.h"

#include "app_logo.h"
#include "error_reporter.h"
#include "log.h"

#include <QEvent>
#include <QFile>
#include <QMessageBox>
#include <QPointer>

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <ctime>
#include <unistd.h>
#endif

namespace talvo {

namespace {
bool g_startupFailed = false;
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
    QObject::connect(box, &QMessageBox::finished, [] { QCoreApplication::exit(1); });
    g_failureWindow = box;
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
            if (const auto age = TalvoApplication::processAgeMs())
                logLine(QStringLiteral("First frame after %1 ms").arg(*age));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};
} // namespace

void TalvoApplication::logFirstFrame(QWidget* window)
{
    window->installEventFilter(new FirstFrameSpy(window));
}

std::optional<qint64> TalvoApplication::processAgeMs()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return std::nullopt;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (ticks(now) - ticks(created)) / 10000; // 100 ns units
#elif defined(Q_OS_LINUX)
    // Field 22 of /proc/self/stat: the start in clock ticks since boot. The command name (field 2)
    // may hold spaces, so the fields are counted after its closing parenthesis.
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const double startTicks = fields.size() > 19 ? fields[19].toDouble(&ok) : 0;
    const long hz = sysconf(_SC_CLK_TCK);
    timespec now {};
    if (!ok || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return qint64(nowMs - startTicks * 1000.0 / double(hz));
#else
    return std::nullopt;
#endif
}

} // namespace talvo
