/*
 * Relays each client connection to the service over a second socket, changing only what a test
 * asked for. A connection's state lives in a Link shared by its signal handlers. Client bytes are
 * collected until the request line is complete; that line decides between refusing, counting and
 * relaying, and later bytes go straight through forward(). Everything runs on signals, so the
 * proxy works only while its thread processes events.
 */
#include "testing/stream_proxy.h"

#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace talvo::testing {

StreamProxy::StreamProxy(QUrl service)
    : m_service(std::move(service))
{
    // No port is given, so the system picks a free one, which url() reports.
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, &StreamProxy::onConnection);
}

QUrl StreamProxy::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

// Leaves cutAfterBytes as it is. Streams already open keep the mode they began with.
void StreamProxy::reset()
{
    hideCapability = false;
    stream = Stream::pass;
    streams = streamsClosedByClient = uploads = 0;
}

void StreamProxy::onConnection()
{
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        client->setParent(this);
        // One connection: the client's bytes until the request line is known, then the route's way.
        struct Link {
            QByteArray head;
            bool decided = false;
            bool isStream = false;
            bool answered = false;
            qint64 passed = 0;
            Stream mode = Stream::pass;
            QPointer<QTcpSocket> upstream;
        };
        auto link = std::make_shared<Link>();
        QPointer<QTcpSocket> downstream(client);
        const auto closeBoth = [link, downstream] {
            link->answered = true; // what the client sees is our cut, not its own hang-up
            if (link->upstream)
                link->upstream->abort();
            if (downstream)
                downstream->abort();
        };
        const auto forward = [this, link, downstream, closeBoth](const QByteArray& bytes) {
            // Nothing of a stalled stream reaches the service, not even its request line, while
            // both sockets stay open.
            if (link->mode == Stream::stall && link->isStream)
                return;
            link->passed += bytes.size();
            if (link->upstream)
                link->upstream->write(bytes);
            // Checked after each piece is written. With the limit at 1500, two pieces of 1000
            // bytes cut the stream at 2000; the request head counts too.
            if (link->isStream && link->mode == Stream::cut && link->passed > cutAfterBytes)
                closeBoth();
        };
        connect(client, &QTcpSocket::readyRead, this, [this, link, client, forward] {
            const QByteArray bytes = client->readAll();
            if (link->decided)
                return forward(bytes);
            link->head += bytes;
            // The request line may arrive in several pieces, so the head grows until the first
            // line break is in it.
            const qsizetype lineEnd = link->head.indexOf("\r\n");
            if (lineEnd < 0)
                return;
            link->decided = true;
            const QByteArray line = link->head.left(lineEnd);
            if (hideCapability && line.startsWith("GET /main/v1/capabilities")) {
                client->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            link->isStream = line.startsWith("POST /main/v1/transcribe_stream");
            if (link->isStream) {
                ++streams;
                // Fixed for this connection here; changing the public field later affects only new
                // streams.
                link->mode = stream;
            } else if (line.startsWith("POST /main/v1/transcribe ")) {
                ++uploads;
            }
            // A child of the client socket, so it is deleted along with it.
            auto* upstream = new QTcpSocket(client);
            link->upstream = upstream;
            connect(upstream, &QTcpSocket::readyRead, client, [link, upstream, client] {
                link->answered = true;
                client->write(upstream->readAll());
            });
            // Unlike abort(), this lets answer bytes still waiting go out to the client first.
            connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            // The service's URL must name its port, because QUrl::port() returns -1 without one.
            upstream->connectToHost(m_service.host(), static_cast<quint16>(m_service.port()));
            // One request per connection, so that each one's request line is seen here.
            link->head.insert(lineEnd + 2, "Connection: close\r\n");
            // Sends all that was collected, including body bytes that came with the head. The
            // socket buffers them until it is connected.
            forward(std::exchange(link->head, {}));
        });
        // Counts a hang-up only if the service sent no byte and the proxy did not cut the stream
        // itself. A client that gives up on a stalled stream is counted.
        connect(client, &QTcpSocket::disconnected, this, [this, link, client] {
            if (link->isStream && !link->answered)
                ++streamsClosedByClient;
            if (link->upstream)
                link->upstream->abort();
            client->deleteLater();
        });
    }
}

} // namespace talvo::testing
