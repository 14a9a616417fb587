// Drives the dictation endpoints and the update feed of the real talvo-service (fixed engine).
#include "service/service_database.h"
#include "service/tests/service_stores.h"
#include "service/tests/service_test_util.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

using namespace talvo::service::test;
using talvo::testing::ServiceProcess;

namespace {

// Reads a SQLite file directly, for the tests below that start their own service and have no
// TestStore. The result holds one vector per row with the columns as text. Failures throw, so an
// empty result means the query ran to its end and found nothing. Callers whose SQL has no
// placeholder pass an empty `param`, which is then not bound.
std::vector<std::vector<std::string>> queryRows(
    const std::string& file, const std::string& sql, const std::string& param)
{
    sqlite3* db = nullptr;
    // The message has to be fetched before the close, because it belongs to the connection. SQLite
    // normally hands out a handle even when opening fails, so it is closed here too; a null handle
    // means it could not be allocated, and closing null does nothing.
    auto fail = [&](const std::string& step) {
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("cannot " + step + " " + file + ": " + why);
    };
    // Read-only mode does not create a missing file, so a wrong path throws here instead of
    // passing as an empty database.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("open");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        fail("query");
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not depend
    // on the lifetime of `param`.
    if (sqlite3_bind_parameter_count(stmt) > 0)
        sqlite3_bind_text(stmt, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::vector<std::string>> out;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* t = sqlite3_column_text(stmt, i);
            // SQL NULL has no text pointer and becomes the marker "<null>", which keeps it apart
            // from an empty string. Numbers arrive as text too, so a rating of 4 is compared as
            // "4".
            row.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        out.push_back(row);
    }
    // Finalizing comes before the close on both paths, since sqlite3_close refuses a connection
    // that still has statements.
    sqlite3_finalize(stmt);
    // The loop also ends on an error such as a busy or damaged database. Checking for SQLITE_DONE
    // keeps a half-read result from being returned as if it were complete.
    if (rc != SQLITE_DONE)
        fail("read");
    sqlite3_close(db);
    return out;
}

// A FLAC file of silence, built frame by frame (constant subframes, so an hour is ~170 kB). With
// `declareLength` false the header leaves the sample count open, as a stream would.
std::string silentFlac(int rate, double seconds, bool declareLength)
{
    // Used as both the smallest and the largest block size in the header, and repeated as a code
    // in the frame headers below. Changing it means changing that code as well.
    constexpr uint32_t kBlock = 4096;
    // Rounded up to whole blocks: an hour at 16 kHz is 57,600,000 samples, or 14062.5 blocks, so
    // 14063 frames with 57,602,048 samples are written.
    const uint64_t frames = uint64_t(std::ceil(double(rate) * seconds / kBlock));
    const uint64_t total = declareLength ? frames * kBlock : 0;
    std::string out = "fLaC";
    out += { char(0x80), 0, 0, 34 }; // last metadata block: STREAMINFO, 34 bytes
    // The block size twice as 16-bit big-endian numbers (0x10 0x00), then six zero bytes for the
    // smallest and largest frame size, where zero means unknown. These 10 bytes, the 8 packed ones
    // and the 16 of the checksum make up the announced 34.
    out += { char(kBlock >> 8), char(kBlock & 0xff), char(kBlock >> 8), char(kBlock & 0xff), 0, 0, 0, 0, 0, 0 };
    // One 64-bit word: 20 bits of sample rate, 3 bits of channels minus one (0 is mono), 5 bits of
    // sample width minus one (15 is 16-bit) and 36 bits of total samples. A total of 0 means that
    // the length is not known.
    const uint64_t packed = uint64_t(rate) << 44 | uint64_t(0) << 41 | uint64_t(15) << 36 | total;
    // Highest byte first, as FLAC numbers are big-endian.
    for (int i = 7; i >= 0; --i)
        out.push_back(char((packed >> (8 * i)) & 0xff));
    out += std::string(16, '\0'); // no MD5
    // The checksum of a frame header: polynomial 0x07, starting at 0, highest bit first.
    auto crc8 = [](const std::string& b) {
        uint8_t crc = 0;
        for (unsigned char c : b) {
            crc ^= c;
            for (int k = 0; k < 8; ++k)
                crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return char(crc);
    };
    // The checksum that closes a frame: polynomial 0x8005, starting at 0. It covers the whole
    // frame so far, including the header's own CRC-8, so it has to be computed after that byte is
    // in place.
    auto crc16 = [](const std::string& b) {
        uint16_t crc = 0;
        for (unsigned char c : b) {
            crc ^= uint16_t(c << 8);
            for (int k = 0; k < 8; ++k)
                crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    };
    // Frame header codes for the two common rates. Code 0 tells the decoder to take the rate from
    // STREAMINFO, which keeps other values of `rate` valid.
    const char rateCode = rate == 16000 ? 0x5 : rate == 48000 ? 0xA : 0x0;
    for (uint64_t n = 0; n < frames; ++n) {
        // The sync code with fixed block size, then 0xC for 4096 samples beside the rate code,
        // then 0x08 for mono with 16-bit samples. These have to agree with STREAMINFO above.
        std::string frame { char(0xFF), char(0xF8), char(0xC0 | rateCode), char(0x08) };
        // Frame number, UTF-8 style.
        if (n < 0x80) {
            frame.push_back(char(n));
        } else if (n < 0x800) {
            // Two bytes carry 11 bits: frame 200 becomes 0xC3 0x88.
            frame += { char(0xC0 | (n >> 6)), char(0x80 | (n & 0x3f)) };
        } else {
            // Three bytes carry 16 bits: frame 14062, the last of an hour at 16 kHz, becomes 0xE3
            // 0x9B 0xAE. This form reaches frame 65535, about 4.6 hours at 16 kHz, which bounds
            // the length that can be asked for.
            frame += { char(0xE0 | (n >> 12)), char(0x80 | ((n >> 6) & 0x3f)), char(0x80 | (n & 0x3f)) };
        }
        frame.push_back(crc8(frame));
        // One byte for the subframe header and two for the 16-bit sample that stands for the whole
        // block. A frame of 4096 samples thus takes 11 to 13 bytes, depending on its frame number.
        frame += { 0, 0, 0 }; // CONSTANT subframe, value 0
        const uint16_t crc = crc16(frame);
        frame += { char(crc >> 8), char(crc & 0xff) };
        out += frame;
    }
    return out;
}

// Picks a number of kilobytes out of /proc/<pid>/status. `field` includes the colon, as in
// "VmRSS:", so that it matches one whole name. A line such as "VmRSS:   1234 kB" loses its name,
// is trimmed and split at the space, which leaves 1234.
long statusKb(qint64 pid, const char* field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the service's status");
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').first().toLong();
    }
    throw std::runtime_error(std::string("no ") + field);
}

// What the fixed engine answers whatever the audio holds. It mixes German and English words for
// punctuation, so that one transcription shows both what post-processing replaces and what stays
// as it is without it.
constexpr const char* kFixedText = "Hallo Welt Komma wie geht es dir Fragezeichen new paragraph fine period";

// One service per store, shared by the tests of the suite; the statics name the current store's.
class DictationTest : public ::testing::TestWithParam<StoreKind> {
protected:
    // A running service and two accounts on it. Building it starts the service first, because the
    // sign-ups need it. Tests on the same store share both accounts and the database, so what one
    // test stores is visible to the next.
    struct Suite {
        explicit Suite(StoreKind kind)
            : stored(kind,
                { "--engine", "fixed", "--fixed-text", kFixedText, "--latest-version", "9.8.7", "--training-quota-mb",
                    "1" })
        {
            auto client = clientFor(stored.service);
            token = signUp(*client, "dictation@example.com")["token"];
            otherToken = signUp(*client, "other@example.com")["token"];
        }
        StoredService stored;
        std::string token;
        std::string otherToken;
    };
    // googletest counts both stores as one suite, so this runs once, after the last test of
    // either. Clearing the map destroys the services, and the raw pointers into it are reset
    // because they would dangle.
    static void TearDownTestSuite()
    {
        s_suites.clear();
        s_service = nullptr;
        s_store = nullptr;
    }
    // Tests of the two stores take turns, so the statics are pointed at the right service before
    // each test. A service is started by the first test that needs it and then kept in `s_suites`.
    void SetUp() override
    {
        SKIP_WITHOUT_STORE(GetParam());
        auto& suite = s_suites[GetParam()];
        // The slot is still null when starting the service threw in an earlier test, so a later
        // test tries again instead of using a half-built suite.
        if (!suite)
            suite = std::make_unique<Suite>(GetParam());
        s_service = &suite->stored.service;
        s_store = &suite->stored.store;
        s_token = suite->token;
        s_otherToken = suite->otherToken;
        // A fresh client per test, so that no connection state carries over from the test before.
        m_client = clientFor(*s_service);
    }

    // Posts a form with the main account's token unless another is given. The default is evaluated
    // at each call, so it follows the `s_token` set for the current store.
    httplib::Result upload(
        const std::string& path, const httplib::MultipartFormDataItems& items, const std::string& token = s_token)
    {
        return m_client->Post(path.c_str(), bearer(token), items);
    }

    // Rows of a query on the service's database, as text. Throws when the database cannot be read, so
    // that "no rows" always means the service stored nothing.
    static std::vector<std::vector<std::string>> rows(const std::string& sql, const std::string& param)
    {
        // The parameter is passed on only when the SQL mentions ?1, so queries without a
        // placeholder can give an empty string.
        return s_store->rows(*s_service, sql,
            sql.find("?1") == std::string::npos ? std::vector<talvo::service::SqlValue>()
                                                : std::vector<talvo::service::SqlValue> { param });
    }

    // Owns the services. `s_service` and `s_store` below point into these objects and are valid
    // only as long as the map keeps them.
    static std::map<StoreKind, std::unique_ptr<Suite>> s_suites;
    static ServiceProcess* s_service;
    static TestStore* s_store;
    static std::string s_token;
    static std::string s_otherToken;
    std::unique_ptr<httplib::Client> m_client;
};

std::map<StoreKind, std::unique_ptr<DictationTest::Suite>> DictationTest::s_suites;
ServiceProcess* DictationTest::s_service = nullptr;
TestStore* DictationTest::s_store = nullptr;
std::string DictationTest::s_token;
std::string DictationTest::s_otherToken;

INSTANTIATE_TEST_SUITE_P(Stores, DictationTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres), storeName);

// The form part that carries a recording, always under the field name "file". The file name and
// type are what the client claims; tests set them apart from the bytes to see which of them the
// service goes by.
httplib::MultipartFormData audioPart(
    const std::string& bytes, const std::string& name = "recording.wav", const std::string& type = "audio/wav")
{
    return { "file", bytes, name, type };
}

TEST_P(DictationTest, EveryEndpointWantsAValidBearerToken)
{
    // No header, an empty token, an unknown token, then the valid token under the wrong scheme and
    // without a scheme. The last two show that knowing the token is not enough when the header has
    // the wrong form.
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
        // The category "bug" appears in this suite in refused requests alone; the feedback that is
        // accepted uses "featureRequest". That is why a query for "bug" must come back empty in
        // the shared database, whatever order the tests run in.
        answers.push_back(m_client->Post("/main/v1/submit_feedback", headers,
            R"({"category":"bug","rating":3,"feedback":null})", "application/json"));
        answers.push_back(m_client->Post(
            "/main/v1/transcribe", headers, httplib::MultipartFormDataItems { audioPart(makeWav(16000, 1, 0.2)) }));
        // The form is complete and the audio real, so the refusal can be put down to the missing
        // authorization and not to a bad field.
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

TEST_P(DictationTest, TrainingConsentIsKeptPerUser)
{
    auto first = m_client->Get("/user/v1/get_user_settings", bearer(s_token));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    // Compares the whole object, so an extra field would fail as well. It also relies on the main
    // account being untouched: no other test of the suite may switch this setting on.
    EXPECT_EQ(jsonOf(first), (Json { { "use_recordings_for_training", false } }));

    auto update = postJson(
        *m_client, "/user/v1/update_user_settings", { { "use_recordings_for_training", true } }, bearer(s_token));
    ASSERT_TRUE(update);
    ASSERT_EQ(update->status, 200) << update->body;
    EXPECT_EQ(jsonOf(update)["use_recordings_for_training"], true);

    auto after = m_client->Get("/user/v1/get_user_settings", bearer(s_token));
    EXPECT_EQ(jsonOf(after)["use_recordings_for_training"], true);
    // The second account must still have the default, which shows that the change was stored for
    // one user and not for the service.
    auto other = m_client->Get("/user/v1/get_user_settings", bearer(s_otherToken));
    EXPECT_EQ(jsonOf(other)["use_recordings_for_training"], false);

    // A value of the wrong type, a missing field, valid JSON that is no object, and text that is
    // no JSON.
    for (const std::string bad : { R"({"use_recordings_for_training":"yes"})", R"({})", "true", "not json" }) {
        SCOPED_TRACE(bad);
        auto r = m_client->Post("/user/v1/update_user_settings", bearer(s_token), bad, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_TRUE(jsonOf(r).contains("error"));
    }
    // The setting is still true, so none of the refused updates reset it to the default.
    EXPECT_EQ(
        jsonOf(m_client->Get("/user/v1/get_user_settings", bearer(s_token)))["use_recordings_for_training"], true);
}

TEST_P(DictationTest, FeedbackIsStoredAndEchoed)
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
        // A null text is echoed as an empty string but stored as NULL, as the query below shows.
        // Clients therefore always read a string here.
        EXPECT_EQ(f["feedback"], text.is_null() ? Json("") : text);
        EXPECT_TRUE(f["created_at"].is_string());

        // Looks the row up by the id from the answer, which also proves that the id handed out is
        // the one stored.
        const auto stored = rows("SELECT category, rating, feedback FROM feedback WHERE id = ?1", f["id"]);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0],
            (std::vector<std::string> { "featureRequest", "4", text.is_null() ? "<null>" : text.get<std::string>() }));
    }
}

