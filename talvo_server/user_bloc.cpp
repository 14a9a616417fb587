/*
 * Loads the user's profile and then the settings from the backend, and publishes each as soon as
 * it has arrived. The constructor starts the first load in the background.
 */
#include "talvo_server/user_bloc.h"

#include "pemra_utils/async.h"
#include "talvo_server/talvo_backend_bloc.h"

namespace talvo {

namespace {
// The returned reference points into `response`, which has to outlive its use.
template <typename T> const T& requireBody(const ApiResponse<T>& response, const char* what)
{
    if (!response.body) {
        if (!response.isSuccessful())
            throw Error(
                QStringLiteral("Loading the %1 failed with status %2").arg(QLatin1String(what)).arg(response.status));
        throw Error(QStringLiteral("Loading the %1 gave an empty answer").arg(QLatin1String(what)));
    }
    return *response.body;
}
} // namespace

UserBloc::UserBloc(TalvoBackendBloc& backend)
    : m_backend(backend)
{
    startDetached(refreshData(), QStringLiteral("Loading the user profile"));
}

UserBloc::~UserBloc()
{
    *m_alive = false;
}

QCoro::Task<void> UserBloc::refreshData()
{
    // The object may be destroyed during a wait. This copy of the flag stays readable then, and
    // tells the coroutine to stop before it touches a member.
    auto alive = m_alive;
    TalvoBackendApi& api = m_backend.api();
    const auto userResponse = co_await api.authV1UserGetUserGet();
    if (!*alive)
        co_return;
    // Published before the settings are requested, so a failure there leaves the new profile
    // beside the old settings.
    user.add(requireBody(userResponse, "user profile").user);

    const auto settingsResponse = co_await api.userV1GetUserSettingsGet();
    if (!*alive)
        co_return;
    userSettings.add(UserSettings { requireBody(settingsResponse, "user settings").useRecordingsForTraining });
}

} // namespace talvo
