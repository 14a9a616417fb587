#include "error.h"
#include "error_reporter.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

using namespace talvo;
using talvo::testing::waitUntil;

namespace {
// Collects whatever raw HTTP requests reach it and answers 200.
struct Collector {
    QTcpServer server;
    QByteArray received;
    Collector()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            auto* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                received += socket->readAll();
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
    ErrorReporter::install({QString(), collector.url()});
    ErrorReporter::report(QStringLiteral("first failure"));
    talvo::testing::drainEvents();
    EXPECT_TRUE(collector.received.isEmpty()) << "no key: log only";

    ErrorReporter::install({QStringLiteral("project-key"), collector.url()});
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
    EXPECT_THROW(ErrorReporter::runGuarded([]() -> int { throw Error(QStringLiteral("escaped")); }), Error);
    EXPECT_EQ(seen, QStringList{"escaped"});
    EXPECT_EQ(ErrorReporter::runGuarded([] { return 3; }), 3);
    ErrorReporter::setObserver({});
}
