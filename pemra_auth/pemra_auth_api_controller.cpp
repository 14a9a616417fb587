#include "pemra_auth_api_controller.h"

#include "async.h"

#include <QTextStream>

namespace talvo {

PemraAuthApiController::PemraAuthApiController(const QUrl& authBaseUrl, KeyValueStore& store)
    : m_api(Openapi::create(authBaseUrl))
    , m_sessionStore(store)
    , m_session(std::nullopt)
{
    startDetached(initController(), QStringLiteral("Reading the stored session"));
}

PemraAuthApiController::~PemraAuthApiController()
{
    *m_alive = false;
}

QCoro::Task<void> PemraAuthApiController::initController()
{
    auto alive = m_alive;
    std::optional<AuthSession> session;
    try {
        session = co_await m_sessionStore.readSession();
    } catch (...) {
        // An unreadable value must not keep the application loading: start signed out and leave
        // the stored value where it is.
        QTextStream(stdout) << "Error reading the stored session: " << errorText(std::current_exception()) << Qt::endl;
    }
    if (!*alive)
        co_return;
    if (session && session->isExpired())
        session.reset();
    m_session.add(SelectedValue<AuthSession>(session));
}

std::optional<AuthSession> PemraAuthApiController::currentSession() const
{
    const auto& value = m_session.value();
    if (!value)
        return std::nullopt;
    return value->value();
}

QCoro::Task<void> PemraAuthApiController::setSession(AuthSession session)
{
    m_session.add(SelectedValue<AuthSession>(session));
    co_await m_sessionStore.saveSession(std::move(session));
}

QCoro::Task<void> PemraAuthApiController::removeSession()
{
    m_session.add(SelectedValue<AuthSession>(std::nullopt));
    co_await m_sessionStore.deleteSession();
}

std::shared_ptr<PemraAuthorizationTokenRequestInterceptor> PemraAuthApiController::createAuthorizationInterceptor()
{
    return std::make_shared<PemraAuthorizationTokenRequestInterceptor>(
        [this] { return currentSession(); }, [this] { return renewSession(); });
}

QCoro::Task<std::optional<AuthSession>> PemraAuthApiController::renewSession()
{
    const std::optional<AuthSession> current = currentSession();
    if (!current)
        co_return std::nullopt;
    auto alive = m_alive;
    const auto response = co_await m_api->v1UserRefreshSessionPost();
    if (!*alive || !response.isSuccessful() || !response.body)
        co_return std::nullopt;
    if (!response.body->expiresAt)
        throw JsonDecodeError(QStringLiteral("The session renewal answer has no \"expires_at\""));
    AuthSession renewed { current->id, current->token, *response.body->expiresAt };
    co_await setSession(renewed);
    co_return renewed;
}

} // namespace talvo
