/*
 * Implements a small HTTP server for tests, plus the parsing needed to inspect what it received.
 * Bytes gather in a buffer per connection until a whole request is present; the request is then
 * recorded, answered by the handler or the script, and removed from the buffer. One header parser
 * serves both the request head and the parts of a multipart body. Everything runs in Qt's event
 * loop, so the loop must turn for answers to go out.
 */
#include "pemra_auth/tests/scripted_http_server.h"

#include <QTcpSocket>

namespace talvo::testing {

namespace {
// Header names compare without regard to case, as HTTP requires. With duplicates the first one
// wins.
std::optional<QByteArray> find(const std::vector<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

std::vector<std::pair<QByteArray, QByteArray>> parseHeaderLines(const QByteArray& block)
{
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    for (const QByteArray& line : block.split('\n')) {
        const QByteArray l = line.trimmed();
        const int colon = l.indexOf(':');
        if (colon > 0)
            headers.emplace_back(l.left(colon).trimmed(), l.mid(colon + 1).trimmed());
    }
    return headers;
}
} // namespace

std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const
{
    return find(headers, name);
}

// A missing header gives an empty array here, so unlike with RecordedRequest::header it can't be
// told from an empty one.
QByteArray MultipartPart::header(const QByteArray& name) const
{
    return find(headers, name).value_or(QByteArray());
}

QByteArray MultipartPart::name() const
{
    const QByteArray disposition = header("Content-Disposition");
    const int start = disposition.indexOf("name=\"");
    if (start < 0)
        return {};
    const int end = disposition.indexOf('"', start + 6);
    // For form-data; name="file" the key starts at 11 and the closing quote is at 21, so four
    // characters are taken from position 17.
    return disposition.mid(start + 6, end - start - 6);
}

// Without a boundary in the content type the result is empty. Whatever follows "boundary=" is
// taken up to the end of the header, so it has to be the last parameter.
std::vector<MultipartPart> parseMultipart(const RecordedRequest& request)
{
    const QByteArray type = request.header("Content-Type").value_or(QByteArray());
    const int at = type.indexOf("boundary=");
    if (at < 0)
        return {};
    QByteArray boundary = type.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    std::vector<MultipartPart> parts;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes directly after a delimiter mark the end of the whole body.
        if (request.body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The line break before a delimiter belongs to the delimiter, not to the part, so it is
        // searched for together with it and stays out of the content.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, pos);
        // A part without a following delimiter is cut off and is left out.
        if (next < 0)
            break;
        const QByteArray chunk = request.body.mid(pos, next - pos);
        // An empty line separates a part's headers from its content; its four bytes are skipped
        // below.
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        MultipartPart part;
        part.headers = parseHeaderLines(chunk.left(split));
        part.body = chunk.mid(split + 4);
        parts.push_back(std::move(part));
        // Steps over the line break only, so pos stands on the delimiter again, as at the start of
        // the loop.
        pos = next + 2;
    }
    return parts;
}

ScriptedHttpServer::ScriptedHttpServer()
{
    // Port 0 lets the system pick a free port, so several servers can run side by side. Callers
    // learn the port from baseUrl() or port().
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QUrl ScriptedHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ScriptedHttpServer::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Shared with the lambda below, which keeps the partial data alive between reads for as
        // long as the connection exists.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // A single read can hold several requests or only a piece of one. The loop answers
            // each complete request and returns when more bytes are needed.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                const QByteArray requestLine = head.left(head.indexOf("\r\n"));
                RecordedRequest request;
                const QList<QByteArray> words = requestLine.split(' ');
                request.method = words.value(0);
                request.target = words.value(1);
                request.headers = parseHeaderLines(head.mid(requestLine.size()));
                const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
                // Nothing has been removed yet, so the next read parses the same head again. With
                // the head ending at 60 and a length of 10, at least 74 bytes must be there.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                // Recorded before the handler runs, so the handler already finds the current
                // request in requests().
                m_requests.append(request);

                ScriptedResponse response { 404, "Not Found", "text/plain", "Not Found" };
                // A handler leaves the script untouched; queued answers are only used up while no
                // handler is set.
                if (m_handler) {
                    response = m_handler(request);
                } else if (!m_script.empty()) {
                    response = m_script.front();
                    m_script.pop_front();
                }
                // The reason is written as given. A test can therefore append a line break and a
                // header of its own to it.
                QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
                if (!response.contentType.isEmpty() && response.status != 204)
                    out += "Content-Type: " + response.contentType + "\r\n";
                // A 204 answer has no body by definition, so type, length and content are all left
                // out.
                if (response.status != 204)
                    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                out += "\r\n";
                if (response.status != 204)
                    out += response.body;
                socket->write(out);
            }
        });
    }
}

} // namespace talvo::testing
