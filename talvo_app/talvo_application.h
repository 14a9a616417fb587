#pragma once

#include <QApplication>
#include <QString>

#include <functional>
#include <optional>

namespace talvo {

// The Qt application of Talvo. A failure thrown from any event handler, slot, timer or value listener
// is reported through the error reporter, and the application keeps running.
class TalvoApplication : public QApplication {
    Q_OBJECT
public:
    TalvoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Runs the main loop under the error reporter, lets reports still on their way leave, and gives
    // the code the process ends with (non-zero after a failed start).
    int run();

    // A start that failed: the user sees what failed in a plain message window, and closing it ends
    // the run with a non-zero code. Works before the main loop runs and inside it.
    static void showStartupFailure(const QString& failure);
    static bool startupFailed();
    // The message window shown for a failed start (tests close it).
    static QWidget* startupFailureWindow();

    // Logs "First frame after N ms" (from the creation of the process) when `window` first paints:
    // the start-up figure, measured where polling from outside cannot distort it.
    static void logFirstFrame(QWidget* window);
    // Milliseconds since the operating system created this process; absent where that is unknown.
    static std::optional<qint64> processAgeMs();
};

} // namespace talvo
