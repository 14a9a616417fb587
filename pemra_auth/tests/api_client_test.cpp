/*
 * Checks the path of an API call piece by piece: date text, the registry of JSON factories, the
 * decoder that uses it, the converter for request and response bodies, then the Openapi client
 * over a local scripted server, and last the models and the error parser. The server hands out its
 * queued answers in order, so the enqueue calls must match the order of the requests.
 */
#include "pemra_auth/api_client.h"
#include "pemra_auth/auth_models.h"
#include "pemra_auth/iso8601.h"
#include "pemra_auth/openapi.h"
#include "pemra_auth/tests/scripted_http_server.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::ScriptedHttpServer;

namespace {

struct Probe {
    QString name;
    static Probe fromJson(const Json& j) { return { json::requireString(j, "name") }; }
    bool operator==(const Probe&) const = default;
};

const QDateTime kUtc(QDate(2024, 3, 5), QTime(7, 8, 9, 120), Qt::UTC);

} // namespace

// A UTC value ends in Z, a local one has no zone mark, and the fraction has three digits even when
// it is zero. The offset case takes two hours (7200 s) off 09:08:09.120, which gives
// 07:08:09.120Z.
TEST(Iso8601, WritesMillisecondsAndZOnlyForUtc)
{
    EXPECT_EQ(toIso8601String(kUtc), QStringLiteral("2024-03-05T07:08:09.120Z"));
    EXPECT_EQ(toIso8601String(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime)),
        QStringLiteral("2024-03-05T07:08:09.000"));
    // an offset value is written as the same instant in UTC
    EXPECT_EQ(toIso8601String(QDateTime(QDate(2024, 3, 5), QTime(9, 8, 9, 120), Qt::OffsetFromUTC, 7200)),
        QStringLiteral("2024-03-05T07:08:09.120Z"));
}

TEST(Iso8601, ParsesZonesToUtcAndPlainTimesAsLocal)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> expected;
        Qt::TimeSpec spec;
    };
    const QDateTime local(QDate(2024, 3, 5), QTime(7, 8, 9, 120), Qt::LocalTime);
    // Offsets are taken off the clock time: 09:08 at +02:00 and 04:08 at -0300 both become 07:08
    // UTC. A short fraction counts as decimals, so .12 is 120 ms, and 30 February is refused
    // instead of rolling over into March.
    const Case cases[] = {
        { "2024-03-05T07:08:09.120Z", kUtc, Qt::UTC },
        { "2024-03-05T09:08:09.120+02:00", kUtc, Qt::UTC },
        { "2024-03-05T04:08:09.120-0300", kUtc, Qt::UTC },
        { "2024-03-05T07:08:09.120456Z", kUtc, Qt::UTC }, // microseconds are dropped
        { "2024-03-05 07:08:09.12Z", kUtc, Qt::UTC },
        { "2024-03-05T07:08:09.120", local, Qt::LocalTime },
        { "2024-03-05T07:08:09Z", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC), Qt::UTC },
        { "2024-02-30T07:08:09Z", std::nullopt, Qt::UTC },
        { "yesterday", std::nullopt, Qt::UTC },
        { "", std::nullopt, Qt::UTC },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseIso8601(QString::fromLatin1(c.text));
        // Has to be an ASSERT: it leaves the test on a mismatch, so `*c.expected` below is read
        // only when it holds a value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected);
            // QDateTime equality compares instants, so a right instant with the wrong time spec
            // would pass the line above.
            EXPECT_EQ(parsed->timeSpec(), c.spec);
        }
    }
    // round trip keeps the kind of value
    EXPECT_EQ(toIso8601String(*parseIso8601(toIso8601String(local))), toIso8601String(local));
}

// A repeated registration is ignored without an error: the size stays 1 and build still yields
// `first`. A type with no factory makes build throw, and the message must name the type.
TEST(JsonTypeRegistry, FirstRegistrationWinsAndMissingFactoryNamesTheType)
{
    JsonTypeRegistry registry;
    registry.registerFactory<Probe>([](const Json&) { return Probe { QStringLiteral("first") }; });
    registry.registerFactory<Probe>([](const Json&) { return Probe { QStringLiteral("second") }; });
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry.build<Probe>(Json::object()).name, QStringLiteral("first"));

    JsonTypeRegistry empty;
    try {
        empty.build<Probe>(Json::object());
        FAIL() << "expected a missing factory";
    } catch (const MissingFactoryError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("Probe")));
        EXPECT_TRUE(e.text().contains(QStringLiteral("missing from the decoder's registry")));
    }
}

