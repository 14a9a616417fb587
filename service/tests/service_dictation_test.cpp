// Drives the dictation endpoints and the update feed of the real talvo-service (fixed engine).
#include "service_database.h"
#include "service_test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace talvo::service::test;
using talvo::testing::ServiceProcess;

namespace {

constexpr const char* kFixedText = "Hallo Welt Komma wie geht es dir Fragezeichen new paragraph fine period";

class DictationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_service
            = new ServiceProcess({ "--engine", "fixed", "--fixed-text", kFixedText, "--latest-version", "9.8.7" });
        auto client = clientFor(*s_service);
        s_token = signUp(*client, "dictation@example.com")["token"];
        s_otherToken = signUp(*client, "other@example.com")["token"];
    }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }
    void SetUp() override { m_client = clientFor(*s_service); }

    httplib::Result upload(
        const std::string& path, const httplib::MultipartFormDataItems& items, const std::string& token = s_token)
    {
        return m_client->Post(path.c_str(), bearer(token), items);
    }

    // Rows of a query on the service's database, as text.
    static std::vector<std::vector<std::string>> rows(const std::string& sql, const std::string& param)
    {
        std::vector<std::vector<std::string>> out;
        sqlite3* db = nullptr;
        const std::string file = s_service->dataDir().toStdString() + "/talvo-service.db";
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, param.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const auto* t = sqlite3_column_text(stmt, i);
                    row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    static ServiceProcess* s_service;
    static std::string s_token;
    static std::string s_otherToken;
    std::unique_ptr<httplib::Client> m_client;
};

ServiceProcess* DictationTest::s_service = nullptr;
std::string DictationTest::s_token;
std::string DictationTest::s_otherToken;

httplib::MultipartFormData audioPart(
    const std::string& bytes, const std::string& name = "recording.wav", const std::string& type = "audio/wav")
{
    return { "file", bytes, name, type };
}

TEST_F(DictationTest, EveryEndpointWantsAValidBearerToken)
{
    const std::vector<httplib::Headers> wrong { {}, { { "Authorization", "Bearer " } },
        { { "Authorization", "Bearer 0123456789abcdef" } }, { { "Authorization", "Basic " + s_token } },
        { { "Authorization", s_token } } };
    for (const auto& headers : wrong) {
        SCOPED_TRACE(headers.empty() ? "no header" : headers.begin()->second);
        std::vector<httplib::Result> answers;
        answers.push_back(m_client->Get("/auth/v1/user/get_user", headers));
        answers.push_back(m_client->Get("/user/v1/get_user_settings", headers));
        answers.push_back(m_client->Post(
            "/user/v1/update_user_settings", headers, R"({"use_recordings_for_training":true})", "application/json"));
        answers.push_back(m_client->Post("/main/v1/submit_feedback", headers,
            R"({"category":"bug","rating":3,"feedback":null})", "application/json"));
        answers.push_back(m_client->Post(
            "/main/v1/transcribe", headers, httplib::MultipartFormDataItems { audioPart(makeWav(16000, 1, 0.2)) }));
        answers.push_back(m_client->Post("/main/v1/submit_for_training", headers,
            httplib::MultipartFormDataItems { { "model", "fixed", "", "" }, { "generated_text", "x", "", "" },
                { "transcript_requested_at", "2026-01-01T00:00:00.000", "", "" }, audioPart(makeWav(16000, 1, 0.2)) }));
        for (const auto& r : answers) {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401) << r->body;
            EXPECT_EQ(r->reason, "Unauthorized");
        }
    }
    // Nothing of the refused requests was stored.
    EXPECT_TRUE(rows("SELECT id FROM feedback WHERE category = ?1", "bug").empty());
}

