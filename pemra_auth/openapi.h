#pragma once

#include "pemra_auth/api_client.h"
#include "pemra_auth/auth_models.h"

#include <memory>

namespace talvo {

// Client of the authentication service. It has no interceptors: none of its requests carries an
// Authorization header.
class Openapi {
public:
    static std::unique_ptr<Openapi> create(const QUrl& baseUrl);

    QCoro::Task<ApiResponse<openapi::V1UserSignInEmailPostResponse>> v1UserSignInEmailPost(
        openapi::V1UserSignInEmailPostRequestBody body);
    QCoro::Task<ApiResponse<openapi::V1UserSignUpEmailPostResponse>> v1UserSignUpEmailPost(
        openapi::V1UserSignUpEmailPostRequestBody body);
    QCoro::Task<ApiResponse<openapi::V1UserRefreshSessionPostResponse>> v1UserRefreshSessionPost();
    QCoro::Task<ApiResponse<bool>> v1UserRequestPasswordResetPost(
        openapi::V1UserRequestPasswordResetPostRequestBody body);

    ApiClient& client() { return m_client; }
    const QUrl& baseUrl() const { return m_client.baseUrl(); }

private:
    explicit Openapi(const QUrl& baseUrl);
    ApiClient m_client;
};

// The auth service's error body {"error": {"code": …, "message": …}}.
struct AuthApiError {
    QString errorCode;
    QString message;

    // Anything unreadable gives "UNKNOWN_ERROR" with the raw text as message.
    static AuthApiError parse(const QString& body);
    bool operator==(const AuthApiError&) const = default;
};

} // namespace talvo
