/*
 * Offers the service's endpoints as coroutine tasks that yield an ApiResponse around the decoded
 * answer. Instances are made through create() and hold one ApiClient by value, which carries the
 * calls. client() hands out that same object, so limits set on it also govern these calls.
 */
#pragma once

#include "pemra_auth/api_client.h"
#include "talvo_server/talvo_backend_models.h"

#include <memory>
#include <vector>

namespace talvo {

// Client of the dictation service's JSON endpoints.
class TalvoBackendApi {
public:
    static std::unique_ptr<TalvoBackendApi> create(
        const QUrl& baseUrl, std::vector<std::shared_ptr<RequestInterceptor>> interceptors = {});

    QCoro::Task<ApiResponse<AuthV1UserGetUserGetResponse>> authV1UserGetUserGet();
    QCoro::Task<ApiResponse<UserV1GetUserSettingsGetResponse>> userV1GetUserSettingsGet();
    // Untyped: the decoded JSON value, whatever it is.
    QCoro::Task<ApiResponse<Json>> userV1UpdateUserSettingsPost(UserV1UpdateUserSettingsPostRequestBody body);
    QCoro::Task<ApiResponse<MainV1SubmitFeedbackPostResponse>> mainV1SubmitFeedbackPost(
        MainV1SubmitFeedbackPostRequestBody body);

    ApiClient& client() { return m_client; }
    const QUrl& baseUrl() const { return m_client.baseUrl(); }

private:
    // Private, so that outside code gets its instance from create(), owned by a unique_ptr.
    TalvoBackendApi(const QUrl& baseUrl, std::vector<std::shared_ptr<RequestInterceptor>> interceptors);
    ApiClient m_client;
};

} // namespace talvo
