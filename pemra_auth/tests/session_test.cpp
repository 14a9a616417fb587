/*
 * Tests the life of a session: its encoding, the initial read, storing, renewal before and after a
 * request, and sign-out. Most tests go through a fixture in which an ApiClient sends to a scripted
 * server and the controller's interceptor adds the token or renews it; the recorded requests then
 * show what really went out. Races and time-outs need a server that stays silent, so a second one
 * holds connections until told to answer. Controllers read their store on construction, so tests
 * wait for that read before they change anything.
 */
#include "pemra_auth/api_client.h"
#include "pemra_auth/auth_session.h"
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_auth/tests/scripted_http_server.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QTcpServer>
#include <QTcpSocket>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;
using talvo::testing::ScriptedHttpServer;
using talvo::testing::ScriptedResponse;
using talvo::testing::waitUntil;

namespace {

// The store key under which the controller keeps the encoded session.
const QString kKey = QStringLiteral("talvo_auth_session");

AuthSession session(const QDateTime& expiresAt)
{
    return { QStringLiteral("sid-1"), QStringLiteral("tok-secret"), expiresAt };
}
AuthSession validSession()
{
    // An hour is far enough ahead that no renewal is triggered before a request.
    return session(QDateTime::currentDateTimeUtc().addSecs(3600));
}
AuthSession expiredSession()
{
    return session(QDateTime::currentDateTimeUtc().addSecs(-60));
}

// The published value has two layers: the outer optional is empty until the store has been read,
// the inner one is empty when nobody is signed in. This waits for the outer layer only.
AuthSessionValue waitForKnown(PemraAuthApiController& controller)
{
    EXPECT_TRUE(waitUntil([&] { return controller.session().value().has_value(); }));
    return controller.session().value();
}

// Captures the debug lines of the auth category.
struct DebugLines {
    // Static because Qt takes a plain function pointer as message handler, so the lambda can't
    // capture an object. Only one instance should therefore be alive at a time.
    static inline QStringList lines;
    QtMessageHandler previous;
    DebugLines()
    {
        lines.clear();
        // Debug output of a category can be off by default, and then the handler would receive
        // nothing.
        QLoggingCategory::setFilterRules(QStringLiteral("talvo.auth.debug=true"));
        previous
            = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
    }
    // Message handler and filter rules are global to the process, so they are reset here to keep
    // later tests unaffected.
    ~DebugLines()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
};

} // namespace

TEST(AuthSession, ExpiresStrictlyAfterItsInstantAndStoresExactlyThreeKeys)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The instant itself still counts as valid; one millisecond later the session is expired.
    EXPECT_FALSE(session(now).isExpired(now));
    EXPECT_TRUE(session(now.addMSecs(-1)).isExpired(now));

    const AuthSession s = session(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
    EXPECT_EQ(
        s.encode(), QStringLiteral(R"({"id":"sid-1","token":"tok-secret","expires_at":"2030-01-02T03:04:05.006Z"})"));
    const AuthSession back = AuthSession::decode(s.encode());
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.expiresAt.timeSpec(), Qt::UTC);
    // The printable form leaves the token out, so that it doesn't end up in logs.
    EXPECT_FALSE(s.toString().contains(QStringLiteral("tok-secret")));

    // In turn: no JSON, a missing expiry, a token of the wrong type, an unreadable date and an
    // array instead of an object. All must raise the same error type, with no half-filled session
    // returned.
    for (const char* bad :
        { "not json", R"({"id":"a","token":"b"})", R"({"id":"a","token":1,"expires_at":"2030-01-01T00:00:00Z"})",
            R"({"id":"a","token":"b","expires_at":"soon"})", "[]" })
        EXPECT_THROW(AuthSession::decode(QString::fromLatin1(bad)), JsonDecodeError) << bad;
}

