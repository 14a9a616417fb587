/*
 * Checks when failures are sent over HTTP, what is sent, and that a report cannot hang on a bad
 * server. Small local servers play the receiving end: one answers properly, the other drags out
 * its reply or makes it huge. The reporter is configured through static calls that outlast a test,
 * so each test ends by installing an empty configuration or clearing the observer it set.
 */
#include "pemra_utils/error.h"
#include "pemra_utils/error_reporter.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace talvo;
using talvo::testing::waitUntil;

namespace {
// Collects whatever raw HTTP requests reach it and answers 200.
struct Collector {
    QTcpServer server;
    QByteArray received;
    Collector()
    {
        // Port 0 lets the system pick a free port, so url() is meaningful only once listen has
        // run.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            auto* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                received += socket->readAll();
                // A request can arrive in several reads, so the answer waits until the blank line
                // after the headers and a closing brace from the body are both in.
                if (received.contains("\r\n\r\n") && received.contains("}")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    socket->disconnectFromHost();
                }
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/report").arg(server.serverPort())); }
};
} // namespace

TEST(ErrorReporter, WithAKeyFailuresAreSentWithoutOneOnlyLogged)
{
    Collector collector;
    ErrorReporter::install({ QString(), collector.url() });
    ErrorReporter::report(QStringLiteral("first failure"));
    talvo::testing::drainEvents();
    EXPECT_TRUE(collector.received.isEmpty()) << "no key: log only";

    // Installing again replaces the earlier settings; only the key differs from the first round,
    // so the key alone decides whether anything is sent.
    ErrorReporter::install({ QStringLiteral("project-key"), collector.url() });
    ErrorReporter::report(std::make_exception_ptr(Error(QStringLiteral("second failure"))), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([&] { return collector.received.contains("second failure"); }));
    EXPECT_TRUE(collector.received.startsWith("POST /report"));
    EXPECT_TRUE(collector.received.contains("X-Project-Key: project-key"));
    ErrorReporter::install({});
}

TEST(ErrorReporter, RunGuardedReportsAndRethrows)
{
    QStringList seen;
    ErrorReporter::setObserver([&](const QString& t) { seen << t; });
    // The observer must have seen the text and the caller must still get the exception; a call
    // that succeeds just passes its result through.
    EXPECT_THROW(ErrorReporter::runGuarded([]() -> int { throw Error(QStringLiteral("escaped")); }), Error);
    EXPECT_EQ(seen, QStringList { "escaped" });
    EXPECT_EQ(ErrorReporter::runGuarded([] { return 3; }), 3);
    ErrorReporter::setObserver({});
}

namespace {
// Takes the report, then answers one byte at a time (never idle long enough for the idle time-out)
// or with a body far larger than anything a report needs.
struct HostileCollector {
    enum class How { trickle, hugeBody };
    QTcpServer server;
    How how = How::trickle;
    qint64 sent = 0;
    HostileCollector()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            auto* socket = server.nextPendingConnection();
            // Held by shared pointer because the readyRead handler keeps using the buffer after
            // this connection handler has returned.
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket, received] {
                *received += socket->readAll();
                if (!received->contains("}"))
                    return;
                if (how == How::trickle) {
                    // 100000 bytes are promised but one is sent every 20 ms, which would take 2000
                    // seconds, so only a limit on the reporter's side can end the exchange in
                    // time.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
                    // The socket is the timer's parent, so the trickle stops when the socket is
                    // deleted.
                    auto* timer = new QTimer(socket);
                    QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                    timer->start(20);
                } else {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n");
                    const auto more = [this, socket] {
                        // Writes the next 64 KB only when the socket's buffer has drained. The
                        // promised 10485760 bytes are 160 such chunks, so they are not all queued
                        // in memory at once.
                        if (socket->bytesToWrite() == 0 && sent < 10485760) {
                            socket->write(QByteArray(65536, 'x'));
                            sent += 65536;
                        }
                    };
                    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                    more();
                }
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/report").arg(server.serverPort())); }
};
} // namespace

TEST(ErrorReporter, AReportEndsAtItsDeadlineOrSizeLimitAndTheNextOneGoesOut)
{
    for (const auto how : { HostileCollector::How::trickle, HostileCollector::How::hugeBody }) {
        SCOPED_TRACE(how == HostileCollector::How::trickle ? "trickle" : "huge body");
        HostileCollector hostile;
        hostile.how = how;
        ErrorReporter::install({ QStringLiteral("project-key"), hostile.url(), std::chrono::milliseconds(300),
            std::chrono::milliseconds(600) });
        ErrorReporter::report(QStringLiteral("stuck report"));
        // The report counts as pending as soon as report returns, before the event loop has run.
        EXPECT_EQ(ErrorReporter::pendingReports(), 1);
        // the bound only catches a report that never ends
        EXPECT_TRUE(waitUntil([] { return ErrorReporter::pendingReports() == 0; }, std::chrono::seconds(5)));

        // A well-behaved server takes over, to show that the stuck report does not keep later ones
        // from going out.
        Collector collector;
        ErrorReporter::install({ QStringLiteral("project-key"), collector.url() });
        ErrorReporter::report(QStringLiteral("next report"));
        EXPECT_TRUE(waitUntil([&] { return collector.received.contains("next report"); }));
        // received is not finished: the next row counts only its own report
        EXPECT_TRUE(waitUntil([] { return ErrorReporter::pendingReports() == 0; }));
    }
    ErrorReporter::install({});
}
