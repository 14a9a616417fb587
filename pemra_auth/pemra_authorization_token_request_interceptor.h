#pragma once

#include "api_client.h"
#include "auth_session.h"

#include <QLoggingCategory>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(talvoAuth)

namespace talvo {

// Puts the session's bearer token on every request of the dictation service client, renewing a
// missing or expired session first. Concurrent renewals are not merged: each request that finds
// no valid session starts its own.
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

private:
    CurrentSession m_currentSession;
    RenewSession m_renewSession;
};

} // namespace talvo
