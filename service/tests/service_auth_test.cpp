// Drives the auth endpoints, the session cookie and the single sign-on page of the real talvo-service.
#include "service/service_database.h"
#include "service/tests/service_stores.h"
#include "service/tests/service_test_util.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

using namespace talvo::service::test;
using talvo::testing::ServiceProcess;

namespace {

QDateTime parseIso(const std::string& text)
{
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
}

// One service per store, shared by the tests of the suite.
class AuthTest : public ::testing::TestWithParam<StoreKind> {
protected:
    static void TearDownTestSuite() { s_services.clear(); }
    void SetUp() override
    {
        SKIP_WITHOUT_STORE(GetParam());
        auto& stored = s_services[GetParam()];
        if (!stored)
            stored = std::make_unique<StoredService>(GetParam(), QStringList { "--engine", "fixed" });
        m_stored = stored.get();
        m_client = clientFor(service());
    }

    ServiceProcess& service() { return m_stored->service; }

    static std::string uniqueEmail(const std::string& tag)
    {
        static int counter = 0;
        return tag + std::to_string(++counter) + "@example.com";
    }

    static std::map<StoreKind, std::unique_ptr<StoredService>> s_services;
    StoredService* m_stored = nullptr;
    std::unique_ptr<httplib::Client> m_client;
};

std::map<StoreKind, std::unique_ptr<StoredService>> AuthTest::s_services;

INSTANTIATE_TEST_SUITE_P(Stores, AuthTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), storeName);

// Tests that start services of their own, once per store.
class StoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override { SKIP_WITHOUT_STORE(GetParam()); }
    std::unique_ptr<StoredService> start(const QStringList& args)
    {
        return std::make_unique<StoredService>(GetParam(), args);
    }
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), storeName);

void expectError(const httplib::Result& r, int status, const std::string& code)
{
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, status) << r->body;
    const Json body = jsonOf(r);
    ASSERT_TRUE(body.contains("error")) << r->body;
    EXPECT_EQ(body["error"]["code"], code) << r->body;
    EXPECT_TRUE(body["error"]["message"].is_string());
}

