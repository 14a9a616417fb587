#include "pemra_authorization_token_request_interceptor.h"

Q_LOGGING_CATEGORY(talvoAuth, "talvo.auth", QtInfoMsg)

namespace talvo {

QCoro::Task<ApiRequest> PemraAuthorizationTokenRequestInterceptor::intercept(ApiRequest request)
{
    static const char* const exempt[] = { "sign_in_email", "sign_up_email", "sign_in_sso", "request_password_reset" };
    const QString path = request.url.path();
    for (const char* part : exempt) {
        if (path.contains(QLatin1String(part)))
            co_return request;
    }
    if (request.hasHeader("Authorization"))
        co_return request;

    std::optional<AuthSession> session = m_currentSession();
    if (!session || session->isExpired()) {
        qCDebug(talvoAuth) << "Session is null or expired, refreshing";
        session = co_await m_renewSession();
    }
    if (session)
        request.setHeader("Authorization", "Bearer " + session->token.toUtf8());
    co_return request;
}

} // namespace talvo
