#pragma once

#include "auth_session.h"
#include "auth_session_store.h"
#include "data_subject.h"
#include "openapi.h"
#include "pemra_authorization_token_request_interceptor.h"
#include "selected_value.h"

#include <memory>
#include <optional>

namespace talvo {

// absent: not known yet (reading the store, or a sign-in being installed);
// SelectedValue(nullopt): signed out; SelectedValue(session): signed in.
using AuthSessionValue = std::optional<SelectedValue<AuthSession>>;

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
    // Publishes "signed out", then deletes the stored session.
    QCoro::Task<void> removeSession();

    std::shared_ptr<PemraAuthorizationTokenRequestInterceptor> createAuthorizationInterceptor();

    // Extends the current session through the auth service, keeping its id and token.
    QCoro::Task<std::optional<AuthSession>> renewSession();

private:
    QCoro::Task<void> initController();

    std::unique_ptr<Openapi> m_api;
    AuthSessionStore m_sessionStore;
    DataSubject<AuthSessionValue> m_session;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
