/*
 * Sends a POST body from a StreamByteSink over a raw socket while the body is still growing, and
 * parses the HTTP answer by hand. start() connects, onConnected writes the head, and pump moves
 * sink bytes into the socket whenever the sink notifies or the socket has written some. Incoming
 * bytes gather in m_in, from which parseHead and then parseBody take what is complete. Every
 * outcome passes through complete or fail into finish, which sets m_done and emits done() for
 * response(). Handlers test m_done first, because socket and sink events can still arrive after
 * the end.
 */
#include "talvo_server/chunked_post.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QSslSocket>

namespace talvo {

namespace {
// Queued body bytes beyond this wait in the sink, whose own bound then decides.
constexpr qint64 kMaxQueuedBytes = 256 * 1024;
// Bounds what is buffered while the blank line that ends the answer's head has not arrived.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// Prints milliseconds as seconds without trailing zeros: 30000 gives "30" and 1500 gives "1.5".
QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

// The concrete type E is stored in the exception_ptr, so response() rethrows exactly that type and
// callers can catch a time-out apart from other network errors.
template <typename E> std::exception_ptr error(const QString& text)
{
    return std::make_exception_ptr(E(text));
}
} // namespace

ChunkedPost::ChunkedPost(QUrl url, Headers headers, std::shared_ptr<StreamByteSink> body, CallLimits limits)
    : m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_body(std::move(body))
    , m_limits(limits)
{
    // The idle timer is stopped on progress and armed again by armIdle. The deadline is started
    // once in start() and runs through connecting, sending and receiving.
    m_idle.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        fail(error<RequestTimeoutError>(networkText("The service did not answer within %1 seconds (%2)",
            "Der Dienst hat nicht innerhalb von %1 Sekunden geantwortet (%2)")
                                            .arg(seconds(m_limits.idleTimeout), m_url.path())));
    });
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(error<RequestDeadlineError>(networkText("The service did not finish its answer within %1 seconds (%2)",
            "Der Dienst hat seine Antwort nicht innerhalb von %1 Sekunden beendet (%2)")
                                             .arg(seconds(m_limits.deadline), m_url.path())));
    });
}

ChunkedPost::~ChunkedPost()
{
    if (m_body)
        m_body->drop();
    if (m_socket) {
        // Disconnected before the abort, whose signals would otherwise call into an object that is
        // being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// To be called once, with a body that is not null; a second call would replace the socket of the
// running request.
void ChunkedPost::start()
{
    const bool tls = m_url.scheme() == QLatin1String("https");
    if (tls) {
        auto socket = std::make_unique<QSslSocket>();
        // With TLS the request has to wait for encrypted, not connected, which comes before the
        // handshake.
        connect(socket.get(), &QSslSocket::encrypted, this, &ChunkedPost::onConnected);
        m_socket = std::move(socket);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QTcpSocket::connected, this, &ChunkedPost::onConnected);
    }
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &ChunkedPost::onReadyRead);
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, [this] {
        // Written bytes are progress. The timer must be stopped here because armIdle, reached
        // through pump, leaves a running timer alone.
        m_idle.stop();
        pump();
    });
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &ChunkedPost::onDisconnected);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &ChunkedPost::onSocketError);
    QPointer<ChunkedPost> self(this);
    // Posted through the application object, which outlives any capture: the sink notifies from the
    // capture thread, and only the UI thread may look at the guard.
    m_body->setNotify([self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self)
                    self->pump();
            },
            Qt::QueuedConnection);
    });
    m_deadline.start(m_limits.deadline);
    // Not being connected counts as waiting, so the idle time-out also bounds the connection
    // attempt and the handshake.
    armIdle();
    const quint16 port = static_cast<quint16>(m_url.port(tls ? 443 : 80));
    if (tls)
        static_cast<QSslSocket*>(m_socket.get())->connectToHostEncrypted(m_url.host(), port);
    else
        m_socket->connectToHost(m_url.host(), port);
}