// Unusable content or a failing store must end as "signed out", never as "still unknown", since
// code waiting for the session state would then wait forever.
TEST(PemraAuthApiController, InitialReadEndsKnownWhateverIsStored)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        bool failReads;
        std::optional<AuthSession> expected;
    };
    const AuthSession valid = validSession();
    const Case cases[] = {
        { "nothing stored", std::nullopt, false, std::nullopt },
        { "valid session", valid.encode(), false, valid },
        { "expired session", expiredSession().encode(), false, std::nullopt },
        { "not json", QStringLiteral("{garbage"), false, std::nullopt },
        { "missing token", QStringLiteral(R"({"id":"a","expires_at":"2099-01-01T00:00:00Z"})"), false, std::nullopt },
        { "store unavailable", std::nullopt, true, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyValueStore store;
        if (c.stored)
            store.values.insert(kKey, *c.stored);
        // Has to be set before the controller is built, because building it starts the read.
        store.failReads = c.failReads;
        PemraAuthApiController controller(QUrl("http://127.0.0.1:1/auth"), store);
        const AuthSessionValue value = waitForKnown(controller);
        // Checks that the state is known at all; the next line looks at the session inside it.
        ASSERT_TRUE(value);
        EXPECT_EQ(value->value(), c.expected);
        EXPECT_EQ(controller.currentSession(), c.expected);
        // the stored value is never thrown away by the read
        EXPECT_EQ(store.values.value(kKey, QString()), c.stored.value_or(QString()));
    }
}

// Publishing comes before writing. The last part proves the order: the write fails and the caller
// gets the error, yet the session is already current.
TEST(PemraAuthApiController, SetAndRemovePublishThenStore)
{
    FakeKeyValueStore store;
    PemraAuthApiController controller(QUrl("http://127.0.0.1:1/auth"), store);
    waitForKnown(controller);

    const AuthSession s = validSession();
    runTask(controller.setSession(s));
    EXPECT_EQ(controller.currentSession(), s);
    EXPECT_EQ(store.values.value(kKey), s.encode());

    runTask(controller.removeSession());
    EXPECT_EQ(controller.session().value(), SelectedValue<AuthSession>(std::nullopt));
    EXPECT_FALSE(store.values.contains(kKey));

    store.failWrites = true;
    EXPECT_THROW(runTask(controller.setSession(s)), Error);
    EXPECT_EQ(controller.currentSession(), s); // stays published
}

// Wires server, store, controller and client together. The controller refers to the store and is
// declared after it, so it is destroyed first.
class InterceptorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reads refreshAnswer anew for each request, so a test can change the renewal's outcome
        // halfway. Other paths succeed with an empty object.
        server.setHandler([this](const talvo::testing::RecordedRequest& r) -> ScriptedResponse {
            if (r.path() == "/auth/v1/user/refresh-session")
                return refreshAnswer;
            return { 200, "OK", "application/json", "{}" };
        });
        // The controller's base address includes /auth, while the client starts at the root; the
        // renewal therefore arrives at /auth/v1/user/refresh-session.
        controller = std::make_unique<PemraAuthApiController>(QUrl(server.baseUrl().toString() + "/auth"), store);
        waitForKnown(*controller);
        client = std::make_unique<ApiClient>(server.baseUrl(),
            std::vector<std::shared_ptr<RequestInterceptor>> { controller->createAuthorizationInterceptor() });
    }

    RawResponse get(const QString& path) { return runTask(client->send({ "GET", client->resolve(path), {}, {} })); }
    // Compares the path without the query and keeps the order of arrival.
    QList<talvo::testing::RecordedRequest> requestsTo(const QByteArray& path) const
    {
        QList<talvo::testing::RecordedRequest> out;
        for (const auto& r : server.requests())
            if (r.path() == path)
                out << r;
        return out;
    }

    ScriptedHttpServer server;
    // A renewal returns only a new expiry, in the future, so one renewal is enough to make the
    // session valid.
    ScriptedResponse refreshAnswer { 200, "OK", "application/json", R"({"expires_at":"2031-05-06T07:08:09.000Z"})" };
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthApiController> controller;
    std::unique_ptr<ApiClient> client;
};

