#pragma once

#include "auth_session.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QHttpServerRequest;
class QTcpSocket;

namespace talvo {

class RedirectListener;

// Receives the single sign-on result from the browser on 127.0.0.1 (never another interface),
// path "/callback". The first completion counts; the listener closes right after it.
class OAuth2RedirectServer : public QObject {
    Q_OBJECT
public:
    explicit OAuth2RedirectServer(QObject* parent = nullptr);
    ~OAuth2RedirectServer() override;

    // Returns "http://127.0.0.1:<port>/callback". Fails with "Server already running" when listening.
    QUrl start();
    void stop();
    bool isListening() const { return m_server != nullptr; }

    // The completion: the session from the browser, or an "OAuth2 error: …" failure.
    QCoro::Task<AuthSession> result();
    bool isCompleted() const { return m_completed; }

    static QString htmlEscape(const QString& text);
    static QByteArray successPage();

Q_SIGNALS:
    void completed();

private:
    friend class RedirectListener;
    void handleRequest(const QHttpServerRequest& request, QTcpSocket* socket);
    void completeWithSession(const AuthSession& session);
    void completeWithError(const QString& error);
    void close();

    std::unique_ptr<RedirectListener> m_server;
    bool m_completed = false;
    std::optional<AuthSession> m_session;
    QString m_error;
};

} // namespace talvo
