#include "pemra_auth_api_controller.h"

#include "async.h"

#include <QCoroSignal>
#include <QTextStream>

namespace talvo {

namespace {
bool sameSession(const std::optional<AuthSession>& a, const AuthSession& b)
{
    return a && a->id == b.id && a->token == b.token;
}
} // namespace

PemraAuthApiController::PemraAuthApiController(const QUrl& authBaseUrl, KeyValueStore& store)
    : m_api(Openapi::create(authBaseUrl))
    , m_sessionStore(store)
    , m_session(std::nullopt)
    , m_cookieJar(new SessionCookieJar)
{
    m_api->client().network().setCookieJar(m_cookieJar);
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
    QList<QNetworkCookie> cookies;
    try {
        session = co_await m_sessionStore.readSession();
        if (session && !session->isExpired())
            cookies = co_await m_sessionStore.readCookies();
    } catch (...) {
        // An unreadable value must not keep the application loading: start signed out and leave
        // the stored value where it is.
        QTextStream(stdout) << "Error reading the stored session: " << errorText(std::current_exception()) << Qt::endl;
        session.reset();
    }
    if (!*alive)
        co_return;
    if (session && session->isExpired())
        session.reset();
    // A sign-in that finished while the store was being read wins over what was stored.
    if (m_session.value())
        co_return;
    if (session) {
        m_sessionCookies = cookies;
        m_cookieJar->replaceAll(cookies);
    }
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
    // The refresh credential the service has just set (it changes with every renewal) goes with it.
    m_sessionCookies = m_cookieJar->cookies();
    QList<QNetworkCookie> cookies = m_sessionCookies;
    co_await m_sessionStore.saveSession(std::move(session));
    co_await m_sessionStore.saveCookies(std::move(cookies));
}

QCoro::Task<void> PemraAuthApiController::removeSession()
{
    m_session.add(SelectedValue<AuthSession>(std::nullopt));
    forgetCookies();
    co_await m_sessionStore.deleteSession();
    co_await m_sessionStore.saveCookies({});
}

void PemraAuthApiController::forgetCookies()
{
    m_sessionCookies.clear();
    m_cookieJar->replaceAll({});
}

std::shared_ptr<PemraAuthorizationTokenRequestInterceptor> PemraAuthApiController::createAuthorizationInterceptor()
{
    return std::make_shared<PemraAuthorizationTokenRequestInterceptor>(
        [this] { return currentSession(); }, [this] { return renewSession(); });
}

QCoro::Task<std::optional<AuthSession>> PemraAuthApiController::renewSession()
{
    auto alive = m_alive;
    const std::shared_ptr<SessionRenewal> running = m_renewal;
    if (running) {
        if (!running->done)
            co_await qCoro(running.get(), &SessionRenewal::finished);
        if (running->error)
            std::rethrow_exception(running->error);
        std::optional<AuthSession> shared = running->result;
        co_return shared;
    }
    auto renewal = std::make_shared<SessionRenewal>();
    m_renewal = renewal;
    try {
        renewal->result = co_await renewOnce();
    } catch (...) {
        renewal->error = std::current_exception();
    }
    renewal->done = true;
    if (*alive && m_renewal == renewal)
        m_renewal.reset();
    Q_EMIT renewal->finished();
    if (renewal->error)
        std::rethrow_exception(renewal->error);
    std::optional<AuthSession> result = renewal->result;
    co_return result;
}

QCoro::Task<std::optional<AuthSession>> PemraAuthApiController::renewOnce()
{
    const std::optional<AuthSession> current = currentSession();
    if (!current)
        co_return std::nullopt;
    auto alive = m_alive;
    const auto response = co_await m_api->v1UserRefreshSessionPost();
    if (!*alive)
        co_return std::nullopt;
    const std::optional<AuthSession> held = currentSession();
    if (!sameSession(held, *current)) {
        // Signed out or signed in anew meanwhile: that wins, and a credential the answer may have
        // set belongs to the old session.
        m_cookieJar->replaceAll(m_sessionCookies);
        co_return held;
    }
    if (response.status == 401 || response.status == 403) {
        // The service will never renew this session again; staying signed in would only make every
        // request fail.
        QTextStream(stdout) << "Session renewal refused (" << response.status << "), signing out" << Qt::endl;
        co_await removeSession();
        if (*alive && m_onSessionEnded)
            m_onSessionEnded();
        co_return std::nullopt;
    }
    if (!response.isSuccessful() || !response.body)
        co_return std::nullopt;
    if (!response.body->expiresAt)
        throw JsonDecodeError(QStringLiteral("The session renewal answer has no \"expires_at\""));
    AuthSession renewed { current->id, current->token, *response.body->expiresAt };
    co_await setSession(renewed);
    co_return renewed;
}

} // namespace talvo
