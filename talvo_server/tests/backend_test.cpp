/*
 * Drives the auth bloc, the service client, the manual gateway and UserBloc against a scripted
 * local HTTP server, and checks both the requests it recorded and the results made from its
 * answers. SetUp() stores a session, waits until it is loaded and then builds the backend, so the
 * tests start signed in with the token tok-1. Queued answers are used up in order, session
 * renewals included, so the queue must follow the order of the requests.
 */
#include "pemra_utils/error_reporter.h"
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/tests/scripted_http_server.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/test_support.h"
#include "talvo_server/user_bloc.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::MultipartPart;
using talvo::testing::parseMultipart;
using talvo::testing::runTask;
using talvo::testing::ScriptedHttpServer;
using talvo::testing::waitUntil;

namespace {

// role is null and image is absent, which covers both ways an optional field can be empty.
const QByteArray kUserBody = R"({"user":{"id":"u1","email":"a@b.de","emailVerified":true,"name":"Ada","role":null,)"
                             R"("createdAt":"2024-01-01T10:00:00.000Z","updatedAt":"2024-01-02T10:00:00.000Z"}})";

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session must be in the store before the auth bloc is created, because that is where
        // the bloc loads it from. It expires an hour ahead, so it is still valid during the test.
        store.values.insert("talvo_auth_session",
            AuthSession { "sid", "tok-1", QDateTime::currentDateTimeUtc().addSecs(3600) }.encode());
        // One server plays both services: auth calls get the /auth prefix from this base URL,
        // while the backend below uses the bare address.
        auth = PemraAuthBloc::create(QUrl(server.baseUrl().toString() + "/auth"), store);
        // Loading finishes asynchronously. Without this wait a test could send its first request
        // before there is a token for it.
        ASSERT_TRUE(waitUntil([&] { return auth->apiController().currentSession().has_value(); }));
        backend = runTask(TalvoBackendBloc::create(*auth, server.baseUrl()));
    }

    static std::vector<std::pair<QByteArray, QByteArray>> fields(const std::vector<MultipartPart>& parts)
    {
        std::vector<std::pair<QByteArray, QByteArray>> out;
        for (const auto& p : parts)
            out.emplace_back(
                p.name(), p.header("Content-Disposition").contains("filename") ? QByteArray("<file>") : p.body);
        return out;
    }

    MainCreateTranscriptBody transcriptBody(std::optional<QString> language = std::nullopt)
    {
        // The explicit length 6 is needed because the data holds a NUL byte: without it the array
        // would stop after the four letters of "fLaC".
        return { "audio/flac", "flac", QByteArray("fLaC\x00\x01", 6), false, language };
    }

    MainSubmitForTrainingBody trainingBody(QDateTime at, std::optional<QString> edited)
    {
        // The extension m4a and the type audio/aac differ on purpose in wording, so a test can
        // tell that the file name comes from one and the part's Content-Type from the other.
        return { "model-x", "hello world", edited, at, QByteArray("RIFF"), "m4a", "audio/aac" };
    }

    // Members are destroyed in reverse order: the backend goes before the auth bloc it refers to,
    // and that one before the store and the server.
    ScriptedHttpServer server;
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
};

} // namespace

