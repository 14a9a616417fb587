#pragma once

#include "pemra_auth/auth_session.h"
#include "pemra_auth/auth_session_store.h"
#include "pemra_utils/data_subject.h"
#include "pemra_auth/openapi.h"
#include "pemra_auth/pemra_authorization_token_request_interceptor.h"
#include "pemra_utils/selected_value.h"

#include <QNetworkCookieJar>
#include <QObject>

#include <chrono>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace talvo {

// absent: not known yet (reading the store, or a sign-in being installed);
// SelectedValue(nullopt): signed out; SelectedValue(session): signed in.
using AuthSessionValue = std::optional<SelectedValue<AuthSession>>;

// The auth client's cookie jar, readable and replaceable as a whole so it can be kept with the session.
class SessionCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookies() const { return allCookies(); }
    void replaceAll(const QList<QNetworkCookie>& cookies) { setAllCookies(cookies); }
};

// One renewal in flight; requests that need a renewal meanwhile wait for its result instead of
// sending the (single-use) refresh credential a second time.
class SessionRenewal : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<AuthSession> result;
    std::exception_ptr error;

Q_SIGNALS:
    void finished();
};

// Holds the current session: reads the stored one at start, publishes and stores new ones, and
// renews an expired one for the token interceptor.
class PemraAuthApiController {
public:
    PemraAuthApiController(const QUrl& authBaseUrl, KeyValueStore& store);
    ~PemraAuthApiController();
    PemraAuthApiController(const PemraAuthApiController&) = delete;
    PemraAuthApiController& operator=(const PemraAuthApiController&) = delete;

    Openapi& api() { return *m_api; }
    DataSubject<AuthSessionValue>& session() { return m_session; }
    AuthSessionStore& sessionStore() { return m_sessionStore; }

    std::optional<AuthSession> currentSession() const;

    // Publishes the session, then saves it; a failing save leaves it published and throws.
    QCoro::Task<void> setSession(AuthSession session);
    // Saves a new sign-in, then publishes it; a failing save publishes nothing, removes what was
    // saved of it and throws.
    QCoro::Task<void> installSession(AuthSession session);
    // Publishes "signed out", then deletes the stored session.
    QCoro::Task<void> removeSession();

    std::shared_ptr<PemraAuthorizationTokenRequestInterceptor> createAuthorizationInterceptor();

    // Extends the current session through the auth service, keeping its id and token. The result is
    // applied only while the held session is still the one renewed; a refusal (401/403) signs out.
    // Callers meanwhile share the running renewal; nobody waits longer than renewalWait().
    QCoro::Task<std::optional<AuthSession>> renewSession();

    // The session to send with a call that may take `callTime`: renewed first when it is missing or
    // runs out before then; a renewal that did not happen leaves a still valid session in use.
    QCoro::Task<std::optional<AuthSession>> sessionForCall(std::chrono::milliseconds callTime);

    // Called when the user is signed out because the session cannot be renewed (a refused renewal,
    // at start or later), before "signed out" is published, so the sign-in page can say why.
    // An end that came before the handler was set is handed to it at once.
    void setSessionEndedHandler(std::function<void()> handler);

    // The longest any caller waits for a renewal (its request, then storing the result).
    std::chrono::milliseconds renewalWait() const;

    // Drops the refresh credential from memory (before a new sign-in, so nothing of the previous
    // session goes along).
    void forgetCookies();
    SessionCookieJar& cookieJar() { return *m_cookieJar; }

private:
    QCoro::Task<void> initController();
    QCoro::Task<void> runRenewal(std::shared_ptr<SessionRenewal> renewal);
    // Renews `current` (the held session, or the stored one at start when `atStart`).
    QCoro::Task<std::optional<AuthSession>> renewOnce(AuthSession current, bool atStart);
    QCoro::Task<void> endSession();
    void announceEnd();

    std::unique_ptr<Openapi> m_api;
    AuthSessionStore m_sessionStore;
    DataSubject<AuthSessionValue> m_session;
    SessionCookieJar* m_cookieJar; // owned by the client's network stack
    // The cookies that belong to the held session (what a discarded renewal answer is undone to).
    QList<QNetworkCookie> m_sessionCookies;
    std::shared_ptr<SessionRenewal> m_renewal;
    std::function<void()> m_onSessionEnded;
    bool m_endedUnannounced = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