// A misfit in the kind of JSON (an array, a text, or 1 where a bool is wanted) gives
// JsonTypeError; an object that lacks the required key `name` gives JsonDecodeError.
TEST(CustomJsonDecoder, DecodesListsDroppingNullsAndRejectsMisfits)
{
    JsonTypeRegistry registry;
    registry.registerFactory<Probe>(&Probe::fromJson);
    CustomJsonDecoder decoder(registry);
    const auto list = decoder.decode<std::vector<Probe>>(Json::parse(R"([{"name":"a"},null,{"name":"b"}])"));
    EXPECT_EQ(list, (std::vector<Probe> { { "a" }, { "b" } }));
    EXPECT_EQ(decoder.decode<Json>(Json::parse(R"({"x":[1,2]})")), Json::parse(R"({"x":[1,2]})"));
    EXPECT_THROW(decoder.decode<Probe>(Json::parse("[]")), JsonTypeError);
    EXPECT_THROW(decoder.decode<Probe>(Json("text")), JsonTypeError);
    EXPECT_THROW(decoder.decode<bool>(Json(1)), JsonTypeError);
    EXPECT_THROW(decoder.decode<Probe>(Json::parse(R"({"other":1})")), JsonDecodeError);
}

// encodeRequest changes the request in place: a Json body becomes bytes, with key order and null
// members kept, and gets the JSON content type when none is set.
TEST(JsonSerializableConverter, EncodesModelsAndLeavesJsonTextAndForeignContentTypesAlone)
{
    ApiRequest model { "POST", QUrl("http://x/a"), {}, Json::parse(R"({"b":1,"a":null})") };
    JsonSerializableConverter::encodeRequest(model);
    EXPECT_EQ(model.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(std::get<QByteArray>(model.body), QByteArray(R"({"b":1,"a":null})"));

    // A byte body counts as finished text: it is not quoted or reformatted, and even the outer
    // spaces stay.
    ApiRequest text { "POST", QUrl("http://x/a"), {}, QByteArray(R"( {"already": "json"} )") };
    JsonSerializableConverter::encodeRequest(text);
    EXPECT_EQ(std::get<QByteArray>(text.body), QByteArray(R"( {"already": "json"} )"));

    // The header is given in lower case and found under `Content-Type`, so names are matched
    // without regard to case.
    ApiRequest form { "POST", QUrl("http://x/a"), { { "content-type", "text/plain" } }, QByteArray("hello") };
    JsonSerializableConverter::encodeRequest(form);
    EXPECT_EQ(form.header("Content-Type"), QByteArray("text/plain"));
    EXPECT_EQ(std::get<QByteArray>(form.body), QByteArray("hello"));
}

// Both an empty 204 and a JSON null count as success with an unset body, so callers must test
// `body` even after isSuccessful(). A failing status is not thrown: its raw text ends up in
// `error`.
TEST(JsonSerializableConverter, ConvertsResponsesByStatusBodyAndResultType)
{
    JsonTypeRegistry registry;
    registry.registerFactory<Probe>(&Probe::fromJson);
    JsonSerializableConverter converter(registry);
    const auto raw = [](int status, QByteArray body) { return RawResponse { status, "", {}, std::move(body) }; };

    auto noContent = converter.convertResponse<Probe>(raw(204, ""));
    EXPECT_TRUE(noContent.isSuccessful());
    EXPECT_FALSE(noContent.body);
    EXPECT_FALSE(noContent.error);

    auto null = converter.convertResponse<Probe>(raw(200, "null"));
    EXPECT_TRUE(null.isSuccessful());
    EXPECT_FALSE(null.body);

    auto failed = converter.convertResponse<Probe>(raw(500, "Internal trouble"));
    EXPECT_FALSE(failed.isSuccessful());
    EXPECT_FALSE(failed.body);
    EXPECT_EQ(failed.error, QStringLiteral("Internal trouble"));

    EXPECT_EQ(converter.convertResponse<Probe>(raw(201, R"({"name":"n"})")).body, Probe { "n" });
    EXPECT_EQ(converter.convertResponse<QString>(raw(200, "plain \"text\"")).body, QStringLiteral("plain \"text\""));
    EXPECT_EQ(converter.convertResponse<QDateTime>(raw(200, "\"2024-03-05T07:08:09.120Z\"")).body, kUtc);
    // not JSON: kept as text, which fits an untyped result but no model
    EXPECT_EQ(converter.convertResponse<Json>(raw(200, "<html>")).body, Json("<html>"));
    // `<html>` has become a JSON string, the wrong kind for a model; the next line has an object,
    // but with the key `nome` in place of `name`, hence the other exception type.
    EXPECT_THROW(converter.convertResponse<Probe>(raw(200, "<html>")), JsonTypeError);
    EXPECT_THROW(converter.convertResponse<Probe>(raw(200, R"({"nome":"n"})")), JsonDecodeError);
}

// Three calls share one client and use the queued answers in turn. The registry starts empty and
// holds one factory after the first call, so registration happens on use.
TEST(Openapi, SendsJsonBodiesWithoutAuthorizationAndFillsItsRegistryLazily)
{
    ScriptedHttpServer server;
    server.enqueueJson(200,
        R"({"session_id":"s1","token":"t1","expires_at":"2030-01-01T00:00:00.000Z",)"
        R"("user":{"id":"u","email":"e@x","emailVerified":false,"name":"N",)"
        R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"}})");
    server.enqueue({ 500, "Internal Server Error", "text/plain", "broken" });
    server.enqueueJson(200, "true");
    auto api = Openapi::create(QUrl(server.baseUrl().toString() + "/auth"));
    EXPECT_EQ(api->client().registry().size(), 0u);

    auto signIn = runTask(api->v1UserSignInEmailPost({ QStringLiteral("e@x"), QStringLiteral("pw") }));
    ASSERT_TRUE(signIn.body);
    EXPECT_EQ(signIn.body->token, QStringLiteral("t1"));
    EXPECT_FALSE(signIn.body->user.image);
    EXPECT_EQ(api->client().registry().size(), 1u);

    // An HTTP error status comes back as a value with `status` and `error`, not as an exception.
    auto refresh = runTask(api->v1UserRefreshSessionPost());
    EXPECT_EQ(refresh.status, 500);
    EXPECT_EQ(refresh.error, QStringLiteral("broken"));
    auto reset = runTask(api->v1UserRequestPasswordResetPost({ QStringLiteral("e@x") }));
    EXPECT_EQ(reset.body, true);

    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/auth/v1/user/sign-in-email"));
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"email":"e@x","password":"pw"})"));
    EXPECT_EQ(server.requests()[0].header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(server.requests()[1].target, QByteArray("/auth/v1/user/refresh-session"));
    EXPECT_EQ(server.requests()[2].target, QByteArray("/auth/v1/user/request-password-reset"));
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.header("Authorization"));
}