TEST_P(DictationTest, FeedbackRefusesBadFields)
{
    // Each entry breaks one field and leaves the others valid: an unknown or missing category,
    // ratings just outside the range (0 and 6), a fraction, a number sent as text, a missing
    // rating, and a feedback text that is neither string nor null.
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

TEST_P(DictationTest, TranscribeAnswersTextAndModel)
{
    struct Case {
        const char* postprocessing; // nullptr: field left out
        const char* language;
        std::string expected;
    };
    // With post-processing, "Komma", "Fragezeichen", "new paragraph" and "period" turn into a
    // comma, a question mark, a blank line and a full stop, though no language is named. With
    // "false" or without the field the engine's text comes back unchanged, so the feature is off
    // by default.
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
        // Stereo at 44.1 kHz, so that the endpoint is also tried with audio that is not 16 kHz
        // mono.
        items.push_back(audioPart(makeWav(44100, 2, 0.5), "recording.wav"));
        auto r = upload("/main/v1/transcribe", items);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(jsonOf(r), (Json { { "generated_text", c.expected }, { "model", "fixed" } }));
    }
}

TEST_P(DictationTest, UploadsRefuseMissingUndecodableAndOversizedAudio)
{
    // One byte over 25 MiB, that is 26,214,401 bytes. The content is no audio either, so the
    // expected 413 instead of 400 shows that the size decides before the format does.
    const std::string tooLarge(25 * 1024 * 1024 + 1, 'x');
    struct Case {
        const char* what;
        httplib::MultipartFormDataItems items;
        int status;
    };
    // Valid text fields for the training endpoint. Without them its 400 could come from a missing
    // field and would say nothing about the audio.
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
            // A copy, because the same case is sent to both paths and only one of them gets the
            // training fields.
            auto items = c.items;
            if (path == "/main/v1/submit_for_training")
                items.insert(items.begin(), trainingFields.begin(), trainingFields.end());
            auto r = upload(path, items);
            // The service has to send a proper answer even to the oversized body; a dropped
            // connection would show up here as a failed result.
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

TEST_P(DictationTest, TrainingSubmissionIsStoredWithItsAudio)
{
    const std::string audio = makeWav(16000, 1, 0.3);
    struct Case {
        std::optional<std::string> edited;
        std::string fileName;
        std::string storedExtension;
    };
    // The stored name is built from the id and a lower-case extension, and "bin" stands in when
    // the client's name has none. The second name climbs two folders: taken literally from
    // data/training it would land in x beside the data folder, which is what the last check looks
    // for.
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
        // Opens the name found in the database rather than one built here, so the row and the file
        // are shown to belong together. The bytes must equal the upload exactly.
        QFile file(s_service->dataDir() + "/training/" + QString::fromStdString(stored[0][4]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), audio);
    }
    // Nothing was written outside the training folder.
    EXPECT_FALSE(QDir(s_service->dataDir() + "/../x").exists());
}

