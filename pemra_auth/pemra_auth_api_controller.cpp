#include "pemra_auth/pemra_auth_api_controller.h"

#include "pemra_utils/async.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <QTextStream>

#include <utility>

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
        if (session)
            cookies = co_await m_sessionStore.readCookies();
    } catch (...) {
        // An unreadable value must not keep the application loading: start signed out and leave
        // the stored value where it is.
        QTextStream(stdout) << "Error reading the stored session: " << errorText(std::current_exception()) << Qt::endl;
        session.reset();
    }
    if (!*alive)
        co_return;
    // A sign-in that finished while the store was being read wins over what was stored.
    if (m_session.value())
        co_return;
    if (session) {
        m_sessionCookies = cookies;
        m_cookieJar->replaceAll(cookies);
    }
    if (session && session->isExpired()) {
        if (cookies.isEmpty()) {
            // Nothing to renew it with: the user has to sign in again, and is told why.
            announceEnd();
            forgetCookies();
            session.reset();
        } else {
            // Renewed before the application chooses its frame; without an answer the session is
            // kept and the first call renews it.
            try {
                auto renewing = renewOnce(*session, true);
                co_await std::move(renewing);
            } catch (...) {
                QTextStream(stdout) << "Session renewal at start failed: " << errorText(std::current_exception())
                                    << Qt::endl;
            }
            // Renewed or refused: already published.
            if (!*alive || m_session.value())
                co_return;
        }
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

QCoro::Task<void> PemraAuthApiController::installSession(AuthSession session)
{
    m_sessionCookies = m_cookieJar->cookies();
    std::exception_ptr failure;
    try {
        co_await m_sessionStore.saveSession(session);
        co_await m_sessionStore.saveCookies(m_sessionCookies);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        m_session.add(SelectedValue<AuthSession>(std::move(session)));
        co_return;
    }
    forgetCookies();
    try {
        // half kept (the session without its cookies) must not come back at the next start
        co_await m_sessionStore.deleteSession();
    } catch (...) {
    }
    std::rethrow_exception(failure);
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

std::chrono::milliseconds PemraAuthApiController::renewalWait() const
{
    // the request's deadline, then a little for the encrypted store
    return m_api->client().requestLimits().deadline + std::chrono::seconds(10);
}

QCoro::Task<std::optional<AuthSession>> PemraAuthApiController::renewSession()
{
    auto alive = m_alive;
    std::shared_ptr<SessionRenewal> renewal = m_renewal;
    if (!renewal) {
        if (!currentSession())
            co_return std::nullopt;
        renewal = std::make_shared<SessionRenewal>();
        m_renewal = renewal;
        startDetached(runRenewal(renewal), QStringLiteral("Session renewal"));
    }
    if (!renewal->done) {
        const auto wait = renewalWait();
        co_await qCoro(renewal.get(), &SessionRenewal::finished, wait);
        if (!renewal->done) {
            // Stuck somewhere: the next call starts a renewal of its own.
            if (*alive && m_renewal == renewal)
                m_renewal.reset();
            throw RequestDeadlineError(networkText("The session could not be renewed within %1 seconds",
                "Die Sitzung konnte nicht innerhalb von %1 Sekunden erneuert werden")
                                           .arg(wait.count() / 1000));
        }
    }
    if (renewal->error)
        std::rethrow_exception(renewal->error);
    std::optional<AuthSession> result = renewal->result;
    co_return result;
}

QCoro::Task<void> PemraAuthApiController::runRenewal(std::shared_ptr<SessionRenewal> renewal)
{
    auto alive = m_alive;
    try {
        const std::optional<AuthSession> current = currentSession();
        if (current) {
            auto renewing = renewOnce(*current, false);
            renewal->result = co_await std::move(renewing);
        }
    } catch (...) {
        renewal->error = std::current_exception();
    }
    renewal->done = true;
    if (*alive && m_renewal == renewal)
        m_renewal.reset();
    Q_EMIT renewal->finished();
}

QCoro::Task<std::optional<AuthSession>> PemraAuthApiController::sessionForCall(std::chrono::milliseconds callTime)
{
    const std::optional<AuthSession> held = currentSession();
    if (held && !held->expiresWithin(callTime))
        co_return held;
    qCDebug(talvoAuth) << "Session is null or expired, refreshing";
    std::optional<AuthSession> renewed = co_await renewSession();
    if (renewed)
        co_return renewed;
    std::optional<AuthSession> current = currentSession();
    if (current && current->isExpired())
        current.reset();
    co_return current;
}

void PemraAuthApiController::setSessionEndedHandler(std::function<void()> handler)
{
    m_onSessionEnded = std::move(handler);
    if (m_onSessionEnded && std::exchange(m_endedUnannounced, false))
        m_onSessionEnded();
}

void PemraAuthApiController::announceEnd()
{
    if (m_onSessionEnded)
        m_onSessionEnded();
    else
        m_endedUnannounced = true;
}

QCoro::Task<void> PemraAuthApiController::endSession()
{
    // The service will never renew this session again; staying signed in would only make every
    // request fail.
    announceEnd();
    co_await removeSession();
}

QCoro::Task<std::optional<AuthSession>> PemraAuthApiController::renewOnce(AuthSession current, bool atStart)
{
    auto alive = m_alive;
    const auto response = co_await m_api->v1UserRefreshSessionPost();
    if (!*alive)
        co_return std::nullopt;
    const bool replaced = atStart ? m_session.value().has_value() : !sameSession(currentSession(), current);
    if (replaced) {
        // Signed out or signed in anew meanwhile: that wins, and a credential the answer may have
        // set belongs to the old session.
        m_cookieJar->replaceAll(m_sessionCookies);
        co_return currentSession();
    }
    if (response.status == 401 || response.status == 403) {
        QTextStream(stdout) << "Session renewal refused (" << response.status << "), signing out" << Qt::endl;
        co_await endSession();
        co_return std::nullopt;
    }
    if (!response.isSuccessful() || !response.body)
        co_return std::nullopt;
    if (!response.body->expiresAt)
        throw JsonDecodeError(QStringLiteral("The session renewal answer has no \"expires_at\""));
    AuthSession renewed { current.id, current.token, *response.body->expiresAt };
    co_await setSession(renewed);
    co_return renewed;
}

} // namespace talvo