void ChunkedPost::onConnected()
{
    if (m_done)
        return;
    m_connected = true;
    QByteArray head = "POST " + m_url.path(QUrl::FullyEncoded).toLatin1();
    if (m_url.hasQuery())
        head += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    head += " HTTP/1.1\r\nHost: " + m_url.host(QUrl::FullyEncoded).toLatin1();
    // port() is -1 when the URL names none, and Host then carries the name alone; an explicit 8080
    // adds ":8080".
    if (m_url.port() != -1)
        head += ':' + QByteArray::number(m_url.port());
    head += "\r\n";
    for (const auto& [name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    // Each chunk states its own size, so no length is needed up front. "Connection: close" fits
    // the one request per socket and lets an answer without a length end with the connection.
    head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    m_socket->write(head);
    // The sink may have filled up during the connection attempt, when pump could not send
    // anything.
    pump();
}

// Runs on the object's thread, and an extra call does no harm: with nothing to take it only
// updates the idle timer.
void ChunkedPost::pump()
{
    if (m_done || !m_connected || m_bodyEnded)
        return armIdle();
    // The check comes before take(), so the queue can exceed the bound by one block.
    while (m_socket->bytesToWrite() < kMaxQueuedBytes) {
        // The state must be read before the bytes. Read afterwards, it could turn to finished just
        // after take(), and bytes added in between would never be sent.
        const auto state = m_body->state();
        if (state == StreamByteSink::State::failed) {
            fail(error<NetworkError>(m_body->failure()));
            return;
        }
        const QByteArray bytes = m_body->take();
        // A chunk is its size in hex, a line break, the bytes and another line break; 26 bytes
        // start with "1a". An empty block must not be written, because a chunk of size 0 ends the
        // body.
        if (!bytes.isEmpty())
            m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
        if (state == StreamByteSink::State::finished) {
            m_socket->write("0\r\n\r\n");
            m_bodyEnded = true;
            break;
        }
        if (bytes.isEmpty())
            break;
    }
    armIdle();
}

void ChunkedPost::armIdle()
{
    // Keeps a late call, such as the one after a failed parse, from starting the timer again.
    if (m_done)
        return;
    // Waiting on the service: for the connection, for it to take queued bytes, or for its answer.
    const bool waiting = !m_connected || !m_socket || m_socket->bytesToWrite() > 0 || m_bodyEnded;
    // While the producer is merely silent, the service owes nothing and only the deadline runs. A
    // running timer is not restarted, or frequent notifications from the sink would keep putting
    // off the time-out.
    if (!waiting)
        m_idle.stop();
    else if (!m_idle.isActive())
        m_idle.start(m_limits.idleTimeout);
}

void ChunkedPost::onReadyRead()
{
    if (m_done)
        return;
    m_idle.stop();
    m_in += m_socket->readAll();
    // False means either that more bytes are needed or that the request has failed; armIdle does
    // nothing in the second case.
    if (!m_head && !parseHead())
        return armIdle();
    if (m_head && parseBody())
        complete();
    else
        armIdle();
}

bool ChunkedPost::parseHead()
{
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_in.size() > kMaxHeadBytes)
                fail(error<ResponseTooLargeError>(networkText("The service's answer is larger than %1 KB (%2)",
                    "Die Antwort des Dienstes ist größer als %1 KB (%2)")
                                                      .arg(QString::number(kMaxHeadBytes / 1024), m_url.path())));
            return false;
        }
        // Splitting at the line feed leaves a carriage return on the lines, which the trimmed()
        // calls below remove.
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        m_in.remove(0, end + 4);
        const QList<QByteArray> status = lines.first().trimmed().split(' ');
        bool ok = false;
        const int code = status.size() >= 2 ? status[1].toInt(&ok) : 0;
        if (!ok || !status[0].startsWith("HTTP/1.")) {
            fail(error<NetworkError>(QStringLiteral("The service's answer is not HTTP (%1)").arg(m_url.path())));
            return false;
        }
        // 100 is an interim answer. Its head is already out of m_in, so the loop looks for the
        // next one.
        if (code == 100)
            continue;
        RawResponse head;
        head.status = code;
        // "HTTP/1.1 404 Not Found" splits at the spaces, so the phrase is joined again from the
        // third piece on and cut to 200 bytes.
        head.reasonPhrase = status.mid(2).join(' ').left(200);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                m_contentLength = value.toLongLong();
            if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked"))
                m_chunkedAnswer = true;
            head.headers.emplace_back(name, value);
        }
        const bool success = code >= 200 && code <= 299;
        // Refuses by the announced length before the body is read. Error answers go on, since
        // parseBody cuts them instead.
        if (success && m_contentLength > m_limits.maxResponseBytes) {
            fail(error<ResponseTooLargeError>(
                networkText("The service's answer is larger than %1 KB (%2)",
                    "Die Antwort des Dienstes ist größer als %1 KB (%2)")
                    .arg(QString::number(m_limits.maxResponseBytes / 1024), m_url.path())));
            return false;
        }
        m_head = std::move(head);
        // An early answer ends the request: the rest of the body is not wanted.
        m_bodyEnded = true;
        // Setting m_bodyEnded above stops pump from touching the body again and makes armIdle
        // treat the rest as waiting for the service.
        m_body->drop();
        return true;
    }
}

