/*
 * Runs a small HTTP listener on the loopback address and turns the browser's callback into a
 * session for a waiting coroutine. After start(), a request passes from RedirectListener to
 * handleRequest(), which classifies it with parseCallback() and, for a session or an error,
 * completes the attempt. Completion stores the outcome, closes the listener and emits completed(),
 * which wakes result(). Of m_completed and m_cancelled at most one gets set, whichever comes
 * first, and neither is cleared again, so a new attempt needs a new object.
 */
#include "pemra_auth/oauth2_redirect_server.h"

#include "pemra_utils/error.h"
#include "pemra_auth/iso8601.h"

#include <QAbstractHttpServer>
#include <QCoroSignal>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace talvo {

// Hands each raw request to the owner instead of using routes. It can outlive the owner for a
// while, because close() defers its deletion.
class RedirectListener : public QAbstractHttpServer {
public:
    explicit RedirectListener(OAuth2RedirectServer& owner)
        : m_owner(&owner)
    {
    }

    using QAbstractHttpServer::makeResponder;
    // A closed listener answers nothing more, even on connections that were already open.
    void detach() { m_owner = nullptr; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        if (m_owner)
            m_owner->handleRequest(request, socket);
        // True means handled, also after detach(); false would make Qt call missingHandler().
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override { }

private:
    // Becomes null by itself when the owner is destroyed, so a late request finds no dangling
    // pointer.
    QPointer<OAuth2RedirectServer> m_owner;
};

OAuth2RedirectServer::OAuth2RedirectServer(QObject* parent)
    : QObject(parent)
{
}

OAuth2RedirectServer::~OAuth2RedirectServer()
{
    close();
}

QUrl OAuth2RedirectServer::start()
{
    if (m_server)
        throw Error(QStringLiteral("Server already running"));
    auto server = std::make_unique<RedirectListener>(*this);
    // Port 0 lets the system pick a free port. The return value is the port chosen, or 0 on
    // failure; m_server is set only after success, so a failed start leaves isListening() false.
    const quint16 port = server->listen(QHostAddress(QHostAddress::LocalHost), 0);
    if (port == 0)
        throw Error(QStringLiteral("Could not listen on 127.0.0.1 for the sign-in callback"));
    m_server = std::move(server);
    // 32 bytes are filled as 8 words of 4 bytes and become 43 characters of URL-safe Base64, which
    // need no escaping in a query.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    m_state = QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    return QUrl(QStringLiteral("http://127.0.0.1:%1/callback").arg(port));
}

void OAuth2RedirectServer::stop()
{
    close();
    // After a completion this changes nothing. Otherwise the flag is set before the signal,
    // because a result() woken by it reads the flag to tell a stop from an outcome.
    if (!m_completed && !m_cancelled) {
        m_cancelled = true;
        Q_EMIT completed();
    }
}

QCoro::Task<AuthSession> OAuth2RedirectServer::result()
{
    // A signal is not remembered, so waiting for one already emitted would never end. The flags
    // cover a callback or stop that came before this call.
    if (!m_completed && !m_cancelled)
        co_await qCoro(this, &OAuth2RedirectServer::completed);
    if (!m_completed)
        throw SignOnCancelledError(QStringLiteral("The single sign-on listener was closed"));
    if (!m_session)
        throw Error(m_error);
    co_return *m_session;
}

QString OAuth2RedirectServer::htmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of an inserted entity is not escaped again: "<a&"
    // becomes "&lt;a&amp;". Error text from the address goes through here before it enters a page.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        case '/':
            out += QLatin1String("&#47;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QByteArray OAuth2RedirectServer::successPage()
{
    // Browsers may ignore window.close() for a window no script opened, so the text also asks the
    // user to close it.
    return QByteArrayLiteral("<!DOCTYPE html>\n"
                             "<html>\n"
                             "  <body style=\"font-family: sans-serif;\">\n"
                             "    <h2>Login successful</h2>\n"
                             "    <p>You can close this window.</p>\n"
                             "    <script>window.close();</script>\n"
                             "  </body>\n"
                             "</html>\n");
}

RedirectCallback OAuth2RedirectServer::parseCallback(const QUrl& url)
{
    RedirectCallback callback;
    if (url.path() != QLatin1String("/callback"))
        return callback;
    const QUrlQuery query(url);
    // Tells a missing item (nullopt) from an empty one. QUrlQuery leaves "+" alone, so an expiry
    // ending in +02:00 keeps its sign.
    const auto item = [&](const char* name) -> std::optional<QString> {
        if (!query.hasQueryItem(QLatin1String(name)))
            return std::nullopt;
        return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    // Read before the kinds branch off, so that failed and incomplete callbacks carry it too and
    // can be matched to the attempt.
    callback.state = item("state");
    // An error wins over session fields in the same address.
    if (const auto error = item("error")) {
        callback.kind = RedirectCallback::Kind::Failed;
        callback.error = *error;
        return callback;
    }
    const auto sessionId = item("session_id");
    const auto token = item("token");
    const auto expiresAtText = item("expires_at");
    // An unreadable expiry is treated like a missing one: the browser may still deliver a good callback.
    const auto expiresAt = expiresAtText ? parseIso8601(*expiresAtText) : std::nullopt;
    if (!sessionId || !token || !expiresAt) {
        callback.kind = RedirectCallback::Kind::Incomplete;
        return callback;
    }
    callback.kind = RedirectCallback::Kind::Session;
    callback.session = AuthSession { *sessionId, *token, *expiresAt };
    if (const auto refreshCookie = item("refresh_cookie"))
        callback.refreshCookies = QNetworkCookie::parseCookies(refreshCookie->toUtf8());
    return callback;
}

void OAuth2RedirectServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    using Status = QHttpServerResponder::StatusCode;
    QHttpServerResponder responder = RedirectListener::makeResponder(request, socket);
    const RedirectCallback callback = parseCallback(request.url());
    if (callback.kind != RedirectCallback::Kind::NotFound && callback.state && *callback.state != m_state) {
        // Meant for another attempt (or made up): it neither signs in nor ends this attempt.
        responder.write(QByteArrayLiteral("Unknown sign-in attempt"), "text/plain; charset=utf-8", Status::BadRequest);
        return;
    }
    switch (callback.kind) {
    case RedirectCallback::Kind::NotFound:
        responder.write(QByteArrayLiteral("Not Found"), "text/plain; charset=utf-8", Status::NotFound);
        return;
    case RedirectCallback::Kind::Failed:
        responder.write(("<h2>Login failed</h2><p>" + htmlEscape(callback.error) + "</p>").toUtf8(),
            "text/html; charset=utf-8", Status::Ok);
        // Pushes the page out now, because completeWithError() closes the listener straight away.
        socket->flush();
        completeWithError(QStringLiteral("OAuth2 error: ") + callback.error);
        return;
    // Answers without completing: the listener stays open and result() keeps waiting for a usable
    // callback.
    case RedirectCallback::Kind::Incomplete:
        responder.write(QByteArrayLiteral("Missing code or state"), "text/plain; charset=utf-8", Status::BadRequest);
        return;
    case RedirectCallback::Kind::Session:
        break;
    }
    responder.write(successPage(), "text/html; charset=utf-8", Status::Ok);
    // The delayed call holds copies, as the callback object is gone by then, and it is dropped if
    // this object is destroyed first. A stop() during the wait wins, because completeWithSession()
    // checks the flags.
    socket->flush();
    // Give the page time to reach the browser before the listener goes away.
    QTimer::singleShot(500, this, [this, session = *callback.session, cookies = callback.refreshCookies] {
        completeWithSession(session, cookies);
    });
}

void OAuth2RedirectServer::completeWithSession(const AuthSession& session, const QList<QNetworkCookie>& cookies)
{
    // More than one delayed completion can be pending; the first to run counts and later ones end
    // here.
    if (m_completed || m_cancelled)
        return;
    // The outcome is stored before the signal because result() may resume inside the emit and read
    // it at once.
    m_completed = true;
    m_session = session;
    m_refreshCookies = cookies;
    close();
    Q_EMIT completed();
}

void OAuth2RedirectServer::completeWithError(const QString& error)
{
    if (m_completed || m_cancelled)
        return;
    m_completed = true;
    m_error = error;
    close();
    Q_EMIT completed();
}

void OAuth2RedirectServer::close()
{
    // Makes repeated calls harmless: stop(), both completions and the destructor all come through
    // here.
    if (!m_server)
        return;
    // The listening sockets close first, so no new connection arrives while the server waits for
    // its deletion. release() then leaves m_server null, which is what isListening() reports.
    for (QTcpServer* listener : m_server->servers())
        listener->close();
    m_server->detach();
    // Deleting the server drops its open connections; later, because a handler may be running.
    m_server.release()->deleteLater();
}

} // namespace talvo