TEST_P(AuthTest, SignUpAndSignInAnswerASessionWithTheUser)
{
    const auto before = QDateTime::currentDateTimeUtc();
    auto up = postJson(*m_client, "/auth/v1/user/sign-up-email",
        { { "name", "Ann Example" }, { "email", "  Ann@Example.COM " }, { "password", "secret-123" } });
    ASSERT_TRUE(up);
    ASSERT_EQ(up->status, 200) << up->body;
    const Json a = jsonOf(up);
    EXPECT_TRUE(std::regex_match(a["session_id"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(std::regex_match(a["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    const auto expires = parseIso(a["expires_at"]);
    ASSERT_TRUE(expires.isValid()) << a["expires_at"];
    EXPECT_EQ(expires.timeSpec(), Qt::UTC);
    EXPECT_NEAR(double(before.secsTo(expires)), 86400.0, 60.0);
    const Json& user = a["user"];
    EXPECT_EQ(user["email"], "ann@example.com");
    EXPECT_EQ(user["name"], "Ann Example");
    EXPECT_EQ(user["emailVerified"], false);
    EXPECT_TRUE(user["id"].is_string());
    EXPECT_TRUE(parseIso(user["createdAt"]).isValid());
    EXPECT_TRUE(parseIso(user["updatedAt"]).isValid());
    EXPECT_FALSE(user.contains("password"));
    const std::string cookie = up->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(up->get_header_value("Cache-Control"), "no-store");

    auto in = postJson(
        *m_client, "/auth/v1/user/sign-in-email", { { "email", "ann@example.com" }, { "password", "secret-123" } });
    ASSERT_TRUE(in);
    ASSERT_EQ(in->status, 200) << in->body;
    const Json b = jsonOf(in);
    EXPECT_NE(b["token"], a["token"]);
    EXPECT_NE(b["session_id"], a["session_id"]);
    EXPECT_EQ(b["user"], user);

    // Both sessions carry the user to the dictation service.
    for (const auto& token : { a["token"], b["token"] }) {
        auto me = m_client->Get("/auth/v1/user/get_user", bearer(token));
        ASSERT_TRUE(me);
        EXPECT_EQ(me->status, 200);
        EXPECT_EQ(jsonOf(me)["user"], user);
    }
}

TEST_P(AuthTest, SignUpRefusesBadInput)
{
    const std::string taken = uniqueEmail("taken");
    signUp(*m_client, taken);
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* code;
    };
    const std::vector<Case> cases {
        { "short password", Json { { "name", "A" }, { "email", uniqueEmail("s") }, { "password", "1234567" } }.dump(),
            400, "PASSWORD_TOO_SHORT" },
        { "short password counted in characters",
            Json { { "name", "A" }, { "email", uniqueEmail("u") }, { "password", "äöüäöüä" } }.dump(), 400,
            "PASSWORD_TOO_SHORT" },
        { "invalid e-mail", Json { { "name", "A" }, { "email", "no-at-sign" }, { "password", "long enough" } }.dump(),
            400, "INVALID_EMAIL" },
        { "e-mail without domain", Json { { "name", "A" }, { "email", "a@b" }, { "password", "long enough" } }.dump(),
            400, "INVALID_EMAIL" },
        { "existing account", Json { { "name", "A" }, { "email", taken }, { "password", "long enough" } }.dump(), 422,
            "USER_ALREADY_EXISTS" },
        { "existing account, other case",
            Json { { "name", "A" }, { "email", "TAKEN" + taken.substr(5) }, { "password", "long enough" } }.dump(), 422,
            "USER_ALREADY_EXISTS" },
        { "missing name", Json { { "email", uniqueEmail("n") }, { "password", "long enough" } }.dump(), 400,
            "INVALID_REQUEST" },
        { "password not a text",
            Json { { "name", "A" }, { "email", uniqueEmail("p") }, { "password", 12345678 } }.dump(), 400,
            "INVALID_REQUEST" },
        { "not JSON", "name=A&email=x", 400, "INVALID_REQUEST" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(m_client->Post("/auth/v1/user/sign-up-email", c.body, "application/json"), c.status, c.code);
    }
}

TEST_P(AuthTest, SignInRefusesWrongCredentials)
{
    const std::string email = uniqueEmail("wrong");
    signUp(*m_client, email, "the right one");
    expectError(
        postJson(*m_client, "/auth/v1/user/sign-in-email", { { "email", email }, { "password", "the wrong one" } }),
        401, "INVALID_EMAIL_OR_PASSWORD");
    expectError(postJson(*m_client, "/auth/v1/user/sign-in-email",
                    { { "email", "nobody@example.com" }, { "password", "the right one" } }),
        401, "INVALID_EMAIL_OR_PASSWORD");
    expectError(postJson(*m_client, "/auth/v1/user/sign-in-email", { { "email", email } }), 400, "INVALID_REQUEST");
}

TEST_P(AuthTest, PasswordsAndTokensAreNotStoredInClear)
{
    const std::string email = uniqueEmail("clear");
    const Json a = signUp(*m_client, email, "a very particular password");

    const auto stored = m_stored->store.rows(service(), "SELECT password_hash FROM users WHERE email = ?1", { email });
    ASSERT_EQ(stored.size(), 1u);
    const std::string hash = stored[0][0];
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;

    // Neither the password nor the token nor the cookie secret appear anywhere in what is stored.
    const std::string cookieSecret
        = a["cookie"].get<std::string>().substr(a["cookie"].get<std::string>().find('=') + 1);
    auto expectNoSecret = [&](const QByteArray& content) {
        ASSERT_FALSE(content.isEmpty());
        EXPECT_FALSE(content.contains("a very particular password"));
        EXPECT_FALSE(content.contains(QByteArray::fromStdString(a["token"].get<std::string>())));
        EXPECT_FALSE(content.contains(QByteArray::fromStdString(cookieSecret)));
    };
    QByteArray rows;
    for (const char* table : { "users", "sessions" })
        for (const auto& row : m_stored->store.rows(service(), std::string("SELECT * FROM ") + table))
            for (const auto& value : row)
                rows += QByteArray::fromStdString(value) + '\n';
    expectNoSecret(rows);
    if (GetParam() != StoreKind::Sqlite)
        return;
    // Both files exist while the service has the database open; one that cannot be read fails the test.
    for (const char* name : { "/talvo-service.db", "/talvo-service.db-wal" }) {
        SCOPED_TRACE(name);
        QFile f(service().dataDir() + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.errorString().toStdString();
        expectNoSecret(f.readAll());
    }
}

TEST_P(AuthTest, PasswordResetAlwaysAnswersTrue)
{
    const std::string email = uniqueEmail("reset");
    signUp(*m_client, email);
    for (const std::string& who : { email, std::string("nobody@example.com") }) {
        auto r = postJson(*m_client, "/auth/v1/user/request-password-reset", { { "email", who } });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(jsonOf(r), Json(true));
    }
}

TEST_P(AuthTest, RefreshNeedsTheSessionCookie)
{
    const Json a = signUp(*m_client, uniqueEmail("refresh"));
    expectError(m_client->Post("/auth/v1/user/refresh-session", "", "application/json"), 401, "UNAUTHORIZED");
    expectError(m_client->Post(
                    "/auth/v1/user/refresh-session", { { "Cookie", "talvo_session=forged" } }, "", "application/json"),
        401, "UNAUTHORIZED");
    // The bearer token is not a substitute for the cookie.
    expectError(m_client->Post("/auth/v1/user/refresh-session", bearer(a["token"]), "", "application/json"), 401,
        "UNAUTHORIZED");

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto r = m_client->Post("/auth/v1/user/refresh-session",
        { { "Cookie", "other=1; " + a["cookie"].get<std::string>() } }, "", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Json body = jsonOf(r);
    EXPECT_GT(parseIso(body["expires_at"]), parseIso(a["expires_at"]));
}

TEST_P(StoreTest, ExpiredTokenIsRefusedUntilTheCookieRenewsIt)
{
    const auto stored = start({ "--engine", "fixed", "--session-ttl", "1" });
    ServiceProcess& service = stored->service;
    auto client = clientFor(service);
    const Json a = signUp(*client, "expiry@example.com");
    const std::string token = a["token"];
    auto first = client->Get("/auth/v1/user/get_user", bearer(token));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto expired = client->Get("/auth/v1/user/get_user", bearer(token));
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 401);
    EXPECT_EQ(expired->reason, "Unauthorized");

    auto refreshed = client->Post(
        "/auth/v1/user/refresh-session", { { "Cookie", a["cookie"].get<std::string>() } }, "", "application/json");
    ASSERT_TRUE(refreshed);
    ASSERT_EQ(refreshed->status, 200) << refreshed->body;
    const auto newExpiry = parseIso(jsonOf(refreshed)["expires_at"]);
    EXPECT_GT(newExpiry, QDateTime::currentDateTimeUtc());

    // Same token, valid again.
    auto again = client->Get("/auth/v1/user/get_user", bearer(token));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// What the desktop client relies on: Qt's own cookie jar keeps the cookie from sign-in and sends it
// with the renewal, which carries no body and no Authorization header.
TEST(SessionExpiryTest, QtClientRenewsThroughItsCookieJar)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "1" });
    QNetworkAccessManager network;
    auto send = [&](const QString& path, const QByteArray& body) {
        QNetworkRequest request(service.baseUrl().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(network.post(request, body));
        EXPECT_TRUE(talvo::testing::waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(30)));
        return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
    };
    auto [upStatus, upBody]
        = send("/auth/v1/user/sign-up-email", R"({"name":"Qt","email":"qt@example.com","password":"qt password"})");
    ASSERT_EQ(upStatus, 200) << upBody.toStdString();
    const auto signedIn = parseIso(Json::parse(upBody.toStdString())["expires_at"]);

    // Each renewal replaces the cookie; the jar keeps the new one, so the next renewal works too.
    auto last = signedIn;
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        auto [status, body] = send("/auth/v1/user/refresh-session", QByteArray());
        ASSERT_EQ(status, 200) << body.toStdString();
        const auto renewed = parseIso(Json::parse(body.toStdString())["expires_at"]);
        EXPECT_GT(renewed, last);
        last = renewed;
    }
}

std::string cookieOf(const httplib::Result& r, const std::string& name)
{
    for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i) {
        const std::string header = r->get_header_value("Set-Cookie", i);
        if (header.rfind(name + "=", 0) == 0)
            return header.substr(0, header.find(';'));
    }
    return {};
}

httplib::Result refresh(httplib::Client& c, const std::string& cookie)
{
    return c.Post("/auth/v1/user/refresh-session", { { "Cookie", cookie } }, "", "application/json");
}

TEST_P(StoreTest, RenewalReplacesTheCookieAndTheOldOneStops)
{
    const auto stored = start({ "--engine", "fixed", "--refresh-grace", "0" });
    ServiceProcess& service = stored->service;
    auto client = clientFor(service);
    const std::string first = signUp(*client, "rotate@example.com")["cookie"];

    auto renewed = refresh(*client, first);
    ASSERT_TRUE(renewed);
    ASSERT_EQ(renewed->status, 200) << renewed->body;
    const std::string second = cookieOf(renewed, "talvo_session");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    EXPECT_NE(renewed->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);

    expectError(refresh(*client, first), 401, "UNAUTHORIZED");
    auto again = refresh(*client, second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    EXPECT_NE(cookieOf(again, "talvo_session"), second);
}

TEST_P(AuthTest, ReplacedCookieStillRenewsWithinItsGraceTime)
{
    // Two renewals sent at once with the same cookie both succeed (default grace of 30 s).
    const std::string cookie = signUp(*m_client, uniqueEmail("grace"))["cookie"];
    auto first = refresh(*m_client, cookie);
    auto second = refresh(*m_client, cookie);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(second->status, 200) << second->body;
    EXPECT_FALSE(cookieOf(first, "talvo_session").empty());
    EXPECT_TRUE(cookieOf(second, "talvo_session").empty()) << "the grace renewal hands out no new secret";
}

TEST_P(StoreTest, RenewalEndsAtTheAbsoluteLifetimeAndEndedSessionsAreDeleted)
{
    const auto stored
        = start({ "--engine", "fixed", "--session-ttl", "1", "--session-max-age", "3", "--cleanup-interval", "1" });
    ServiceProcess& service = stored->service;
    auto client = clientFor(service);
    const Json a = signUp(*client, "lifetime@example.com");
    const auto start = QDateTime::currentDateTimeUtc();
    std::string cookie = a["cookie"];

    // Renewals work while the session is young, but never past its absolute end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto young = refresh(*client, cookie);
    ASSERT_TRUE(young);
    ASSERT_EQ(young->status, 200) << young->body;
    EXPECT_LE(start.msecsTo(parseIso(jsonOf(young)["expires_at"])), 3000);
    cookie = cookieOf(young, "talvo_session");

    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    expectError(refresh(*client, cookie), 401, "UNAUTHORIZED");
    auto me = client->Get("/auth/v1/user/get_user", bearer(a["token"]));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 401);

    // The periodic clean-up removes the ended session from the database.
    std::string left;
    for (int i = 0; i < 50 && left != "0"; ++i) {
        left = stored->store.rows(service, "SELECT COUNT(*) FROM sessions").at(0).at(0);
        if (left != "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, "0");
}

TEST(SignInThrottleTest, RepeatedFailuresAreRefusedPerAccountAndPerAddress)
{
    // 2 failures per account, 8 per address, within 20 s.
    ServiceProcess service({ "--engine", "fixed", "--sign-in-attempts", "2", "--sign-in-window", "20" });
    auto client = clientFor(service);
    for (const char* who : { "victim@example.com", "bystander@example.com" })
        signUp(*client, who, "the right password");
    auto signIn = [&](const std::string& email, const std::string& password) {
        return postJson(*client, "/auth/v1/user/sign-in-email", { { "email", email }, { "password", password } });
    };

    for (int i = 0; i < 2; ++i)
        expectError(signIn("victim@example.com", "wrong guess"), 401, "INVALID_EMAIL_OR_PASSWORD");
    // Now even the right password is refused, with a time to wait; other accounts are not affected.
    auto throttled = signIn("victim@example.com", "the right password");
    expectError(throttled, 429, "TOO_MANY_ATTEMPTS");
    const int retryAfter = std::stoi(throttled->get_header_value("Retry-After"));
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 20);
    auto other = signIn("bystander@example.com", "the right password");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    // Unknown accounts are counted like real ones, so the refusal does not reveal which exist.
    for (int i = 0; i < 2; ++i)
        expectError(signIn("nobody@example.com", "guess"), 401, "INVALID_EMAIL_OR_PASSWORD");
    expectError(signIn("nobody@example.com", "guess"), 429, "TOO_MANY_ATTEMPTS");

    // Failures spread over many accounts from one address reach the address limit.
    for (int i = 0; i < 4; ++i)
        expectError(signIn("spray" + std::to_string(i) + "@example.com", "guess"), 401, "INVALID_EMAIL_OR_PASSWORD");
    auto sprayed = signIn("bystander@example.com", "the right password");
    expectError(sprayed, 429, "TOO_MANY_ATTEMPTS");

    // Once the counted failures have left the window everything is accepted again.
    std::this_thread::sleep_for(
        std::chrono::seconds(std::stoi(sprayed->get_header_value("Retry-After"))) + std::chrono::milliseconds(300));
    for (const char* who : { "victim@example.com", "bystander@example.com" }) {
        auto r = signIn(who, "the right password");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << who << " " << r->body;
    }
}

TEST(SignInThrottleTest, BehindATrustedProxyTheForwardedClientIsCounted)
{
    // 1 failure per account, 4 per address. Each guess below is for a new account, so only the address
    // limit can refuse.
    struct Case {
        const char* what;
        QStringList extra;
        int otherClientStatus; // a sign-in from a second forwarded address after the first is refused
    };
    for (const auto& c : { Case { "trusted proxy", { "--trust-proxy", "127.0.0.1" }, 401 },
             Case { "no trusted proxy: the header is the client's own text", {}, 429 } }) {
        SCOPED_TRACE(c.what);
        ServiceProcess service(QStringList { "--engine", "fixed", "--sign-in-attempts", "1" } + c.extra);
        auto client = clientFor(service);
        int guess = 0;
        auto signInFrom = [&](const std::string& address) {
            return postJson(*client, "/auth/v1/user/sign-in-email",
                { { "email", "guess" + std::to_string(guess++) + "@example.com" }, { "password", "guess" } },
                { { "X-Forwarded-For", address } });
        };
        for (int i = 0; i < 4; ++i)
            expectError(signInFrom("203.0.113.5"), 401, "INVALID_EMAIL_OR_PASSWORD");
        expectError(signInFrom("203.0.113.5"), 429, "TOO_MANY_ATTEMPTS");
        const auto other = signInFrom("203.0.113.6");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, c.otherClientStatus);
    }
}

TEST_P(AuthTest, RequestsForOtherHostNamesAreRefused)
{
    const std::string port = std::to_string(service().port());
    struct Case {
        std::string host;
        int status;
    };
    const std::vector<Case> cases {
        { "127.0.0.1:" + port, 200 },
        { "localhost:" + port, 200 },
        { "[::1]:" + port, 200 },
        { "evil.example", 403 },
        { "evil.example:" + port, 403 },
        { "127.0.0.1.nip.io:" + port, 403 },
        { "localhost.evil.example:" + port, 403 },
    };
    const std::string token = signUp(*m_client, uniqueEmail("host"))["token"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto client = clientFor(service());
        httplib::Headers headers = bearer(token);
        headers.emplace("Host", c.host);
        auto r = client->Get("/auth/v1/user/get_user", headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (c.status == 403)
            EXPECT_EQ(jsonOf(r)["error"]["code"], "HOST_NOT_ALLOWED");
        // A rebinding page cannot sign in either.
        auto in = client->Post("/auth/v1/user/sign-in-email", { { "Host", c.host } },
            Json { { "email", "x@example.com" }, { "password", "y" } }.dump(), "application/json");
        ASSERT_TRUE(in);
        EXPECT_EQ(in->status == 403, c.status == 403) << in->status;
    }
}

TEST_P(AuthTest, CrossSiteSimplePostsAreRefused)
{
    // What a page elsewhere can send without asking first: text/plain, a form, or no type at all.
    const std::string email = uniqueEmail("csrf");
    const std::string body = Json { { "name", "X" }, { "email", email }, { "password", "long enough" } }.dump();
    for (const char* type : { "text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x" }) {
        SCOPED_TRACE(type);
        expectError(m_client->Post("/auth/v1/user/sign-up-email", body, type), 415, "UNSUPPORTED_MEDIA_TYPE");
        expectError(m_client->Post("/auth/v1/user/sign-in-email", body, type), 415, "UNSUPPORTED_MEDIA_TYPE");
    }
    const std::string token = signUp(*m_client, uniqueEmail("csrf-user"))["token"];
    expectError(m_client->Post("/user/v1/update_user_settings", bearer(token),
                    R"({"use_recordings_for_training":true})", "text/plain"),
        415, "UNSUPPORTED_MEDIA_TYPE");
    // None of them created the account.
    expectError(
        postJson(*m_client, "/auth/v1/user/sign-in-email", { { "email", email }, { "password", "long enough" } }), 401,
        "INVALID_EMAIL_OR_PASSWORD");
}

TEST_P(AuthTest, BodiesAndFieldsOverTheirLimitsAreRefused)
{
    const std::string token = signUp(*m_client, uniqueEmail("limits"))["token"];
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        int status;
        const char* code;
    };
    const std::vector<Case> cases {
        { "nested arrays on sign-up", "/auth/v1/user/sign-up-email", std::string(100000, '['), 413,
            "PAYLOAD_TOO_LARGE" },
        { "padded sign-in", "/auth/v1/user/sign-in-email",
            Json { { "email", "a@example.com" }, { "password", std::string(20000, 'x') } }.dump(), 413,
            "PAYLOAD_TOO_LARGE" },
        { "long name", "/auth/v1/user/sign-up-email",
            Json { { "name", std::string(201, 'n') }, { "email", uniqueEmail("long") }, { "password", "long enough" } }
                .dump(),
            400, "NAME_TOO_LONG" },
        { "long feedback", "/main/v1/submit_feedback",
            Json { { "category", "bug" }, { "rating", 3 }, { "feedback", std::string(10001, 'f') } }.dump(), 400,
            "FEEDBACK_TOO_LONG" },
        { "feedback over the body limit", "/main/v1/submit_feedback",
            Json { { "category", "bug" }, { "rating", 3 }, { "feedback", std::string(70000, 'f') } }.dump(), 413,
            "PAYLOAD_TOO_LARGE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = clientFor(service()); // a refused body closes its connection
        expectError(client->Post(c.path, bearer(token), c.body, "application/json"), c.status, c.code);
    }
    // A name at the limit and the longest feedback are fine.
    auto ok = postJson(*m_client, "/main/v1/submit_feedback",
        { { "category", "general" }, { "rating", 5 }, { "feedback", std::string(10000, 'f') } }, bearer(token));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
}

// --- single sign-on page ---

struct Form {
    std::string method;
    std::string action;
    std::vector<std::pair<std::string, std::string>> hidden;
    std::vector<std::string> fields;
};

std::string unescapeHtml(std::string s)
{
    const std::vector<std::pair<std::string, std::string>> entities { { "&lt;", "<" }, { "&gt;", ">" },
        { "&quot;", "\"" }, { "&#39;", "'" }, { "&amp;", "&" } };
    for (const auto& [from, to] : entities) {
        for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
            s.replace(pos, from.size(), to);
    }
    return s;
}

// Reads the page's form the way a browser would: action, method, hidden values and the named inputs.
Form readForm(const std::string& html)
{
    Form form;
    std::smatch m;
    if (std::regex_search(html, m, std::regex(R"re(<form[^>]*method="([^"]*)"[^>]*action="([^"]*)")re"))) {
        form.method = m[1];
        form.action = unescapeHtml(m[2]);
    }
    const std::regex input(R"re(<input([^>]*)>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
        const std::string attrs = (*it)[1];
        std::smatch name, value, type;
        std::regex_search(attrs, name, std::regex(R"re(name="([^"]*)")re"));
        std::regex_search(attrs, type, std::regex(R"re(type="([^"]*)")re"));
        if (type.size() > 1 && type[1] == "hidden"
            && std::regex_search(attrs, value, std::regex(R"re(value="([^"]*)")re")))
            form.hidden.emplace_back(name[1], unescapeHtml(value[1]));
        else if (name.size() > 1)
            form.fields.push_back(name[1]);
    }
    return form;
}

std::string pagePath(const std::string& callback)
{
    return "/auth/v1/oauth2/sign-in/zvr?callbackURL="
        + QUrl::toPercentEncoding(QString::fromStdString(callback)).toStdString();
}

// Fills in the form of `page` and submits it as a browser would, with the page's cookie.
httplib::Result submitForm(
    httplib::Client& c, const httplib::Result& page, const std::string& email, const std::string& password)
{
    const Form form = readForm(page->body);
    EXPECT_EQ(form.method, "post");
    EXPECT_EQ(form.fields, (std::vector<std::string> { "email", "password" }));
    httplib::Params params(form.hidden.begin(), form.hidden.end());
    params.emplace("email", email);
    params.emplace("password", password);
    const std::string setCookie = page->get_header_value("Set-Cookie");
    const httplib::Headers headers { { "Cookie", setCookie.substr(0, setCookie.find(';')) } };
    return c.Post(form.action.c_str(), headers, httplib::detail::params_to_query_str(params),
        "application/x-www-form-urlencoded");
}

// Opens the page for `callback`, fills in the form and submits it; returns the answer to the submit.
httplib::Result submitSignOn(
    httplib::Client& c, const std::string& callback, const std::string& email, const std::string& password)
{
    auto page = c.Get(pagePath(callback).c_str());
    if (!page || page->status != 200)
        return page;
    return submitForm(c, page, email, password);
}

std::map<std::string, std::string> queryOf(const std::string& location)
{
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : QUrlQuery(QUrl(QString::fromStdString(location))).queryItems(QUrl::FullyDecoded))
        out[k.toStdString()] = v.toStdString();
    return out;
}

TEST_P(AuthTest, SignOnFormRedirectsToTheLoopbackCallbackWithASession)
{
    const std::string email = uniqueEmail("sso");
    signUp(*m_client, email, "sign on password");

    for (const std::string callback :
        { "http://127.0.0.1:41234/callback", "http://localhost:5000/callback?state=abc" }) {
        SCOPED_TRACE(callback);
        auto r = submitSignOn(*m_client, callback, email, "sign on password");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302) << r->body;
        const std::string location = r->get_header_value("Location");
        EXPECT_EQ(location.rfind(callback.substr(0, callback.find('?')), 0), 0u) << location;
        const auto query = queryOf(location);
        ASSERT_EQ(query.count("session_id"), 1u) << location;
        ASSERT_EQ(query.count("token"), 1u) << location;
        ASSERT_EQ(query.count("expires_at"), 1u) << location;
        EXPECT_EQ(query.count("error"), 0u);
        if (callback.find("state=abc") != std::string::npos) {
            EXPECT_EQ(query.at("state"), "abc");
        }
        EXPECT_TRUE(parseIso(query.at("expires_at")).isValid());

        auto me = m_client->Get("/auth/v1/user/get_user", bearer(query.at("token")));
        ASSERT_TRUE(me);
        EXPECT_EQ(me->status, 200);
        EXPECT_EQ(jsonOf(me)["user"]["email"], email);
    }
}

TEST_P(AuthTest, SignOnFormShowsAWrongPasswordAndLetsTheUserTryAgain)
{
    const std::string email = uniqueEmail("ssowrong");
    signUp(*m_client, email, "sign on password");
    const std::string callback = "http://127.0.0.1:41234/callback";
    auto wrong = submitSignOn(*m_client, callback, email, "not the password");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Location")) << "the app's flow goes on";
    EXPECT_NE(wrong->body.find("Invalid email or password"), std::string::npos);
    const Form again = readForm(wrong->body);
    EXPECT_NE(std::find(again.hidden.begin(), again.hidden.end(), std::make_pair(std::string("callbackURL"), callback)),
        again.hidden.end());

    auto right = submitForm(*m_client, wrong, email, "sign on password");
    ASSERT_TRUE(right);
    ASSERT_EQ(right->status, 302) << right->body;
    EXPECT_EQ(queryOf(right->get_header_value("Location")).count("token"), 1u);
}

TEST_P(AuthTest, SignOnFormCannotBeFramedOrPostedFromElsewhere)
{
    const std::string email = uniqueEmail("ssoforged");
    signUp(*m_client, email, "sign on password");
    const std::string callback = "http://127.0.0.1:41234/callback";
    auto page = m_client->Get(pagePath(callback).c_str());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    const std::string setCookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
    const Form form = readForm(page->body);
    std::string token;
    for (const auto& [name, value] : form.hidden) {
        if (name == "form_token")
            token = value;
    }
    ASSERT_FALSE(token.empty());

    // A page elsewhere can post the fields but has neither the cookie nor the token that belongs to it.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string token;
    };
    const std::vector<Case> forged {
        { "no cookie, no token", {}, "" },
        { "token without its cookie", {}, token },
        { "cookie without the token", { { "Cookie", cookie } }, "" },
        { "cookie with another token", { { "Cookie", cookie } }, std::string(64, 'a') },
    };
    for (const auto& c : forged) {
        SCOPED_TRACE(c.what);
        httplib::Params params { { "callbackURL", callback }, { "email", email }, { "password", "sign on password" } };
        if (!c.token.empty())
            params.emplace("form_token", c.token);
        auto r = m_client->Post("/auth/v1/oauth2/sign-in/zvr", c.headers, httplib::detail::params_to_query_str(params),
            "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_FALSE(r->has_header("Location"));
        EXPECT_NE(r->body.find("<form"), std::string::npos) << "the form is offered again";
    }
}

TEST_P(AuthTest, SignOnRefusesCallbacksOutsideThisMachine)
{
    const std::string email = uniqueEmail("ssobad");
    signUp(*m_client, email, "sign on password");
    for (const std::string callback : { "http://example.com:8080/callback", "https://127.0.0.1:5000/callback",
             "http://127.0.0.1/callback", "http://127.0.0.1:5000@evil.example/callback",
             "http://localhost.evil.example:5000/callback", "javascript:alert(1)", "" }) {
        SCOPED_TRACE(callback);
        auto page = m_client->Get(pagePath(callback).c_str());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400);
        EXPECT_EQ(page->body.find("<form"), std::string::npos);

        // Posting the form directly does not hand out a session either.
        auto post = m_client->Post("/auth/v1/oauth2/sign-in/zvr",
            httplib::Params { { "callbackURL", callback }, { "email", email }, { "password", "sign on password" } });
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, 400);
        EXPECT_FALSE(post->has_header("Location"));
    }
    auto otherProvider = m_client->Get("/auth/v1/oauth2/sign-in/other?callbackURL=http%3A%2F%2F127.0.0.1%3A5000%2Fcb");
    ASSERT_TRUE(otherProvider);
    EXPECT_EQ(otherProvider->status, 404);
}

// Two replicas on one PostgreSQL database: whatever one stores, the other sees and honours.
TEST(ReplicaTest, TwoReplicasShareAccountsSessionsAndTheSignInThrottle)
{
    SKIP_WITHOUT_STORE(StoreKind::Postgres);
    TestStore store(StoreKind::Postgres);
    {
        // Replicas starting together on an empty database apply each schema version once.
        std::atomic<int> failures { 0 };
        std::vector<std::thread> starts;
        for (int i = 0; i < 3; ++i)
            starts.emplace_back([&] {
                try {
                    talvo::service::ServiceDatabase db(talvo::service::openStoreBackend(store.url(), 1));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            });
        for (auto& t : starts)
            t.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(store.rowsIn({}, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::vector<std::string>> { { "1" }, { "2" } }));
    }
    const QStringList args = QStringList { "--engine", "fixed", "--sign-in-attempts", "2" } + store.serviceArgs();
    ServiceProcess a(args);
    ServiceProcess b(args);
    auto onA = clientFor(a);
    auto onB = clientFor(b);
    const Json user = signUp(*onA, "replica@example.com", "replica password");

    expectError(postJson(*onB, "/auth/v1/user/sign-up-email",
                    { { "name", "Twin" }, { "email", "replica@example.com" }, { "password", "another password" } }),
        422, "USER_ALREADY_EXISTS");
    auto me = onB->Get("/auth/v1/user/get_user", bearer(user["token"]));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200) << me->body;

    // A renewal on B replaces the cookie; A renews with the old one in its grace time, and with the new one.
    auto renewed = refresh(*onB, user["cookie"]);
    ASSERT_TRUE(renewed);
    ASSERT_EQ(renewed->status, 200) << renewed->body;
    const std::string newCookie = cookieOf(renewed, "talvo_session");
    ASSERT_FALSE(newCookie.empty());
    for (const std::string& cookie : { user["cookie"].get<std::string>(), newCookie }) {
        auto r = refresh(*onA, cookie);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
    }

    // Failures on A count on B: the limit holds across replicas.
    auto signIn = [](httplib::Client& c, const std::string& password) {
        return postJson(
            c, "/auth/v1/user/sign-in-email", { { "email", "replica@example.com" }, { "password", password } });
    };
    for (int i = 0; i < 2; ++i)
        expectError(signIn(*onA, "wrong guess"), 401, "INVALID_EMAIL_OR_PASSWORD");
    expectError(signIn(*onB, "replica password"), 429, "TOO_MANY_ATTEMPTS");
}

} // namespace