TEST_P(DictationTest, AudioBombsAreRefusedQuicklyWithLittleMemory)
{
    // An hour of silence is a few hundred kilobytes of FLAC and would decode to hundreds of megabytes.
    struct Case {
        const char* what;
        std::string bytes;
    };
    // With a declared length the header alone shows that the audio is too long. With the length
    // left open there is nothing to read it from, so the limit has to hold while decoding.
    const std::vector<Case> cases {
        { "length in the header", silentFlac(16000, 3600, true) },
        { "length left open", silentFlac(16000, 3600, false) },
    };
    for (const auto& c : cases) {
        for (const std::string path : { "/main/v1/transcribe", "/main/v1/submit_for_training" }) {
            SCOPED_TRACE(std::string(c.what) + " " + path);
            // Keeps the upload far below the 25 MiB limit, so that a 413 cannot come from the size
            // of the file.
            ASSERT_LT(c.bytes.size(), 1024u * 1024u);
            const long before = statusKb(s_service->pid(), "VmRSS:");
            {
                // Writing "5" to clear_refs resets the peak of resident memory, VmHWM, to the
                // present value. The block matters: QFile buffers the write, and closing the file
                // at the brace sends it to the kernel before the upload starts.
                QFile reset(QStringLiteral("/proc/%1/clear_refs").arg(s_service->pid()));
                ASSERT_TRUE(reset.open(QIODevice::WriteOnly));
                ASSERT_EQ(reset.write("5"), 1); // the peak starts again from here
            }
            const auto start = std::chrono::steady_clock::now();
            // The same full form goes to both paths, so the training endpoint has no missing field
            // to complain about.
            auto r = upload(path,
                { { "model", "fixed", "", "" }, { "generated_text", "x", "", "" },
                    { "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" },
                    audioPart(c.bytes, "recording.flac", "audio/flac") });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Read straight after the answer. The peak stays at its highest value, so memory that
            // was freed again before this point still counts.
            const long peak = statusKb(s_service->pid(), "VmHWM:");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 413) << r->body;
            EXPECT_EQ(jsonOf(r)["error"]["code"], "AUDIO_TOO_LONG");
            // The time is printed for the reader and not checked; the memory is what can fail the
            // test. Both values are in kB, hence the division for MiB.
            std::cout << c.what << " " << path << ": refused in " << seconds << " s, peak memory +"
                      << (peak - before) / 1024 << " MiB" << std::endl;
            // Decoding to the 900-second limit at most: 16-bit samples at 16 kHz are under 30 MiB.
            EXPECT_LT(peak - before, 100 * 1024) << "kB";
        }
    }
    // In this suite the text "x" is sent in refused submissions alone, so a row with it would mean
    // that one of them was stored.
    EXPECT_TRUE(rows("SELECT id FROM training_submissions WHERE generated_text = ?1", "x").empty());
}

