#include "pemra_auth/openapi.h"

namespace talvo {

using namespace openapi;

std::unique_ptr<Openapi> Openapi::create(const QUrl& baseUrl)
{
    return std::unique_ptr<Openapi>(new Openapi(baseUrl));
}

Openapi::Openapi(const QUrl& baseUrl)
    : m_client(baseUrl, {})
{
}

QCoro::Task<ApiResponse<V1UserSignInEmailPostResponse>> Openapi::v1UserSignInEmailPost(
    V1UserSignInEmailPostRequestBody body)
{
    return m_client.call<V1UserSignInEmailPostResponse>(
        "POST", QStringLiteral("/v1/user/sign-in-email"), body.toJson());
}

QCoro::Task<ApiResponse<V1UserSignUpEmailPostResponse>> Openapi::v1UserSignUpEmailPost(
    V1UserSignUpEmailPostRequestBody body)
{
    return m_client.call<V1UserSignUpEmailPostResponse>(
        "POST", QStringLiteral("/v1/user/sign-up-email"), body.toJson());
}

QCoro::Task<ApiResponse<V1UserRefreshSessionPostResponse>> Openapi::v1UserRefreshSessionPost()
{
    return m_client.call<V1UserRefreshSessionPostResponse>("POST", QStringLiteral("/v1/user/refresh-session"));
}

QCoro::Task<ApiResponse<bool>> Openapi::v1UserRequestPasswordResetPost(V1UserRequestPasswordResetPostRequestBody body)
{
    return m_client.call<bool>("POST", QStringLiteral("/v1/user/request-password-reset"), body.toJson());
}

AuthApiError AuthApiError::parse(const QString& body)
{
    const Json j = Json::parse(body.toStdString(), nullptr, false);
    if (j.is_object()) {
        auto error = j.find("error");
        if (error != j.end() && error->is_object()) {
            auto code = error->find("code");
            auto message = error->find("message");
            if (code != error->end() && code->is_string() && message != error->end() && message->is_string())
                return { QString::fromStdString(code->get<std::string>()),
                    QString::fromStdString(message->get<std::string>()) };
        }
    }
    return { QStringLiteral("UNKNOWN_ERROR"), body };
}

} // namespace talvo
