#include "pemra_auth/pemra_authorization_token_request_interceptor.h"

Q_LOGGING_CATEGORY(talvoAuth, "talvo.auth", QtInfoMsg)

namespace talvo {

bool PemraAuthorizationTokenRequestInterceptor::isOwnedByCaller(const ApiRequest& request)
{
    static const char* const exempt[] = { "sign_in_email", "sign_up_email", "sign_in_sso", "request_password_reset" };
    const QString path = request.url.path();
    for (const char* part : exempt) {
        if (path.contains(QLatin1String(part)))
            return true;
    }
    return request.hasHeader("Authorization");
}

QCoro::Task<ApiRequest> PemraAuthorizationTokenRequestInterceptor::intercept(ApiRequest request)
{
    if (isOwnedByCaller(request))
        co_return request;

    std::optional<AuthSession> session = m_currentSession();
    if (!session || session->expiresWithin(request.timeout)) {
        qCDebug(talvoAuth) << "Session is null or expired, refreshing";
        std::optional<AuthSession> renewed = co_await m_renewSession();
        // A renewal that did not happen leaves a session that is still valid usable.
        if (renewed)
            session = renewed;
        else if (session && session->isExpired())
            session.reset();
        else if (session)
            session = m_currentSession();
    }
    if (session)
        request.setHeader("Authorization", "Bearer " + session->token.toUtf8());
    co_return request;
}

QCoro::Task<std::optional<ApiRequest>> PemraAuthorizationTokenRequestInterceptor::retryUnauthorized(ApiRequest original)
{
    if (isOwnedByCaller(original) || !m_currentSession())
        co_return std::nullopt;
    const std::optional<AuthSession> renewed = co_await m_renewSession();
    if (!renewed)
        co_return std::nullopt;
    original.setHeader("Authorization", "Bearer " + renewed->token.toUtf8());
    co_return original;
}

} // namespace talvo