// A training submission with valid text fields around the given file, so that the outcome depends
// on the audio or on the quota.
httplib::MultipartFormDataItems trainingForm(httplib::MultipartFormData file)
{
    return { { "model", "fixed", "", "" }, { "generated_text", "hallo", "", "" },
        { "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" }, std::move(file) };
}

// Builds an MP4 box: a big-endian 32-bit size that counts its own 8 header bytes, the type and the
// payload. `type` must have four characters. An "mvhd" of 100 bytes gets size 108, and the "moov"
// around it 116. An empty payload gives a box of size 8.
std::string box(const std::string& type, const std::string& payload)
{
    const uint32_t size = uint32_t(8 + payload.size());
    return std::string { char(size >> 24), char(size >> 16), char(size >> 8), char(size) } + type + payload;
}

// The recording made here has the box structure of an M4A file but filler instead of real AAC,
// which is enough because it is stored without being decoded. Its brand string is given with its
// length, as it contains zero bytes that would otherwise end it.
TEST_P(DictationTest, TrainingKeepsM4aRecordingsAndRefusesOtherFormats)
{
    // The client's AAC recordings: stored as they came, without decoding.
    const std::string m4a = box("ftyp", std::string("M4A \0\0\0\0M4A mp42isom", 20))
        + box("moov", box("mvhd", std::string(100, '\0'))) + box("mdat", std::string(4000, '\x21'));
    auto stored = upload("/main/v1/submit_for_training", trainingForm(audioPart(m4a, "recording.m4a", "audio/aac")));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200) << stored->body;
    const auto row
        = rows("SELECT file_name, mime_type FROM training_submissions WHERE id = ?1", jsonOf(stored)["training_id"]);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].substr(row[0][0].size() - 4), ".m4a");
    EXPECT_EQ(row[0][1], "audio/aac");
    QFile file(s_service->dataDir() + "/training/" + QString::fromStdString(row[0][0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), m4a);

    struct Case {
        const char* what;
        std::string path;
        std::string bytes;
    };
    // All are sent as "recording.m4a" with type audio/aac, so the service has to judge the bytes.
    // The AIFF literal is split because "\x40" would otherwise swallow the A that follows as
    // another hex digit. In the box chain case the eight letters of "trailing", read as a box
    // header, give a size far beyond the end of the file.
    const std::vector<Case> refused {
        { "M4A cannot be transcribed", "/main/v1/transcribe", m4a },
        { "Ogg", "/main/v1/submit_for_training", "OggS" + std::string(2000, '\0') },
        { "AIFF", "/main/v1/submit_for_training",
            std::string("FORM\0\0\0\x40"
                        "AIFFCOMM",
                16)
                + std::string(60, '\0') },
        { "MP4 box chain that does not fill the file", "/main/v1/submit_for_training", m4a + "trailing" },
        { "MP4 without a movie box", "/main/v1/submit_for_training",
            box("ftyp", std::string("M4A \0\0\0\0", 8)) + box("free", "") },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto r = upload(c.path, trainingForm(audioPart(c.bytes, "recording.m4a", "audio/aac")));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_EQ(jsonOf(r)["error"]["code"], "UNSUPPORTED_AUDIO_FORMAT");
    }
}

