/*
 * Lets plain test functions wait for asynchronous Qt code. waitUntil() runs the event loop in
 * short turns until a condition holds, and runToEnd() uses it to finish a coroutine.
 */
#include "testing/test_support.h"

#include <QFile>

#include <thread>

namespace talvo::testing {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        // One last look, since the condition may have come true just before time ran out.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents() alone does not carry out deleteLater() when no event loop is running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A short sleep instead of spinning, so the programs under test keep the cores. Not a timer:
        // tests that check nothing wakes an idle loop would see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void drainEvents()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Reads a line such as "VmRSS:   51234 kB" as 51234, and gives -1 when there is none.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void runToEnd(const std::function<QCoro::Task<void>()>& body, std::chrono::milliseconds timeout)
{
    std::exception_ptr error;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        try {
            co_await body();
        } catch (...) {
            // Kept and rethrown below, so the body's exception reaches the calling test.
            error = std::current_exception();
        }
        done = true;
    };
    auto running = waiter();
    if (!waitUntil([&] { return done; }, timeout))
        throw std::runtime_error("runTask: timed out");
    if (error)
        std::rethrow_exception(error);
}

} // namespace talvo::testing