TEST_F(DictationTest, TrainingConsentIsKeptPerUser)
{
    auto first = m_client->Get("/user/v1/get_user_settings", bearer(s_token));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    EXPECT_EQ(jsonOf(first), (Json { { "use_recordings_for_training", false } }));

    auto update = postJson(
        *m_client, "/user/v1/update_user_settings", { { "use_recordings_for_training", true } }, bearer(s_token));
    ASSERT_TRUE(update);
    ASSERT_EQ(update->status, 200) << update->body;
    EXPECT_EQ(jsonOf(update)["use_recordings_for_training"], true);

    auto after = m_client->Get("/user/v1/get_user_settings", bearer(s_token));
    EXPECT_EQ(jsonOf(after)["use_recordings_for_training"], true);
    auto other = m_client->Get("/user/v1/get_user_settings", bearer(s_otherToken));
    EXPECT_EQ(jsonOf(other)["use_recordings_for_training"], false);

    for (const std::string bad : { R"({"use_recordings_for_training":"yes"})", R"({})", "true", "not json" }) {
        SCOPED_TRACE(bad);
        auto r = m_client->Post("/user/v1/update_user_settings", bearer(s_token), bad, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(jsonOf(r).contains("error"));
    }
    EXPECT_EQ(
        jsonOf(m_client->Get("/user/v1/get_user_settings", bearer(s_token)))["use_recordings_for_training"], true);
}

TEST_F(DictationTest, FeedbackIsStoredAndEchoed)
{
    for (const Json& text : { Json("Works well"), Json(nullptr) }) {
        auto r = postJson(*m_client, "/main/v1/submit_feedback",
            { { "category", "featureRequest" }, { "rating", 4 }, { "feedback", text } }, bearer(s_token));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const Json body = jsonOf(r);
        EXPECT_EQ(body["success"], true);
        EXPECT_TRUE(body["message"].is_string());
        const Json& f = body["feedback"];
        EXPECT_TRUE(f["id"].is_string());
        EXPECT_EQ(f["category"], "featureRequest");
        EXPECT_EQ(f["rating"], 4);
        EXPECT_EQ(f["feedback"], text.is_null() ? Json("") : text);
        EXPECT_TRUE(f["created_at"].is_string());

        const auto stored = rows("SELECT category, rating, feedback FROM feedback WHERE id = ?1", f["id"]);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0],
            (std::vector<std::string> { "featureRequest", "4", text.is_null() ? "<null>" : text.get<std::string>() }));
    }
}

TEST_F(DictationTest, FeedbackRefusesBadFields)
{
    const std::vector<Json> bad {
        { { "category", "other" }, { "rating", 3 }, { "feedback", nullptr } },
        { { "rating", 3 }, { "feedback", nullptr } },
        { { "category", "bug" }, { "rating", 0 }, { "feedback", nullptr } },
        { { "category", "bug" }, { "rating", 6 }, { "feedback", nullptr } },
        { { "category", "bug" }, { "rating", 4.5 }, { "feedback", nullptr } },
        { { "category", "bug" }, { "rating", "4" }, { "feedback", nullptr } },
        { { "category", "bug" }, { "feedback", nullptr } },
        { { "category", "bug" }, { "rating", 3 }, { "feedback", 42 } },
    };
    for (const auto& body : bad) {
        SCOPED_TRACE(body.dump());
        auto r = postJson(*m_client, "/main/v1/submit_feedback", body, bearer(s_token));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(jsonOf(r)["error"]["code"].is_string());
    }
    EXPECT_TRUE(rows("SELECT id FROM feedback WHERE category = ?1", "bug").empty());
}