// The log line speaks of refreshing, but without a session there is nothing to renew: the single
// recorded request is the original one.
TEST_F(InterceptorTest, NoSessionLogsAndSendsWithoutAuthorizationOrRenewal)
{
    DebugLines debug;
    get(QStringLiteral("/user/v1/get_user_settings"));
    EXPECT_TRUE(DebugLines::lines.contains(QStringLiteral("Session is null or expired, refreshing")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests()[0].header("Authorization"));
}

// Requests that serve to sign in or reset a password go out without the token even when a session
// is valid. The match is on a piece of the path, as the made-up /x/ prefix shows.
TEST_F(InterceptorTest, ValidSessionAddsBearerExceptOnExemptPathsOrExistingHeader)
{
    runTask(controller->setSession(validSession()));
    get(QStringLiteral("/user/v1/get_user_settings"));
    get(QStringLiteral("/x/sign_in_email"));
    get(QStringLiteral("/x/request_password_reset/y"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].header("Authorization"), QByteArray("Bearer tok-secret"));
    EXPECT_FALSE(server.requests()[1].header("Authorization"));
    EXPECT_FALSE(server.requests()[2].header("Authorization"));

    // The session is expired on purpose: a header set by the caller, here in lower case, is kept
    // and also prevents the renewal that would otherwise come first.
    runTask(controller->setSession(expiredSession()));
    runTask(client->send({ "GET", client->resolve("/main/x"), { { "authorization", "Bearer mine" } }, {} }));
    EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer mine"));
    EXPECT_TRUE(requestsTo("/auth/v1/user/refresh-session").isEmpty());
}

// The renewal changes only the expiry, so id and token must come through unchanged, both in memory
// and in the store.
TEST_F(InterceptorTest, ExpiredSessionIsRenewedKeepingIdAndToken)
{
    runTask(controller->setSession(expiredSession()));
    get(QStringLiteral("/auth/v1/user/get_user"));

    const auto refreshes = requestsTo("/auth/v1/user/refresh-session");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(refreshes[0].method, QByteArray("POST"));
    // The renewal itself goes out without a token; otherwise it would have to wait for the very
    // renewal it is.
    EXPECT_FALSE(refreshes[0].header("Authorization"));
    EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer tok-secret"));

    const AuthSession renewed { "sid-1", "tok-secret", QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC) };
    EXPECT_EQ(controller->currentSession(), renewed);
    EXPECT_EQ(store.values.value(kKey),
        QStringLiteral(R"({"id":"sid-1","token":"tok-secret","expires_at":"2031-05-06T07:08:09.000Z"})"));
}

// Distinguishes failures that say nothing about the session from a refusal. The session is kept so
// that a later request can try again, but an expired token isn't sent.
TEST_F(InterceptorTest, FailedRenewalSendsWithoutHeaderAndKeepsTheSession)
{
    const AuthSession expired = expiredSession();
    runTask(controller->setSession(expired));
    refreshAnswer = { 500, "Internal Server Error", "application/json", R"({"error":{"code":"X","message":"m"}})" };
    get(QStringLiteral("/auth/v1/user/get_user"));
    EXPECT_FALSE(server.requests().last().header("Authorization"));
    EXPECT_EQ(controller->currentSession(), expired);

    // An empty answer with status 200 counts as a failed renewal too, so the request still goes
    // out without a token.
    refreshAnswer = { 200, "OK", "application/json", "" };
    get(QStringLiteral("/auth/v1/user/get_user"));
    EXPECT_FALSE(server.requests().last().header("Authorization"));

    // success without an expiry fails the request that needed the renewal
    refreshAnswer = { 200, "OK", "application/json", R"({"expires_at":null})" };
    // The count tells the cases apart: here the request itself is never sent, because the
    // unreadable renewal answer is passed on as an error.
    const auto before = server.requests().size();
    EXPECT_THROW(get(QStringLiteral("/auth/v1/user/get_user")), JsonDecodeError);
    EXPECT_EQ(server.requests().size(), before + 1); // only the renewal went out
    EXPECT_EQ(controller->currentSession(), expired);
}

// A 401 or 403 for the renewal means the service no longer accepts the session. Unlike a 500 it
// removes the session from memory and store and reports the end once.
TEST_F(InterceptorTest, RefusedRenewalSignsOutAndReportsTheEnd)
{
    for (const int status : { 401, 403 }) {
        SCOPED_TRACE(status);
        runTask(controller->setSession(expiredSession()));
        int ended = 0;
        // Set again in each round, because the handler refers to a counter that lives only for
        // that round.
        controller->setSessionEndedHandler([&] { ++ended; });
        refreshAnswer = { status, "Refused", "application/json", R"({"error":{"code":"UNAUTHORIZED","message":"m"}})" };
        get(QStringLiteral("/auth/v1/user/get_user"));
        EXPECT_FALSE(server.requests().last().header("Authorization"));
        EXPECT_EQ(controller->session().value(), SelectedValue<AuthSession>(std::nullopt));
        EXPECT_FALSE(store.values.contains(kKey));
        EXPECT_EQ(ended, 1);
    }
}