// Failures that no response value can carry are thrown: a refused connection as NetworkError, and
// a 200 whose body lacks the required `user` as JsonDecodeError.
TEST(Openapi, TransportFailureAndUndecodableSuccessFail)
{
    auto unreachable = Openapi::create(QUrl("http://127.0.0.1:1/auth"));
    EXPECT_THROW(runTask(unreachable->v1UserRefreshSessionPost()), NetworkError);

    ScriptedHttpServer server;
    server.enqueueJson(200, R"({"session_id":"s1","token":"t1","expires_at":"2030-01-01T00:00:00.000Z"})");
    auto api = Openapi::create(server.baseUrl());
    EXPECT_THROW(runTask(api->v1UserSignUpEmailPost({ "n", "e", "p" })), JsonDecodeError);
}

// An image of null and an absent role decode alike, and toString leaves both out. The keys in the
// loop are required, and each round erases one from a new copy.
TEST(AuthModels, KeysRequiredRulesAndMaskedTextForms)
{
    const Json user = Json::parse(R"({"id":"u","email":"e@x","emailVerified":true,"name":"N","image":null,)"
                                  R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})");
    const auto decoded = openapi::AuthUser::fromJson(user);
    EXPECT_FALSE(decoded.image);
    EXPECT_FALSE(decoded.role);
    EXPECT_EQ(decoded.toString(),
        QStringLiteral(R"({"id":"u","email":"e@x","emailVerified":true,"name":"N",)"
                       R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z"})"));
    for (const char* key : { "id", "email", "emailVerified", "name", "createdAt", "updatedAt" }) {
        Json missing = user;
        missing.erase(key);
        EXPECT_THROW(openapi::AuthUser::fromJson(missing), JsonDecodeError) << key;
    }
    Json wrongType = user;
    wrongType["emailVerified"] = "yes";
    EXPECT_THROW(openapi::AuthUser::fromJson(wrongType), JsonDecodeError);

    // toJson must carry the real password because the request body is built from it; toString must
    // not contain it.
    const openapi::V1UserSignUpEmailPostRequestBody body { "N", "e@x", "secret-pw" };
    EXPECT_EQ(json::dump(body.toJson()), QStringLiteral(R"({"name":"N","email":"e@x","password":"secret-pw"})"));
    EXPECT_FALSE(body.toString().contains(QStringLiteral("secret-pw")));

    EXPECT_EQ(openapi::V1UserRefreshSessionPostResponse::fromJson(Json::parse(R"({"expires_at":null})")).expiresAt,
        std::nullopt);
    EXPECT_EQ(openapi::V1UserRefreshSessionPostResponse::fromJson(Json::object()).expiresAt, std::nullopt);
}

// The fallback is all or nothing: with `message` missing or a numeric `code`, the parts that could
// be read are dropped too, and the whole body becomes the message under UNKNOWN_ERROR. An empty
// body gives an empty message.
TEST(AuthApiError, ParsesTheErrorObjectOrFallsBackToTheRawText)
{
    struct Case {
        QString body;
        AuthApiError expected;
    };
    const QString noMessage = QStringLiteral(R"({"error":{"code":"X"}})");
    const Case cases[] = {
        { R"({"error":{"code":"INVALID_EMAIL_OR_PASSWORD","message":"Invalid email or password"}})",
            { "INVALID_EMAIL_OR_PASSWORD", "Invalid email or password" } },
        { "", { "UNKNOWN_ERROR", "" } },
        { noMessage, { "UNKNOWN_ERROR", noMessage } },
        { "<html>oops</html>", { "UNKNOWN_ERROR", "<html>oops</html>" } },
        { R"({"error":{"code":1,"message":"m"}})", { "UNKNOWN_ERROR", R"({"error":{"code":1,"message":"m"}})" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthApiError::parse(c.body), c.expected) << c.body.toStdString();
}
