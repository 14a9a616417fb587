/*
 * Binds each dictation service endpoint to one call on the ApiClient member: a method fixes the
 * HTTP verb and path, passes its body as JSON where it has one, and names the type the answer is
 * decoded into. The interceptors given to create() go to that client, so the methods add no
 * headers themselves.
 */
#include "talvo_server/talvo_backend_api.h"

namespace talvo {

std::unique_ptr<TalvoBackendApi> TalvoBackendApi::create(
    const QUrl& baseUrl, std::vector<std::shared_ptr<RequestInterceptor>> interceptors)
{
    // std::make_unique cannot reach the private constructor, hence the plain new, wrapped at once.
    return std::unique_ptr<TalvoBackendApi>(new TalvoBackendApi(baseUrl, std::move(interceptors)));
}

TalvoBackendApi::TalvoBackendApi(const QUrl& baseUrl, std::vector<std::shared_ptr<RequestInterceptor>> interceptors)
    : m_client(baseUrl, std::move(interceptors))
{
}

QCoro::Task<ApiResponse<AuthV1UserGetUserGetResponse>> TalvoBackendApi::authV1UserGetUserGet()
{
    return m_client.call<AuthV1UserGetUserGetResponse>("GET", QStringLiteral("/auth/v1/user/get_user"));
}

QCoro::Task<ApiResponse<UserV1GetUserSettingsGetResponse>> TalvoBackendApi::userV1GetUserSettingsGet()
{
    return m_client.call<UserV1GetUserSettingsGetResponse>("GET", QStringLiteral("/user/v1/get_user_settings"));
}

QCoro::Task<ApiResponse<Json>> TalvoBackendApi::userV1UpdateUserSettingsPost(
    UserV1UpdateUserSettingsPostRequestBody body)
{
    // This function is not a coroutine: body is destroyed when it returns, so the task works from
    // the Json built here.
    return m_client.call<Json>("POST", QStringLiteral("/user/v1/update_user_settings"), body.toJson());
}

QCoro::Task<ApiResponse<MainV1SubmitFeedbackPostResponse>> TalvoBackendApi::mainV1SubmitFeedbackPost(
    MainV1SubmitFeedbackPostRequestBody body)
{
    return m_client.call<MainV1SubmitFeedbackPostResponse>(
        "POST", QStringLiteral("/main/v1/submit_feedback"), body.toJson());
}

} // namespace talvo
