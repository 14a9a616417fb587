// Paste target for the X11 tests: one focused text field; every change is written to the file named
// on the command line, and "ready" is printed once the field has the keyboard focus. With a second
// argument, the target copies that text to the clipboard as soon as something arrives (a program that
// takes the clipboard while a paste is still under way).
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);

    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("talvo paste target"));
    edit.setGeometry(0, 0, 800, 600);
    const QString copyOnArrival = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        if (!copyOnArrival.isEmpty() && !edit.toPlainText().isEmpty())
            QGuiApplication::clipboard()->setText(copyOnArrival);
        QSaveFile file(output);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(edit.toPlainText().toUtf8());
            file.commit();
        }
    });
    edit.show();

    bool announced = false;
    QTimer focus;
    QObject::connect(&focus, &QTimer::timeout, [&] {
        if (edit.isActiveWindow() && edit.hasFocus()) {
            if (!announced) {
                announced = true;
                std::printf("ready\n");
                std::fflush(stdout);
            }
            return;
        }
        edit.activateWindow();
        edit.setFocus();
    });
    focus.start(50);
    return app.exec();
}
