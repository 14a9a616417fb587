#pragma once

#include "pemra_auth/auth_session.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QHttpServerRequest;
class QTcpSocket;

namespace talvo {

class RedirectListener;

// What a request to the listener carries, read from its address alone.
struct RedirectCallback {
    enum class Kind { NotFound, Failed, Incomplete, Session };
    Kind kind = Kind::NotFound;
    QString error; // Failed: the service's error text
    std::optional<QString> state; // the attempt's value, when the service echoed it
    std::optional<AuthSession> session; // Session
    QList<QNetworkCookie> refreshCookies; // Session
};

// The listener was stopped before the browser delivered anything (a new attempt, or the time limit).
class SignOnCancelledError : public Error {
public:
    using Error::Error;
};

// Receives the single sign-on result from the browser on 127.0.0.1 (never another interface),
// path "/callback". The first completion counts; the listener closes right after it. Each start
// draws an unguessable `state` for the sign-on address: a callback carrying another one is refused,
// one carrying none is taken only while this listener is open.
class OAuth2RedirectServer : public QObject {
    Q_OBJECT
public:
    explicit OAuth2RedirectServer(QObject* parent = nullptr);
    ~OAuth2RedirectServer() override;

    // Returns "http://127.0.0.1:<port>/callback". Fails with "Server already running" when listening.
    QUrl start();
    void stop();
    bool isListening() const { return m_server != nullptr; }
    // The value the service echoes in the callback of this attempt.
    const QString& state() const { return m_state; }

    // The completion: the session from the browser, or an "OAuth2 error: …" failure; a stop before
    // either throws SignOnCancelledError.
    QCoro::Task<AuthSession> result();
    bool isCompleted() const { return m_completed; }
    // The refresh credential the service may add to a successful callback ("refresh_cookie", in the
    // form of a Set-Cookie header), so that a session from the browser can be renewed by the app.
    const QList<QNetworkCookie>& refreshCookies() const { return m_refreshCookies; }

    static QString htmlEscape(const QString& text);
    static QByteArray successPage();
    static RedirectCallback parseCallback(const QUrl& url);

Q_SIGNALS:
    void completed();

private:
    friend class RedirectListener;
    void handleRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    void completeWithSession(const AuthSession& session, const QList<QNetworkCookie>& cookies);
    void completeWithError(const QString& error);
    void close();

    std::unique_ptr<RedirectListener> m_server;
    QString m_state;
    bool m_completed = false;
    bool m_cancelled = false;
    std::optional<AuthSession> m_session;
    QList<QNetworkCookie> m_refreshCookies;
    QString m_error;
};

} // namespace talvo
