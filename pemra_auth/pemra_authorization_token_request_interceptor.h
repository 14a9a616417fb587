#pragma once

#include "pemra_auth/api_client.h"
#include "pemra_auth/auth_session.h"

#include <QLoggingCategory>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(talvoAuth)

namespace talvo {

// Puts the session's bearer token on every request of the dictation service client, renewing a
// missing session, or one that runs out before the call could be over, first. A 401 answer gets
// one renewal and one retry. Concurrent requests share the controller's one renewal.
class PemraAuthorizationTokenRequestInterceptor : public RequestInterceptor {
public:
    using CurrentSession = std::function<std::optional<AuthSession>()>;
    using RenewSession = std::function<QCoro::Task<std::optional<AuthSession>>()>;

    PemraAuthorizationTokenRequestInterceptor(CurrentSession currentSession, RenewSession renewSession)
        : m_currentSession(std::move(currentSession))
        , m_renewSession(std::move(renewSession))
    {
    }

    QCoro::Task<ApiRequest> intercept(ApiRequest request) override;
    QCoro::Task<std::optional<ApiRequest>> retryUnauthorized(ApiRequest original) override;

    // Requests of the sign-in flows and those that bring their own token are left alone.
    static bool isOwnedByCaller(const ApiRequest& request);

private:
    CurrentSession m_currentSession;
    RenewSession m_renewSession;
};

} // namespace talvo