// The renewal depends on a cookie that changes each time. The newest value must be saved after
// every renewal, or a restart would present one already used up.
TEST_F(InterceptorTest, RefreshCookieIsSentStoredAfterEveryRenewalAndClearedOnSignOut)
{
    int round = 0;
    server.setHandler([&](const talvo::testing::RecordedRequest& r) -> ScriptedResponse {
        if (r.path() != "/auth/v1/user/refresh-session")
            return { 200, "OK", "application/json", "{}" };
        ++round;
        // the scripted server has no header list: the reason line carries the Set-Cookie header.
        // A new secret with every renewal, as the service rotates it
        return { 200, "OK\r\nSet-Cookie: talvo_session=s" + QByteArray::number(round) + "; Path=/auth; HttpOnly",
            "application/json", R"({"expires_at":"2000-01-01T00:00:00.000Z"})" };
    });
    // Stands in for the cookie received at sign-in. Its path /auth matches the renewal address.
    controller->cookieJar().setCookiesFromUrl(
        QNetworkCookie::parseCookies("talvo_session=s0; Path=/auth"), QUrl(server.baseUrl().toString() + "/auth"));
    runTask(controller->setSession(expiredSession()));
    // Saving the session saves the cookies as well, under a key of their own.
    EXPECT_TRUE(store.values.value(AuthSessionStore::cookiesKey).contains("talvo_session=s0"));

    get(QStringLiteral("/a")); // the renewed expiry lies in the past, so the next request renews again
    get(QStringLiteral("/b"));
    // Renewal 1 sends s0 and receives s1, renewal 2 sends s1 and receives s2, which is then the
    // stored value.
    const auto refreshes = requestsTo("/auth/v1/user/refresh-session");
    ASSERT_EQ(refreshes.size(), 2);
    EXPECT_EQ(refreshes[0].header("Cookie"), QByteArray("talvo_session=s0"));
    EXPECT_EQ(refreshes[1].header("Cookie"), QByteArray("talvo_session=s1"));
    EXPECT_TRUE(store.values.value(AuthSessionStore::cookiesKey).contains("talvo_session=s2"));

    // a restart restores both, and the restored cookie is the one sent
    runTask(controller->setSession(validSession()));
    // The stored session was made valid first, since an expired one would be read as signed out.
    PemraAuthApiController restarted(QUrl(server.baseUrl().toString() + "/auth"), store);
    waitForKnown(restarted);
    ASSERT_TRUE(restarted.currentSession());
    // Called directly, because a valid session would not cause a renewal on its own.
    runTask(restarted.renewSession());
    EXPECT_EQ(requestsTo("/auth/v1/user/refresh-session").last().header("Cookie"), QByteArray("talvo_session=s2"));

    // Sign-out must clear the cookie in the store and in the jar; a leftover one could still be
    // used to renew.
    runTask(restarted.removeSession());
    EXPECT_FALSE(store.values.contains(AuthSessionStore::cookiesKey));
    EXPECT_TRUE(restarted.cookieJar().cookies().isEmpty());
}

// Requests that find the session expired at the same time must wait for one common renewal and
// then both go out with the token.
TEST_F(InterceptorTest, ConcurrentRequestsShareOneRenewal)
{
    runTask(controller->setSession(expiredSession()));
    auto both = [this]() -> QCoro::Task<void> {
        // A QCoro task starts running when it is created, so both requests are under way before
        // the first is awaited.
        auto a = client->send({ "GET", client->resolve("/a"), {}, {} });
        auto b = client->send({ "GET", client->resolve("/b"), {}, {} });
        co_await a;
        co_await b;
    };
    runTask(both());
    // the refresh credential is single-use: a second renewal with it would be refused
    EXPECT_EQ(requestsTo("/auth/v1/user/refresh-session").size(), 1);
    EXPECT_EQ(requestsTo("/a").value(0).header("Authorization"), QByteArray("Bearer tok-secret"));
    EXPECT_EQ(requestsTo("/b").value(0).header("Authorization"), QByteArray("Bearer tok-secret"));
}