TEST_P(DictationTest, TrainingStorageIsLimitedPerUser)
{
    // The suite's service keeps 1 MiB of training audio per user.
    const std::string recording = makeWav(16000, 1, 19.0); // 608 kB
    // Uses the second account, which submits no other recordings, so its quota starts empty and
    // the main account's is left alone. One upload of 608,044 bytes fits into 1,048,576; two make
    // 1,216,088 and do not.
    auto first = upload("/main/v1/submit_for_training", trainingForm(audioPart(recording)), s_otherToken);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    auto second = upload("/main/v1/submit_for_training", trainingForm(audioPart(recording)), s_otherToken);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 403) << second->body;
    EXPECT_EQ(jsonOf(second)["error"]["code"], "TRAINING_QUOTA_EXCEEDED");
    const auto user = jsonOf(m_client->Get("/auth/v1/user/get_user", bearer(s_otherToken)))["user"]["id"];
    // Exactly the first upload is left. This count holds as long as no other test submits training
    // audio for the second account.
    EXPECT_EQ(rows("SELECT id FROM training_submissions WHERE user_id = ?1", user).size(), 1u);
    // Compares the folder with the table across all users of this service. A refused upload that
    // left its file behind, or a row without a file, would make the numbers differ.
    EXPECT_EQ(QDir(s_service->dataDir() + "/training").entryList(QDir::Files).size(),
        qsizetype(rows("SELECT id FROM training_submissions", "").size()));
}

TEST_P(DictationTest, TrainingTextFieldsHaveLimits)
{
    const std::string audio = makeWav(16000, 1, 0.2);
    // Lengths that must be refused, tried one field at a time while the others stay valid. The
    // timestamp of 65 letters is no date either, but it has to be reported as too long.
    const std::vector<std::pair<std::string, size_t>> fields { { "model", 201 }, { "generated_text", 100001 },
        { "user_edited_text", 100001 }, { "transcript_requested_at", 65 } };
    for (const auto& [name, length] : fields) {
        SCOPED_TRACE(name);
        httplib::MultipartFormDataItems items { { "model", "fixed", "", "" }, { "generated_text", "x", "", "" },
            { "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" }, audioPart(audio) };
        bool replaced = false;
        for (auto& item : items) {
            if (item.name == name) {
                item.content = std::string(length, 'a');
                replaced = true;
            }
        }
        // "user_edited_text" is optional and not part of the base form, so it is added instead of
        // replaced.
        if (!replaced)
            items.push_back({ name, std::string(length, 'a'), "", "" });
        auto r = upload("/main/v1/submit_for_training", items);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_EQ(jsonOf(r)["error"]["code"], "FIELD_TOO_LONG");
    }
}