// Runs the four JSON endpoints in the order their answers are queued, then checks verb, path,
// token and body of what was sent.
TEST_F(BackendTest, JsonEndpointsCarryTheBearerAndDecodeTheirModels)
{
    server.enqueueJson(200, kUserBody);
    server.enqueueJson(200, R"({"use_recordings_for_training":false})");
    server.enqueueJson(200, R"({"ok":true})");
    server.enqueueJson(200,
        R"({"success":true,"message":"Thanks","feedback":{"id":"f1","category":"bug","rating":4,)"
        R"("feedback":"text","created_at":"whenever"}})");

    auto& api = backend->api();
    const auto user = runTask(api.authV1UserGetUserGet());
    ASSERT_TRUE(user.body);
    EXPECT_EQ(user.body->user.name, QStringLiteral("Ada"));
    EXPECT_FALSE(user.body->user.image);
    EXPECT_EQ(user.body->user.createdAt, QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(runTask(api.userV1GetUserSettingsGet()).body->useRecordingsForTraining, false);
    // The answer has no model, so the decoded JSON is compared as it is.
    EXPECT_EQ(runTask(api.userV1UpdateUserSettingsPost({ true })).body, Json::parse(R"({"ok":true})"));
    const auto feedback = runTask(api.mainV1SubmitFeedbackPost({ "bug", 4, std::nullopt }));
    ASSERT_TRUE(feedback.body);
    EXPECT_EQ(feedback.body->feedback.rating, 4.0);
    // The creation time is not parsed, so text that is no date passes through unchanged.
    EXPECT_EQ(feedback.body->feedback.createdAt, QStringLiteral("whenever"));

    const auto& r = server.requests();
    ASSERT_EQ(r.size(), 4);
    const QByteArray expected[][2] = { { "GET", "/auth/v1/user/get_user" }, { "GET", "/user/v1/get_user_settings" },
        { "POST", "/user/v1/update_user_settings" }, { "POST", "/main/v1/submit_feedback" } };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].method, expected[i][0]);
        EXPECT_EQ(r[i].target, expected[i][1]);
        EXPECT_EQ(r[i].header("Authorization"), QByteArray("Bearer tok-1"));
    }
    EXPECT_EQ(r[2].body, QByteArray(R"({"use_recordings_for_training":true})"));
    // The nullopt passed above shows up as null, and the keys keep the order in which toJson()
    // assigns them.
    EXPECT_EQ(r[3].body, QByteArray(R"({"category":"bug","rating":4,"feedback":null})"));
}

TEST_F(BackendTest, GetUserRequiresItsKeys)
{
    QByteArray noEmail = kUserBody;
    // The trailing comma goes with the key, so the body stays valid JSON and the failure can only
    // come from the missing field.
    noEmail.replace(R"("email":"a@b.de",)", "");
    server.enqueueJson(200, noEmail);
    // A 200 status does not help: a missing required key raises instead of yielding a user with an
    // empty address.
    EXPECT_THROW(runTask(backend->api().authV1UserGetUserGet()), JsonDecodeError);

    const AuthUser user = AuthUser::fromJson(Json::parse(kUserBody)["user"]);
    // The null role is dropped from the text, while the times keep their milliseconds and the Z.
    EXPECT_EQ(user.toString(),
        QStringLiteral(R"({"id":"u1","email":"a@b.de","emailVerified":true,"name":"Ada",)"
                       R"("createdAt":"2024-01-01T10:00:00.000Z","updatedAt":"2024-01-02T10:00:00.000Z"})"));
}

TEST_F(BackendTest, TranscriptUploadSendsFieldsInOrderAndTheFilePart)
{
    server.enqueueJson(200, R"({"generated_text":"Hallo Welt","model":"m-1"})");
    server.enqueueJson(200, R"({"generated_text":"x","model":"m-2"})");
    // The model comes first in the result although the answer lists generated_text first.
    const auto result = runTask(backend->manualGateway().createTranscript(transcriptBody()));
    EXPECT_EQ(result, (MainCreateTranscriptResult { "m-1", "Hallo Welt" }));
    runTask(backend->manualGateway().createTranscript(transcriptBody("de")));

    const auto& first = server.requests()[0];
    EXPECT_EQ(first.method, QByteArray("POST"));
    EXPECT_EQ(first.target, QByteArray("/main/v1/transcribe"));
    EXPECT_EQ(first.header("Authorization"), QByteArray("Bearer tok-1"));
    EXPECT_TRUE(first.header("Content-Type")->startsWith("multipart/form-data; boundary="));
    const auto parts = parseMultipart(first);
    // Without a language there are three parts: two fields, then the file.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name(), QByteArray("enable_postprocessing"));
    EXPECT_EQ(parts[0].body, QByteArray("false"));
    EXPECT_EQ(parts[1].name(), QByteArray("transcript_requested_at"));
    // The body carries no time, so the value is made during the upload and only its form can be
    // checked: ISO 8601, in UTC.
    EXPECT_TRUE(parts[1].body.endsWith('Z'));
    EXPECT_TRUE(parseIso8601(QString::fromLatin1(parts[1].body)).has_value());
    EXPECT_EQ(
        parts[2].header("Content-Disposition"), QByteArray(R"(form-data; name="file"; filename="recording.flac")"));
    EXPECT_EQ(parts[2].header("Content-Type"), QByteArray("audio/flac"));
    // All six bytes arrive, the NUL included, so the audio is not handled as a C string.
    EXPECT_EQ(parts[2].body, QByteArray("fLaC\x00\x01", 6));

    const auto withLanguage = fields(parseMultipart(server.requests()[1]));
    // A language adds a fourth part, placed after the time and before the file, which stays last.
    ASSERT_EQ(withLanguage.size(), 4u);
    EXPECT_EQ(withLanguage[2], (std::pair<QByteArray, QByteArray>("language", "de")));
    EXPECT_EQ(withLanguage[3].first, QByteArray("file"));
}