TEST_F(InterceptorTest, ATokenRunningOutDuringTheCallIsRenewedFirst)
{
    // valid now, but not for the whole of a call that may take 30 s
    runTask(controller->setSession(session(QDateTime::currentDateTimeUtc().addSecs(10))));
    get(QStringLiteral("/user/v1/get_user_settings"));
    // Ten seconds are left, less than a call may take, so the session is renewed although it isn't
    // expired yet.
    EXPECT_EQ(requestsTo("/auth/v1/user/refresh-session").size(), 1);
    EXPECT_EQ(controller->currentSession()->expiresAt, QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC));

    // a renewal that fails leaves the still valid token in use
    const AuthSession shortLived = session(QDateTime::currentDateTimeUtc().addSecs(10));
    runTask(controller->setSession(shortLived));
    refreshAnswer = { 503, "Service Unavailable", "application/json", "{}" };
    get(QStringLiteral("/user/v1/get_user_settings"));
    // Differs from an expired session, where a failed renewal means sending without a token: this
    // one still has seconds to live, so it is worth using.
    EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer tok-secret"));
    EXPECT_EQ(controller->currentSession(), shortLived);
}

// The service can reject a token that looks valid here. The client then renews once and repeats
// the request once; the limit keeps a lasting refusal from turning into a loop.
TEST_F(InterceptorTest, AnUnauthorizedAnswerGetsOneRenewalAndOneRetry)
{
    struct Case {
        const char* name;
        QList<int> answers; // of the request itself, in order
        int expectedStatus;
    };
    // The second list ends with a 200 that must stay unused: a second retry would reach it and
    // turn the expected 401 into a success.
    const Case cases[] = {
        { "accepted after the renewal", { 401, 200 }, 200 },
        { "refused again: the second 401 goes to the caller", { 401, 401, 200 }, 401 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owned by the handler, which stays installed after this round's variables are gone.
        auto answers = std::make_shared<QList<int>>(c.answers);
        server.setHandler([this, answers](const talvo::testing::RecordedRequest& r) -> ScriptedResponse {
            // Renewals are answered separately, so they don't use up an entry of the list.
            if (r.path() == "/auth/v1/user/refresh-session")
                return refreshAnswer;
            const int status = answers->isEmpty() ? 200 : answers->takeFirst();
            return { status, status == 200 ? "OK" : "Unauthorized", "application/json", "{}" };
        });
        runTask(controller->setSession(validSession()));
        const auto before = server.requests().size();
        EXPECT_EQ(get(QStringLiteral("/main/x")).status, c.expectedStatus);
        const auto sent = server.requests().mid(before);
        ASSERT_EQ(sent.size(), 3); // the request, one renewal, one retry
        EXPECT_EQ(sent[1].path(), QByteArray("/auth/v1/user/refresh-session"));
        EXPECT_EQ(sent[2].header("Authorization"), QByteArray("Bearer tok-secret"));
    }

    // no session: the 401 comes back as it is, without a renewal
    runTask(controller->removeSession());
    // Without a session there is nothing to renew, so the request must be sent exactly once.
    const auto before = server.requests().size();
    server.setHandler([](const talvo::testing::RecordedRequest&) -> ScriptedResponse {
        return { 401, "Unauthorized", "application/json", "{}" };
    });
    EXPECT_EQ(get(QStringLiteral("/main/x")).status, 401);
    EXPECT_EQ(server.requests().size(), before + 1);
}

namespace {
// Accepts connections and answers only when told (a slow or stalled service).
class HeldServer {
public:
    HeldServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        // The lambda uses this without a context object. That holds because the signal comes from
        // a member, which is destroyed together with the class.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (auto* socket = m_server.nextPendingConnection())
                m_sockets << socket;
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    // Counts accepted connections. The request bytes aren't read, so a connection stands for a
    // request that is waiting.
    int waiting() const { return static_cast<int>(m_sockets.size()); }
    void answerAll(const QByteArray& status, const QByteArray& body)
    {
        for (QTcpSocket* socket : m_sockets) {
            // States the exact body length and closes the connection, so the client knows where
            // the answer ends.
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->flush();
        }
        // Each connection is answered once; afterwards waiting() counts only new ones.
        m_sockets.clear();
    }

private:
    QTcpServer m_server;
    QList<QTcpSocket*> m_sockets;
};
} // namespace

// A renewal that comes back late must not undo what the user did in the meantime. Its answer
// belongs to the old session and has to be dropped, in memory as well as in the store.
TEST(SessionRenewalRace, SignOutOrNewSignInDuringARenewalWins)
{
    struct Case {
        const char* name;
        // The action carried out while the renewal is still without an answer.
        std::function<QCoro::Task<void>(PemraAuthApiController&)> during;
        std::optional<AuthSession> expected;
    };
    const AuthSession other { QStringLiteral("sid-2"), QStringLiteral("tok-2"),
        QDateTime(QDate(2040, 1, 1), QTime(0, 0), Qt::UTC) };
    const std::vector<Case> cases {
        { "sign-out", [](PemraAuthApiController& c) { return c.removeSession(); }, std::nullopt },
        { "new sign-in", [other](PemraAuthApiController& c) { return c.setSession(other); }, other },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldServer server;
        FakeKeyValueStore store;
        PemraAuthApiController controller(QUrl(server.baseUrl().toString() + "/auth"), store);
        waitForKnown(controller);
        runTask(controller.setSession(expiredSession()));

        // The outer optional tells whether the renewal has finished, the inner one holds what it
        // returned; finishing with no session is thus different from not finishing.
        std::optional<std::optional<AuthSession>> renewal;
        auto renewing = [&]() -> QCoro::Task<void> { renewal = co_await controller.renewSession(); };
        // Kept in a variable so that the renewal runs on alongside the steps below.
        auto task = renewing();
        // Once the connection has arrived, the renewal is surely in flight and the action really
        // falls into its middle.
        ASSERT_TRUE(waitUntil([&] { return server.waiting() == 1; }));
        runTask(c.during(controller));
        // A success on purpose: applied to the old session, it would bring it back with an expiry
        // in 2035.
        server.answerAll("200 OK", R"({"expires_at":"2035-01-01T00:00:00.000Z"})");
        ASSERT_TRUE(waitUntil([&] { return renewal.has_value(); }));
        // The renewal reports the session that is current now, not the one it set out to renew.
        EXPECT_EQ(*renewal, c.expected);
        EXPECT_EQ(controller.currentSession(), c.expected);
        if (c.expected)
            EXPECT_EQ(store.values.value(kKey), c.expected->encode());
        else
            EXPECT_FALSE(store.values.contains(kKey));
    }
}

// HeldServer accepts the connection but stays silent, so only the client's own limit can end the
// call. The limit of 300 ms appears in the message as 0.3 seconds, with the path but not the host.
TEST(RequestTimeout, AServiceThatNeverAnswersFailsWithAClearError)
{
    HeldServer server;
    ApiClient client(server.baseUrl(), {});
    client.setTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    try {
        runTask(client.send({ "GET", client.resolve("/user/v1/get_user_settings"), {}, {} }));
        FAIL() << "expected a time-out";
    } catch (const RequestTimeoutError& e) {
        EXPECT_EQ(
            e.text(), QStringLiteral("The service did not answer within 0.3 seconds (/user/v1/get_user_settings)"));
    }
}

TEST(RequestTimeout, TheErrorFollowsTheInterfaceLanguage)
{
    HeldServer server;
    ApiClient client(server.baseUrl(), {});
    client.setTimeouts(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
    // A default-constructed QLocale copies the current default, which is kept here to be restored.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    try {
        runTask(client.send({ "GET", client.resolve("/main/x"), {}, {} }));
        // FAIL() would return at once and skip restoring the locale below; ADD_FAILURE() records
        // the failure and goes on.
        ADD_FAILURE() << "expected a time-out";
    } catch (const RequestTimeoutError& e) {
        // Only the words are translated; the number keeps its decimal point in German too.
        EXPECT_EQ(e.text(), QStringLiteral("Der Dienst hat nicht innerhalb von 0.3 Sekunden geantwortet (/main/x)"));
    }
    QLocale::setDefault(before);
}