TEST_P(DictationTest, UpdateFeedAnnouncesTheLatestVersion)
{
    // Sent without a token: the update feed is readable without an account.
    auto r = m_client->Get("/releases/appcast/appcast-windows-msix.xml");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Type").find("xml"), std::string::npos);
    // 9.8.7 is the --latest-version given to the suite's service. The enclosure address is
    // compared up to the colon, since the port differs from run to run.
    for (const char* part : { "<rss version=\"2.0\"", "<sparkle:version>9.8.7</sparkle:version>",
             "<enclosure url=\"http://127.0.0.1:", "sparkle:version=\"9.8.7\"", "<description>" })
        EXPECT_NE(r->body.find(part), std::string::npos) << part;
}

TEST_P(DictationTest, ConcurrentClientsAllGetAnswers)
{
    std::atomic<int> ok { 0 };
    std::atomic<int> failed { 0 };
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&] {
            // Each thread has a client of its own, so the requests reach the service over separate
            // connections at the same time.
            auto c = clientFor(*s_service);
            for (int n = 0; n < 25; ++n) {
                auto r = c->Get("/auth/v1/user/get_user", bearer(s_token));
                (r && r->status == 200 ? ok : failed)++;
            }
        });
    }
    // The counters are compared after every thread has ended, and the threads only count, so a
    // failure is reported once from the main thread.
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(ok.load(), 16 * 25);
}