TEST_F(BackendTest, TranscriptFailuresHaveTheirTextForms)
{
    // Five answers serve four calls, because the 401 triggers a renewal that uses up the 503. A
    // 201 counts as a failure even though its body could be decoded.
    server.enqueue({ 201, "Created", "application/json", R"({"generated_text":"x","model":"m"})" });
    server.enqueue({ 401, "Unauthorized", "text/plain", "no" });
    // the renewal that 401 asks for cannot happen now: the 401 stands
    server.enqueue({ 503, "Service Unavailable", "application/json", "{}" });
    // Has the text but no model, so the third call fails in decoding.
    server.enqueueJson(200, R"({"generated_text":"only text"})");
    // The fourth call gets a 200 whose body is not JSON, which raises the same error type as a
    // missing key.
    server.enqueue({ 200, "OK", "text/html", "<html>" });

    // Turns whatever createTranscript() throws into its error text. A call that succeeds gives
    // "<no failure>", which matches none of the expected texts.
    const auto textOf = [&](MainCreateTranscriptBody body) -> QString {
        try {
            runTask(backend->manualGateway().createTranscript(std::move(body)));
        } catch (...) {
            return errorText(std::current_exception());
        }
        return QStringLiteral("<no failure>");
    };
    EXPECT_EQ(textOf(transcriptBody()), QStringLiteral("Exception: Failed to create transcript: Created"));
    EXPECT_EQ(textOf(transcriptBody()), QStringLiteral("Exception: Failed to create transcript: Unauthorized"));
    EXPECT_THROW(runTask(backend->manualGateway().createTranscript(transcriptBody())), JsonDecodeError);
    EXPECT_THROW(runTask(backend->manualGateway().createTranscript(transcriptBody())), JsonDecodeError);

    // an invalid media type fails before anything is sent
    const auto sent = server.requests().size();
    // "flac" has no slash, so it cannot be split into type and subtype. The request count taken
    // before must stay the same.
    auto bad = transcriptBody();
    bad.mimeType = "flac";
    EXPECT_EQ(textOf(bad), QStringLiteral("Invalid media type \"flac\""));
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(BackendTest, TrainingUploadKeepsTheGivenTimeAndReportsStatusAndReason)
{
    server.enqueueJson(200, R"({"training_id":"tr-1"})");
    server.enqueueJson(200, R"({"training_id":"tr-2"})");
    server.enqueue({ 204, "No Content", "", "" });

    // Both values show the same clock time, 12:30:00.005, and differ only in their time spec. The
    // local one must be sent without a suffix and the UTC one with Z, with no conversion between
    // them.
    const QDateTime local(QDate(2024, 6, 1), QTime(12, 30, 0, 5), Qt::LocalTime);
    const QDateTime utc(QDate(2024, 6, 1), QTime(12, 30, 0, 5), Qt::UTC);
    EXPECT_EQ(runTask(backend->manualGateway().submitForTraining(trainingBody(local, "edited"))).trainingId,
        QStringLiteral("tr-1"));
    runTask(backend->manualGateway().submitForTraining(trainingBody(utc, std::nullopt)));

    const auto first = parseMultipart(server.requests()[0]);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/main/v1/submit_for_training"));
    // Five parts in a fixed order; user_edited_text is there because an edited text was given.
    EXPECT_EQ(fields(first),
        (std::vector<std::pair<QByteArray, QByteArray>> { { "model", "model-x" }, { "generated_text", "hello world" },
            { "user_edited_text", "edited" }, { "transcript_requested_at", "2024-06-01T12:30:00.005" },
            { "file", "<file>" } }));
    // The file name is "recording." plus the given extension, m4a here.
    EXPECT_EQ(
        first[4].header("Content-Disposition"), QByteArray(R"(form-data; name="file"; filename="recording.m4a")"));
    EXPECT_EQ(first[4].header("Content-Type"), QByteArray("audio/aac"));
    // With no edited text its field is left out altogether, not sent empty, so four parts remain.
    EXPECT_EQ(fields(parseMultipart(server.requests()[1])),
        (std::vector<std::pair<QByteArray, QByteArray>> { { "model", "model-x" }, { "generated_text", "hello world" },
            { "transcript_requested_at", "2024-06-01T12:30:00.005Z" }, { "file", "<file>" } }));

    try {
        runTask(backend->manualGateway().submitForTraining(trainingBody(utc, std::nullopt)));
        // Reached only if the upload did not throw. FAIL() records the failure and leaves the
        // test.
        FAIL() << "204 must fail";
    } catch (const BackendException& e) {
        // Training errors give the status code and the reason, while transcript errors give the
        // reason alone. text() is message() with "Exception: " in front.
        EXPECT_EQ(e.text(), QStringLiteral("Exception: Failed to submit recording for training: 204, No Content"));
        EXPECT_EQ(e.message(), QStringLiteral("Failed to submit recording for training: 204, No Content"));
    }
}

TEST_F(BackendTest, UserBlocLoadsProfileThenSettingsAndStopsAtAFailure)
{
    server.enqueueJson(200, kUserBody);
    server.enqueueJson(200, R"({"use_recordings_for_training":false})");
    // The constructor starts the first load itself; no refresh is called here.
    UserBloc bloc(*backend);
    // The answer cannot have been handled yet, as the event loop has not run since the
    // constructor.
    EXPECT_FALSE(bloc.user.value());
    // The settings are fetched after the profile, so once they are present the user is too.
    ASSERT_TRUE(waitUntil([&] { return bloc.userSettings.value().has_value(); }));
    EXPECT_EQ(bloc.user.value()->id, QStringLiteral("u1"));
    EXPECT_EQ(bloc.userSettings.value(), UserSettings { false });
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].target, QByteArray("/auth/v1/user/get_user"));

    // a later failing reload keeps what was loaded; the settings are not asked for
    server.enqueue({ 401, "Unauthorized", "application/json", R"({"error":"unauthorized"})" });
    server.enqueue({ 503, "Service Unavailable", "application/json", "{}" }); // the renewal it asks for
    // The 401 leads to a renewal attempt, the 503 makes that fail, and the error reaches the
    // caller.
    EXPECT_THROW(runTask(bloc.refreshData()), Error);
    // Two requests from the first load, then the profile and the renewal. A settings request would
    // have made five.
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(server.requests()[3].target, QByteArray("/auth/v1/user/refresh-session"));
    EXPECT_EQ(bloc.user.value()->id, QStringLiteral("u1"));

    // an empty successful answer also fails
    server.enqueue({ 204, "No Content", "", "" });
    // A 204 has no body to decode a user from, so success without content is an error here.
    EXPECT_THROW(runTask(bloc.refreshData()), Error);
}

TEST_F(BackendTest, UserBlocFirstLoadFailureLeavesEverythingAbsent)
{
    QStringList reported;
    // Nobody awaits the load started by the constructor, so its failure shows only through
    // ErrorReporter. The observer has to be in place before the bloc is made.
    ErrorReporter::setObserver([&](const QString& t) { reported << t; });
    server.enqueue({ 401, "Unauthorized", "application/json", "{}" });
    server.enqueue({ 503, "Service Unavailable", "application/json", "{}" }); // the renewal it asks for
    UserBloc bloc(*backend);
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_FALSE(bloc.user.value());
    EXPECT_FALSE(bloc.userSettings.value());
    // The profile request and the renewal: after the failed profile the settings were not
    // requested.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].target, QByteArray("/auth/v1/user/refresh-session"));
    // The observer refers to the local list, so it must be removed before that list goes out of
    // scope.
    ErrorReporter::setObserver({});
}
