#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>

namespace talvo {

// Collects failures nothing else caught. Always logs; with a project key and an address it also
// posts them to the error-reporting service. Without a key it is log-only.
class ErrorReporter {
public:
    struct Options {
        QString projectKey;
        QUrl endpoint;
        // No bytes for `idleTimeout`, or not finished at `deadline`, ends a report.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(10);
        std::chrono::milliseconds deadline = std::chrono::seconds(20);
    };

    // Installs the process-wide reporter (the run is wrapped once, at start-up).
    static void install(Options options);
    static void report(const std::exception_ptr& error, const QString& context = {});
    static void report(const QString& text, const QString& context = {});

    // Tests observe reports through this hook; it runs after the log line.
    static void setObserver(std::function<void(const QString& text)> observer);

    // Runs the application callback under the reporter: a failure that escapes it is reported, the
    // report is given time to leave, and the failure is rethrown.
    static int runGuarded(const std::function<int()>& app);

    // Reports still on their way to the service.
    static int pendingReports();
    // For the end of the process, once the main loop has ended: lets the reports still on their way
    // leave, waiting at most `timeout`. Returns whether none is left.
    static bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(3));
};

} // namespace talvo