TEST(ServiceLogTest, OneLinePerRequestAndNoSecrets)
{
    QTemporaryDir dir;
    QProcess process;
    // Standard output and error go into one buffer, so the checks below cover whatever the service
    // prints on either.
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString portFile = dir.filePath("port");
    // Port 0 lets the system choose a free port, which the service then writes to the port file.
    process.start(ServiceProcess::executablePath(),
        { "--engine", "fixed", "--port", "0", "--port-file", portFile, "--data-dir", dir.filePath("data") });
    ASSERT_TRUE(process.waitForStarted(10000));
    // Up to 400 waits of 25 ms, about 10 seconds. Waiting for output instead of sleeping also
    // empties the pipe while the service starts.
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
    // Sends back just the name=value part of the cookie; what follows the first semicolon are
    // attributes meant for the browser.
    c.Post(
        "/auth/v1/user/refresh-session", { { "Cookie", cookie.substr(0, cookie.find(';')) } }, "", "application/json");
    postJson(c, "/auth/v1/user/request-password-reset", { { "email", "log@example.com" } });
    auto page = c.Get("/auth/v1/oauth2/sign-in/zvr?callbackURL=http%3A%2F%2F127.0.0.1%3A5000%2Fcb");
    ASSERT_TRUE(page);
    const std::string formCookie = page->get_header_value("Set-Cookie");
    // The sign-in form repeats the first 64 characters of its cookie's value as `form_token`.
    // Cookie and field are sent together below, as a browser would do it.
    const std::string formToken = formCookie.substr(formCookie.find('=') + 1, 64);
    auto sso = c.Post("/auth/v1/oauth2/sign-in/zvr", { { "Cookie", formCookie.substr(0, formCookie.find(';')) } },
        httplib::detail::params_to_query_str({ { "callbackURL", "http://127.0.0.1:5000/cb" },
            { "email", "log@example.com" }, { "password", password }, { "form_token", formToken } }),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(sso);
    const std::string ssoLocation = sso->get_header_value("Location");
    c.Get("/auth/v1/user/get_user", bearer(token));
    // The query string carries a secret on purpose. The log has to show this request by its path
    // alone, without what follows the question mark.
    c.Get("/user/v1/get_user_settings?token=query-secret", bearer(token));
    // A path cannot forge log lines or send terminal controls.
    c.Get("/x%0AGET%20/forged%20200%0D%1B[31m");
    c.Post("/main/v1/transcribe", bearer(token),
        httplib::MultipartFormDataItems { { "language", "xx\nforged language", "", "" },
            { "file", makeWav(16000, 1, 0.2), "recording.wav", "audio/wav" } });

    // The service is ended before the log is read, so that lines still on their way are included.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    const std::string log = process.readAll().toStdString();

    // Each request line ends with a space after the status, so the status has to match in full and
    // something must follow it.
    for (const char* line : { "POST /auth/v1/user/sign-up-email 200 ", "POST /auth/v1/user/sign-in-email 200 ",
             "POST /auth/v1/user/refresh-session 200 ", "POST /auth/v1/user/request-password-reset 200 ",
             "POST /auth/v1/oauth2/sign-in/zvr 302 ", "GET /auth/v1/user/get_user 200 ",
             "GET /user/v1/get_user_settings 200 ", "Password reset requested" })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The redirect after the sign-in carries a token of its own in its address, and this one must
    // not reach the log either.
    const std::string ssoToken = ssoLocation.substr(ssoLocation.find("token=") + 6, 64);
    for (const std::string& secret :
        { password, token, cookie.substr(cookie.find('=') + 1, 64), ssoToken, std::string("query-secret") })
        EXPECT_EQ(log.find(secret), std::string::npos) << "leaked: " << secret;
    // The decoded path appears in one line, with newline, carriage return and escape written as
    // \x0a, \x0d and \x1b. The two checks after it make sure that the raw characters are not there
    // as well.
    EXPECT_NE(log.find("GET /x\\x0aGET /forged 200\\x0d\\x1b[31m 404 "), std::string::npos) << log;
    EXPECT_EQ(log.find("\nGET /forged"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// A talvo-service started by the test itself (signals, resource limits).
class OwnService {
public:
    // Adds the fixed engine, a free port and, unless the caller named one, a data folder inside
    // the temporary folder. A launcher such as prlimit or sh is started with the service's command
    // line at its end. It must replace itself with the service, because signals go to the process
    // id that QProcess knows.
    explicit OwnService(QStringList args, const QString& launcher = {}, const QStringList& launcherArgs = {})
    {
        args += { "--engine", "fixed", "--port", "0", "--port-file", portFile() };
        if (!args.contains("--data-dir"))
            args += { "--data-dir", dataDir() };
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        if (launcher.isEmpty())
            process.start(ServiceProcess::executablePath(), args);
        else
            process.start(launcher, launcherArgs + QStringList { ServiceProcess::executablePath() } + args);
        if (!process.waitForStarted(10000))
            throw std::runtime_error("talvo-service did not start");
    }
    // Ends a service that is still running, for instance when an assertion left the test early, so
    // that it does not outlive the test.
    ~OwnService()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QString portFile() const { return dir.filePath("port"); }
    QString dataDir() const { return dir.filePath("data"); }
    // Waits for the port file without pausing, to act in the moment it appears.
    int waitForPort()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A busy loop on purpose: a pause would lose the moment that the shutdown test wants to
        // hit.
        while (!QFile::exists(portFile())) {
            if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning)
                throw std::runtime_error("talvo-service did not come up");
        }
        QFile f(portFile());
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the port file");
        return f.readAll().trimmed().toInt();
    }
    // Needs a running process, as processId() is 0 otherwise and kill would then signal the test's
    // own process group.
    void terminate() { ::kill(pid_t(process.processId()), SIGTERM); }
    // True when the process ended by itself with code 0 within `seconds`.
    bool endsCleanlyWithin(int seconds)
    {
        // A process ended by the signal itself counts as a crash exit and gives false, so true
        // means that the service handled SIGTERM and returned 0. Call it while the process is
        // still running, since waitForFinished returns false for one already known to have ended.
        return process.waitForFinished(seconds * 1000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    // Declared before `process` and so destroyed after it: the folder is removed once the service
    // is gone.
    QTemporaryDir dir;
    QProcess process;
};

TEST(ServiceShutdownTest, TermRightAfterStartIsHonoured)
{
    // Before the port is announced (a signal before main() runs ends the process the default way),
    // and in the moment it is.
    OwnService early({});
    early.terminate();
    // Any kind of ending is accepted here, because the signal may arrive before the service has
    // installed its handler.
    EXPECT_TRUE(early.process.waitForFinished(10000));
    // Repeated because the moment between writing the port file and being ready for the signal is
    // short and may be missed in a single try.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        OwnService service({});
        service.waitForPort();
        service.terminate();
        EXPECT_TRUE(service.endsCleanlyWithin(10));
    }
}

TEST(ServiceShutdownTest, RequestsInProgressGetADeadline)
{
    struct Case {
        const char* latencyMs;
        const char* timeoutS;
        bool answered;
    };
    // In the first case the answer needs 1.5 seconds and the service may take 20, so the request
    // finishes. In the second it would need 60 seconds and gets one, so the service has to give it
    // up.
    for (const auto& c : { Case { "1500", "20", true }, Case { "60000", "1", false } }) {
        SCOPED_TRACE(c.latencyMs);
        OwnService service({ "--latency-ms", c.latencyMs, "--shutdown-timeout", c.timeoutS });
        httplib::Client client("127.0.0.1", service.waitForPort());
        // Longer than the 60 seconds of latency, so the client does not give up first and a
        // missing answer is the service's doing.
        client.set_read_timeout(90);
        const std::string token = jsonOf(postJson(client, "/auth/v1/user/sign-up-email",
            { { "name", "S" }, { "email", "stop@example.com" }, { "password", "long enough" } }))["token"];
        // -1 until the request has ended, then the status, or 0 when there was no answer.
        std::atomic<int> status { -1 };
        std::thread request([&] {
            auto r = client.Post("/main/v1/transcribe", bearer(token),
                httplib::MultipartFormDataItems { { "file", makeWav(16000, 1, 0.2), "recording.wav", "audio/wav" } });
            status = r ? r->status : 0;
        });
        // Gives the request time to reach the service before the signal. It has to stay well below
        // the 1500 ms of the first case, or the request would be over before the shutdown begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = std::chrono::steady_clock::now();
        service.terminate();
        // 30 seconds is less than the latency of 60, so the second case passes only if the
        // deadline cuts the request off. EXPECT is used rather than ASSERT because leaving here
        // would destroy a thread that has not been joined, which ends the whole test program.
        EXPECT_TRUE(service.endsCleanlyWithin(30));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        request.join();
        if (c.answered) {
            EXPECT_EQ(status.load(), 200);
        } else {
            EXPECT_NE(status.load(), 200);
            EXPECT_LT(seconds, 30.0);
        }
    }
}

TEST(ServiceStorageTest, AFailedWriteIsReportedAndLeavesNothing)
{
    // A file size limit of 400 kB: the database fits, a 1 MB recording does not.
    OwnService service({}, "prlimit", { "--fsize=400000", "--" });
    httplib::Client client("127.0.0.1", service.waitForPort());
    const std::string token = jsonOf(postJson(client, "/auth/v1/user/sign-up-email",
        { { "name", "W" }, { "email", "write@example.com" }, { "password", "long enough" } }))["token"];
    ASSERT_FALSE(token.empty());
    auto submit = [&](const std::string& audio) {
        return client.Post("/main/v1/submit_for_training", bearer(token),
            httplib::MultipartFormDataItems { { "model", "fixed", "", "" }, { "generated_text", "x", "", "" },
                { "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" },
                { "file", audio, "recording.wav", "audio/wav" } });
    };
    // 32 seconds of 16-bit mono at 16 kHz are about 1,024,000 bytes. Going over the file size
    // limit raises SIGXFSZ, which ends a process by default, so getting an answer at all shows
    // that the service survives it.
    auto big = submit(makeWav(16000, 1, 32.0));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 507) << big->body;
    EXPECT_EQ(jsonOf(big)["error"]["code"], "STORAGE_FAILED");
    // Read with queryRows while the service is running, as this test has no store object.
    const std::string db = service.dataDir().toStdString() + "/talvo-service.db";
    EXPECT_TRUE(queryRows(db, "SELECT id FROM training_submissions", "").empty());
    EXPECT_TRUE(QDir(service.dataDir() + "/training").entryList(QDir::Files).isEmpty());

    // The service goes on working.
    auto small = submit(makeWav(16000, 1, 0.2));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 200) << small->body;
    EXPECT_EQ(queryRows(db, "SELECT id FROM training_submissions", "").size(), 1u);
}

// Accounts and recordings are readable by the service's own user only, even under umask 000 and when an
// older version left the database readable to everyone.
TEST(ServiceStorageTest, DataIsReadableByItsOwnUserOnly)
{
    for (const bool leftReadable : { false, true }) {
        SCOPED_TRACE(leftReadable ? "database left readable" : "fresh");
        QTemporaryDir root;
        const QString data = root.filePath("data");
        // An existing empty file stands for the old database; SQLite treats it as a new one. The
        // mode is set with chmod so that it does not depend on the umask of the test run.
        if (leftReadable) {
            ASSERT_TRUE(QDir().mkpath(data));
            QFile old(data + "/talvo-service.db");
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.close();
            ASSERT_EQ(::chmod(old.fileName().toLocal8Bit().constData(), 0644), 0);
        }
        // The last "sh" becomes $0, so "$@" starts with the service's path. exec keeps the process
        // id, and with umask 000 nothing is masked away, so the modes checked below have to come
        // from the service itself.
        OwnService service({ "--data-dir", data }, "sh", { "-c", "umask 000; exec \"$@\"", "sh" });
        httplib::Client client("127.0.0.1", service.waitForPort());
        const std::string token = jsonOf(postJson(client, "/auth/v1/user/sign-up-email",
            { { "name", "M" }, { "email", "mode@example.com" }, { "password", "long enough" } }))["token"];
        // A stored recording is needed so that the training folder and a file in it exist when the
        // modes are checked.
        auto stored = client.Post("/main/v1/submit_for_training", bearer(token),
            httplib::MultipartFormDataItems { { "model", "fixed", "", "" }, { "generated_text", "x", "", "" },
                { "transcript_requested_at", "2026-03-01T10:00:00.000", "", "" },
                { "file", makeWav(16000, 1, 0.2), "recording.wav", "audio/wav" } });
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->status, 200) << stored->body;

        // Gives the permission bits including the set-id and sticky ones, or -1 when the path does
        // not exist, which then fails the comparison instead of passing unnoticed.
        auto mode = [](const QString& path) {
            struct stat st { };
            return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
        };
        const QStringList recordings = QDir(data + "/training").entryList(QDir::Files);
        // Has to be an ASSERT, because the list below takes the first entry.
        ASSERT_EQ(recordings.size(), 1);
        // the -wal and -shm files exist while the service runs
        for (const auto& [path, expected] :
            std::vector<std::pair<QString, int>> { { data, 0700 }, { data + "/talvo-service.db", 0600 },
                { data + "/talvo-service.db-wal", 0600 }, { data + "/talvo-service.db-shm", 0600 },
                { data + "/training", 0700 }, { data + "/training/" + recordings[0], 0600 } }) {
            // a folder that existed before keeps its mode; everything in it is private
            if (leftReadable && path == data)
                continue;
            EXPECT_EQ(mode(path), expected) << path.toStdString();
        }
    }
}

} // namespace
