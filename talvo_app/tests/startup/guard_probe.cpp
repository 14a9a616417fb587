// A small Talvo process for the tests: failures thrown from event handlers are reported and the run
// goes on; a failed start shows its message window and ends non-zero; the first frame is logged.
#include "pemra_utils/data_subject.h"
#include "pemra_utils/error.h"
#include "pemra_utils/error_reporter.h"
#include "talvo_app/talvo_application.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace talvo;

int main(int argc, char** argv)
{
    TalvoApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    if (mode == QLatin1String("keep-running") && argc > 2) {
        ErrorReporter::install({ QStringLiteral("probe-key"), QUrl(QString::fromLocal8Bit(argv[2])) });
        QTimer::singleShot(0, [] { throw Error(QStringLiteral("from a timer")); });
        static DataSubject<int> subject(0);
        static Subscription listening = subject.listen([](int v) {
            if (v == 1)
                throw Error(QStringLiteral("from a listener"));
        });
        subject.add(1);
        static QObject emitter;
        QObject::connect(
            &emitter, &QObject::objectNameChanged, &emitter, [] { throw Error(QStringLiteral("from a slot")); },
            Qt::QueuedConnection);
        emitter.setObjectName(QStringLiteral("x"));
        QTimer::singleShot(100, [] {
            std::puts("still running");
            std::fflush(stdout);
            // reported right before the end: it must still leave
            ErrorReporter::report(QStringLiteral("last words"));
            QCoreApplication::quit();
        });
        return app.run();
    }

    if (mode == QLatin1String("startup-failure")) {
        TalvoApplication::showStartupFailure(QStringLiteral("keyring locked"));
        QTimer::singleShot(100, [] {
            auto* box = qobject_cast<QMessageBox*>(TalvoApplication::startupFailureWindow());
            if (!box || !box->isVisible())
                return QCoreApplication::exit(3);
            std::printf("window: %s | %s\n", qPrintable(box->text()), qPrintable(box->informativeText()));
            std::fflush(stdout);
            box->button(QMessageBox::Close)->click();
        });
        return app.run();
    }
    if (mode == QLatin1String("first-frame")) {
        // a window painted twice: one line, from the first paint
        QWidget window;
        TalvoApplication::logFirstFrame(&window);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        window.show();
        QTimer::singleShot(100, [&window] { window.repaint(); });
        QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        return app.run();
    }
    return 2;
}