TEST_F(DictationTest, TranscribeAnswersTextAndModel)
{
    struct Case {
        const char* postprocessing; // nullptr: field left out
        const char* language;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "true", nullptr, "Hallo Welt, wie geht es dir?\n\nfine." },
        { "false", "de", kFixedText },
        { nullptr, nullptr, kFixedText },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.postprocessing ? c.postprocessing : "no field");
        httplib::MultipartFormDataItems items;
        if (c.postprocessing)
            items.push_back({ "enable_postprocessing", c.postprocessing, "", "" });
        items.push_back({ "transcript_requested_at", "2026-03-01T10:00:00.000Z", "", "" });
        if (c.language)
            items.push_back({ "language", c.language, "", "" });
        items.push_back(audioPart(makeWav(44100, 2, 0.5), "recording.wav"));
        auto r = upload("/main/v1/transcribe", items);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(jsonOf(r), (Json { { "generated_text", c.expected }, { "model", "fixed" } }));
    }
}

TEST_F(DictationTest, UploadsRefuseMissingUndecodableAndOversizedAudio)
{
    const std::string tooLarge(25 * 1024 * 1024 + 1, 'x');
    struct Case {
        const char* what;
        httplib::MultipartFormDataItems items;
        int status;
    };
    const httplib::MultipartFormDataItems trainingFields { { "model", "fixed", "", "" },
        { "generated_text", "text", "", "" }, { "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" } };
    auto with = [](httplib::MultipartFormDataItems items, httplib::MultipartFormData part) {
        items.push_back(std::move(part));
        return items;
    };
    const std::vector<Case> cases {
        { "no file", { { "enable_postprocessing", "true", "", "" } }, 400 },
        { "not audio", { audioPart("this is not audio at all, just text", "recording.flac", "audio/flac") }, 400 },
        { "empty file", { audioPart("", "recording.flac", "audio/flac") }, 400 },
        { "over 25 MB", { audioPart(tooLarge, "recording.flac", "audio/flac") }, 413 },
    };
    for (const auto& c : cases) {
        for (const std::string path : { "/main/v1/transcribe", "/main/v1/submit_for_training" }) {
            SCOPED_TRACE(std::string(c.what) + " " + path);
            auto items = c.items;
            if (path == "/main/v1/submit_for_training")
                items.insert(items.begin(), trainingFields.begin(), trainingFields.end());
            auto r = upload(path, items);
            ASSERT_TRUE(r) << httplib::to_string(r.error());
            EXPECT_EQ(r->status, c.status) << r->body;
        }
    }
    // Training without its text fields.
    auto r = upload("/main/v1/submit_for_training", with({}, audioPart(makeWav(16000, 1, 0.2))));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // A JSON body instead of a form.
    auto json = m_client->Post("/main/v1/transcribe", bearer(s_token), R"({"file":"x"})", "application/json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 400);
}

TEST_F(DictationTest, TrainingSubmissionIsStoredWithItsAudio)
{
    const std::string audio = makeWav(16000, 1, 0.3);
    struct Case {
        std::optional<std::string> edited;
        std::string fileName;
        std::string storedExtension;
    };
    for (const auto& c : { Case { "Hallo, Welt!", "recording.wav", "wav" },
             Case { std::nullopt, "../../x/evil.WAV", "wav" }, Case { std::nullopt, "recording", "bin" } }) {
        SCOPED_TRACE(c.fileName);
        httplib::MultipartFormDataItems items { { "model", "fixed", "", "" },
            { "generated_text", "hallo welt", "", "" } };
        if (c.edited)
            items.push_back({ "user_edited_text", *c.edited, "", "" });
        items.push_back({ "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" });
        items.push_back(audioPart(audio, c.fileName, "audio/wav"));
        auto r = upload("/main/v1/submit_for_training", items);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const std::string id = jsonOf(r)["training_id"];
        ASSERT_FALSE(id.empty());

        const auto stored = rows("SELECT model, generated_text, user_edited_text, transcript_requested_at, file_name, "
                                 "mime_type FROM training_submissions WHERE id = ?1",
            id);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0],
            (std::vector<std::string> { "fixed", "hallo welt", c.edited.value_or("<null>"), "2026-03-01T10:00:00.000",
                id + "." + c.storedExtension, "audio/wav" }));
        QFile file(s_service->dataDir() + "/training/" + QString::fromStdString(stored[0][4]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), audio);
    }
    // Nothing was written outside the training folder.
    EXPECT_FALSE(QDir(s_service->dataDir() + "/../x").exists());
}