bool ChunkedPost::parseBody()
{
    const bool success = m_head->status >= 200 && m_head->status <= 299;
    const qint64 limit = success ? m_limits.maxResponseBytes : m_limits.maxErrorBodyBytes;
    // Chunked coding takes precedence when the answer also names a length.
    if (m_chunkedAnswer) {
        for (;;) {
            const qsizetype lineEnd = m_in.indexOf("\r\n");
            if (lineEnd < 0)
                break;
            bool ok = false;
            // Anything after a semicolon is a chunk extension and is ignored: "1a;x=y" reads as
            // 26.
            const qint64 size = m_in.left(lineEnd).split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(error<NetworkError>(QStringLiteral("The service's answer is malformed (%1)").arg(m_url.path())));
                return false;
            }
            // The zero chunk completes the answer; trailers after it are not read, as the
            // connection is closed anyway.
            if (size == 0)
                return true;
            // A chunk is taken only when it is whole, including its closing line break. For "1a"
            // that is 2 + 2 + 26 + 2 = 32 bytes; until then it stays in m_in.
            if (m_in.size() < lineEnd + 2 + size + 2)
                break;
            m_answer += m_in.mid(lineEnd + 2, size);
            m_in.remove(0, lineEnd + 2 + size + 2);
            if (m_answer.size() > limit)
                break;
        }
    } else {
        m_answer += m_in;
        m_in.clear();
        // Bytes beyond the announced length are dropped. A length of 0 completes the answer at
        // once.
        if (m_contentLength >= 0 && m_answer.size() >= m_contentLength) {
            m_answer.truncate(m_contentLength);
            return true;
        }
    }
    if (m_answer.size() > limit) {
        if (success) {
            fail(error<ResponseTooLargeError>(networkText(
                "The service's answer is larger than %1 KB (%2)", "Die Antwort des Dienstes ist größer als %1 KB (%2)")
                                                  .arg(QString::number(limit / 1024), m_url.path())));
            return false;
        }
        // Too long an error answer is cut and completed, not refused, so the caller still gets the
        // status and the start of the body.
        m_answer.truncate(limit);
        return true;
    }
    return false;
}

void ChunkedPost::onDisconnected()
{
    if (m_done)
        return;
    // Bytes may still be buffered when the connection closes, and they can complete the answer.
    onReadyRead();
    if (m_done)
        return;
    // Without a length the answer ends with the connection; otherwise it was cut.
    if (m_head && m_contentLength < 0 && !m_chunkedAnswer)
        return complete();
    fail(error<NetworkError>(
        networkText("The connection to the service broke off (%1)", "Die Verbindung zum Dienst brach ab (%1)")
            .arg(m_url.path())));
}

void ChunkedPost::onSocketError()
{
    // A close by the service may be the regular end of an answer, so onDisconnected decides about
    // it.
    if (m_done || m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return;
    if (m_socket->error() == QAbstractSocket::SslHandshakeFailedError)
        return fail(error<CertificateError>(networkText("Certificate error: the certificate of %1 is not trusted (%2)",
            "Zertifikatsfehler: Das Zertifikat von %1 ist nicht vertrauenswürdig (%2)")
                                                .arg(m_url.host(), m_socket->errorString())));
    fail(error<NetworkError>(m_socket->errorString()));
}

void ChunkedPost::abort(const QString& why)
{
    fail(error<NetworkError>(why));
}

// The first outcome stands: a failure after the end, or an abort() of a finished call, changes
// nothing.
void ChunkedPost::fail(std::exception_ptr failure)
{
    if (m_done)
        return;
    m_error = failure;
    finish();
}

void ChunkedPost::complete()
{
    if (m_done)
        return;
    RawResponse response = std::move(*m_head);
    response.body = std::move(m_answer);
    m_result = std::move(response);
    finish();
}

// Either way the request is over: timers, body and connection go, and the caller hears of it once.
void ChunkedPost::finish()
{
    // Set before the socket is aborted, so that handlers reached from here on return at once.
    m_done = true;
    m_idle.stop();
    m_deadline.stop();
    // The body may have been dropped when the head arrived, and the destructor drops it again, so
    // drop() has to accept repeated calls.
    m_body->drop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Comes last, because response() reads m_error and m_result once it wakes.
    Q_EMIT done();
}

QCoro::Task<RawResponse> ChunkedPost::response()
{
    QPointer<ChunkedPost> self(this);
    // done() is emitted only once, so a request that has already ended must not be waited for.
    if (!m_done)
        co_await qCoro(this, &ChunkedPost::done);
    // The object may be deleted while the coroutine is suspended, so the guard is tested before
    // any member is read.
    if (!self)
        throw NetworkError(QStringLiteral("The streamed request was discarded"));
    if (m_error)
        std::rethrow_exception(m_error);
    // Copied, not moved, so that a further call of response() gets the same answer.
    const RawResponse result = *m_result;
    co_return result;
}

} // namespace talvo
