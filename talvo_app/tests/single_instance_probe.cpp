// A process that runs as a Talvo instance would: "first" and waits to be activated, or "second".
#include "talvo_app/single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    talvo::SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (!instance.tryToRun()) {
        std::puts("second");
        return 3;
    }
    instance.setActivationHandler([] {
        std::puts("activated");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    std::puts("first");
    std::fflush(stdout);
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