TEST_F(DictationTest, UpdateFeedAnnouncesTheLatestVersion)
{
    auto r = m_client->Get("/releases/appcast/appcast-windows-msix.xml");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Type").find("xml"), std::string::npos);
    for (const char* part : { "<rss version=\"2.0\"", "<sparkle:version>9.8.7</sparkle:version>",
             "<enclosure url=\"http://127.0.0.1:", "sparkle:version=\"9.8.7\"", "<description>" })
        EXPECT_NE(r->body.find(part), std::string::npos) << part;
}

TEST_F(DictationTest, ConcurrentClientsAllGetAnswers)
{
    std::atomic<int> ok { 0 };
    std::atomic<int> failed { 0 };
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&] {
            auto c = clientFor(*s_service);
            for (int n = 0; n < 25; ++n) {
                auto r = c->Get("/auth/v1/user/get_user", bearer(s_token));
                (r && r->status == 200 ? ok : failed)++;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(ok.load(), 16 * 25);
}

TEST(ServiceLogTest, OneLinePerRequestAndNoSecrets)
{
    QTemporaryDir dir;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString portFile = dir.filePath("port");
    process.start(ServiceProcess::executablePath(),
        { "--engine", "fixed", "--port", "0", "--port-file", portFile, "--data-dir", dir.filePath("data") });
    ASSERT_TRUE(process.waitForStarted(10000));
    for (int i = 0; i < 400 && !QFile::exists(portFile); ++i)
        process.waitForReadyRead(25);
    QFile f(portFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    httplib::Client c("127.0.0.1", f.readAll().trimmed().toInt());

    const std::string password = "log-check-password";
    auto up = postJson(c, "/auth/v1/user/sign-up-email",
        { { "name", "Log" }, { "email", "log@example.com" }, { "password", password } });
    ASSERT_TRUE(up);
    const std::string token = jsonOf(up)["token"];
    const std::string cookie = up->get_header_value("Set-Cookie");
    postJson(c, "/auth/v1/user/sign-in-email", { { "email", "log@example.com" }, { "password", password } });
    c.Post(
        "/auth/v1/user/refresh-session", { { "Cookie", cookie.substr(0, cookie.find(';')) } }, "", "application/json");
    postJson(c, "/auth/v1/user/request-password-reset", { { "email", "log@example.com" } });
    auto sso = c.Post("/auth/v1/oauth2/sign-in/zvr",
        httplib::Params {
            { "callbackURL", "http://127.0.0.1:5000/cb" }, { "email", "log@example.com" }, { "password", password } });
    ASSERT_TRUE(sso);
    const std::string ssoLocation = sso->get_header_value("Location");
    c.Get("/auth/v1/user/get_user", bearer(token));
    c.Get("/user/v1/get_user_settings?token=query-secret", bearer(token));

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    const std::string log = process.readAll().toStdString();

    for (const char* line : { "POST /auth/v1/user/sign-up-email 200 ", "POST /auth/v1/user/sign-in-email 200 ",
             "POST /auth/v1/user/refresh-session 200 ", "POST /auth/v1/user/request-password-reset 200 ",
             "POST /auth/v1/oauth2/sign-in/zvr 302 ", "GET /auth/v1/user/get_user 200 ",
             "GET /user/v1/get_user_settings 200 ", "Password reset requested" })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const std::string ssoToken = ssoLocation.substr(ssoLocation.find("token=") + 6, 64);
    for (const std::string& secret :
        { password, token, cookie.substr(cookie.find('=') + 1, 64), ssoToken, std::string("query-secret") })
        EXPECT_EQ(log.find(secret), std::string::npos) << "leaked: " << secret;
}

} // namespace
