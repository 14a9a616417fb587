// The service's pieces without the network: spoken commands, callback addresses, options, audio decoding.
#include "service/audio_decoder.h"
#include "service/post_processor.h"
#include "service/request_guards.h"
#include "service/service_database.h"
#include "service/service_options.h"
#include "service/tests/service_test_util.h"
#include "service/sign_on_page.h"
#include "service/speech_segmenter.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

using namespace talvo::service;

namespace {

TEST(PostProcessorTest, SpokenCommandsBecomeCharacters)
{
    const std::vector<std::pair<std::string, std::string>> cases {
        { "hallo welt", "hallo welt" },
        { "hallo Komma wie geht es dir Fragezeichen", "hallo, wie geht es dir?" },
        { "erste Zeile neue Zeile zweite Zeile", "erste Zeile\nzweite Zeile" },
        { "ende Punkt neuer Absatz neuer Anfang", "ende.\n\nneuer Anfang" },
        { "hello comma world period", "hello, world." },
        { "first new line second new paragraph third", "first\nsecond\n\nthird" },
        { "really question mark yes exclamation mark", "really? yes!" },
        { "note colon buy milk", "note: buy milk" },
        { "Achtung Ausrufezeichen Liste Doppelpunkt eins", "Achtung! Liste: eins" },
        { "NEW LINE at start", "\nat start" },
        { "a new idea", "a new idea" },
        { "the question is", "the question is" },
        { "trailing new", "trailing new" },
        { "  spaces   between   words ", "spaces between words" },
        { "already Punkt. there", "already. there" },
        { "", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(postProcessTranscript(in), out) << "input: " << in;
}

TEST(SignOnPageTest, OnlyLoopbackCallbacksAreAccepted)
{
    for (const char* ok : { "http://127.0.0.1:5000/callback", "http://localhost:65535/callback",
             "HTTP://LOCALHOST:80/cb?x=1", "http://127.0.0.1:1" })
        EXPECT_TRUE(isLoopbackCallback(ok)) << ok;
    for (const char* bad :
        { "", "http://127.0.0.1/callback", "http://127.0.0.1:0/callback", "http://127.0.0.1:65536/callback",
            "http://127.0.0.1:80x/cb", "https://127.0.0.1:5000/cb", "http://127.0.0.2:5000/cb",
            "http://example.com:5000/cb", "http://localhost.example.com:5000/cb", "http://user@127.0.0.1:5000/cb",
            "http://127.0.0.1:5000@evil.example/cb", "http://127.0.0.1:5000/cb\r\nSet-Cookie: x=1",
            "http://127.0.0.1:5000/a b", "//127.0.0.1:5000/cb", "javascript:alert(1)" })
        EXPECT_FALSE(isLoopbackCallback(bad)) << bad;
}

TEST(SignOnPageTest, ResultParametersAreAddedToTheCallback)
{
    EXPECT_EQ(withQuery("http://127.0.0.1:5000/callback", { { "token", "a b&c" } }),
        "http://127.0.0.1:5000/callback?token=a%20b%26c");
    EXPECT_EQ(withQuery("http://127.0.0.1:5000/cb?state=1#frag", { { "a", "1" }, { "b", "2" } }),
        "http://127.0.0.1:5000/cb?state=1&a=1&b=2");
    const std::string page = signOnPageHtml(
        "/auth/v1/oauth2/sign-in/zvr", "http://127.0.0.1:5000/cb?a=\"><script>", "token", "<b>", "a\"@b.c");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;"), std::string::npos);
    EXPECT_NE(page.find("value=\"a&quot;@b.c\""), std::string::npos);
}

TEST(ServiceOptionsTest, ParsesAndRefuses)
{
    const auto defaults = parseServiceOptions({});
    EXPECT_TRUE(defaults.error.empty());
    EXPECT_EQ(defaults.options.host, "127.0.0.1");
    EXPECT_EQ(defaults.options.port, 8787);
    EXPECT_EQ(defaults.options.sessionTtl, std::chrono::seconds(86400));
    EXPECT_EQ(defaults.options.engine, EngineKind::Pocketsphinx);

    const auto set
        = parseServiceOptions({ "--host", "0.0.0.0", "--port=9000", "--session-ttl", "1", "--engine", "fixed",
            "--fixed-text", "Hallo Welt", "--latency-ms", "250", "--latest-version", "2.0.0", "--data-dir", "/tmp/x" });
    ASSERT_TRUE(set.error.empty()) << set.error;
    EXPECT_EQ(set.options.host, "0.0.0.0");
    EXPECT_EQ(set.options.port, 9000);
    EXPECT_EQ(set.options.sessionTtl, std::chrono::seconds(1));
    EXPECT_EQ(set.options.engine, EngineKind::Fixed);
    EXPECT_EQ(set.options.fixedText, "Hallo Welt");
    EXPECT_EQ(set.options.latency, std::chrono::milliseconds(250));
    EXPECT_EQ(set.options.latestVersion, "2.0.0");
    EXPECT_EQ(set.options.dataDir, "/tmp/x");

    const auto limits = parseServiceOptions({ "--allow-host", "talvo.lan", "--allow-host=other.lan",
        "--max-audio-seconds", "60", "--max-upload-mb", "5", "--training-quota-mb", "0", "--sign-in-attempts", "3",
        "--sign-in-window", "60", "--session-max-age", "3600", "--refresh-grace", "0", "--hash-threads", "2",
        "--shutdown-timeout", "3", "--cleanup-interval", "30" });
    ASSERT_TRUE(limits.error.empty()) << limits.error;
    EXPECT_EQ(limits.options.allowedHosts, (std::vector<std::string> { "talvo.lan", "other.lan" }));
    EXPECT_EQ(limits.options.maxAudioSeconds, 60.0);
    EXPECT_EQ(limits.options.maxUploadBytes, 5u * 1024 * 1024);
    EXPECT_EQ(limits.options.trainingQuotaBytes, 0u);
    EXPECT_EQ(limits.options.signInAttempts, 3);
    EXPECT_EQ(limits.options.signInWindow, std::chrono::seconds(60));
    EXPECT_EQ(limits.options.sessionMaxAge, std::chrono::seconds(3600));
    EXPECT_EQ(limits.options.refreshGrace, std::chrono::seconds(0));
    EXPECT_EQ(limits.options.hashThreads, 2);
    EXPECT_EQ(limits.options.shutdownTimeout, std::chrono::seconds(3));
    EXPECT_EQ(limits.options.cleanupInterval, std::chrono::seconds(30));

    for (const std::vector<std::string>& bad : { std::vector<std::string> { "--port", "70000" }, { "--port", "x" },
             { "--session-ttl", "0" }, { "--engine", "whisper" }, { "--latency-ms", "-1" }, { "--bogus", "1" },
             { "--port" }, { "--max-audio-seconds", "0" }, { "--max-upload-mb", "0" }, { "--sign-in-attempts", "0" },
             { "--session-max-age", "0" }, { "--allow-host", "" }, { "--hash-threads", "0" }, { "--engine", "http" },
             { "--engine-url", "http://127.0.0.1:9/v1/audio/transcriptions" },
             { "--engine", "http", "--engine-url", "ftp://engine/v1" },
             { "--engine", "http", "--engine-url", "http:///v1" }, { "--engine-concurrency", "0" },
             { "--engine-timeout", "0" }, { "--engine-queue", "-1" }, { "--trust-proxy", "proxy.lan" } })
        EXPECT_FALSE(parseServiceOptions(bad).error.empty()) << bad[0];

    const auto http
        = parseServiceOptions({ "--engine", "http", "--engine-url", "https://asr.example.com/v1/audio/transcriptions",
            "--engine-model", "large-v3", "--engine-key-file", "/k", "--engine-timeout", "30", "--engine-concurrency",
            "2", "--engine-queue", "0", "--trust-proxy", "127.0.0.1", "--trust-proxy", "::ffff:10.0.0.1" });
    ASSERT_TRUE(http.error.empty()) << http.error;
    EXPECT_EQ(http.options.engine, EngineKind::Http);
    EXPECT_EQ(http.options.engineUrl, "https://asr.example.com/v1/audio/transcriptions");
    EXPECT_EQ(http.options.engineModel, "large-v3");
    EXPECT_EQ(http.options.engineKeyFile, std::filesystem::path("/k"));
    EXPECT_EQ(http.options.engineTimeout, std::chrono::seconds(30));
    EXPECT_EQ(http.options.engineConcurrency, 2);
    EXPECT_EQ(http.options.engineQueue, 0);
    EXPECT_EQ(http.options.trustedProxies, (std::vector<std::string> { "127.0.0.1", "10.0.0.1" }));
    EXPECT_NE(serviceUsage().find("--engine http"), std::string::npos);
}

TEST(ServiceOptionsTest, DatabaseUrlsAndTheirPasswords)
{
    EXPECT_TRUE(parseServiceOptions({}).options.database.empty()); // SQLite in the data folder
    for (const std::string url :
        { "sqlite:/var/lib/talvo/db", "postgresql://talvo@db.lan/talvo", "postgres:///talvo?host=/run/postgresql" }) {
        const auto parsed = parseServiceOptions({ "--database", url, "--database-connections", "3" });
        ASSERT_TRUE(parsed.error.empty()) << parsed.error;
        EXPECT_EQ(parsed.options.database, url);
        EXPECT_EQ(parsed.options.databaseConnections, 3);
    }
    // A refused URL is not repeated: it may hold a password.
    for (const std::string bad : { "mysql://u:secret@h/db", "sqlite:", "secret" }) {
        const auto parsed = parseServiceOptions({ "--database", bad });
        EXPECT_FALSE(parsed.error.empty()) << bad;
        EXPECT_EQ(parsed.error.find("secret"), std::string::npos) << parsed.error;
    }
    EXPECT_FALSE(parseServiceOptions({ "--database-connections", "0" }).error.empty());

    const std::vector<std::pair<std::string, std::string>> masked {
        { "postgresql://talvo:s3cret@db.lan:5432/talvo", "postgresql://talvo:***@db.lan:5432/talvo" },
        { "postgresql://talvo:p@ss@db.lan/talvo", "postgresql://talvo:***@db.lan/talvo" },
        { "postgresql://talvo@db.lan/talvo?password=s3cret&sslmode=require",
            "postgresql://talvo@db.lan/talvo?password=***&sslmode=require" },
        { "postgresql://db.lan/talvo?user=talvo", "postgresql://db.lan/talvo?user=talvo" },
        { "sqlite:/var/lib/talvo/talvo-service.db", "sqlite:/var/lib/talvo/talvo-service.db" },
    };
    for (const auto& [url, expected] : masked)
        EXPECT_EQ(maskedDatabaseUrl(url), expected);
}

// A database file from before schema versions: it gains the new columns and tables, and keeps its rows.
TEST(ServiceDatabaseTest, AnUnversionedFileIsUpgradedAndKeepsItsSessions)
{
    QTemporaryDir dir;
    const std::string url = "sqlite:" + dir.filePath("talvo-service.db").toStdString();
    {
        auto old = openStoreBackend(url);
        old->run("CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
                 "password_hash TEXT NOT NULL, email_verified INTEGER NOT NULL DEFAULT 0, role TEXT NOT NULL DEFAULT "
                 "'user', created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, use_recordings_for_training "
                 "INTEGER NOT NULL DEFAULT 0)");
        old->run("CREATE TABLE sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, token_digest TEXT NOT NULL "
                 "UNIQUE, cookie_digest TEXT NOT NULL UNIQUE, expires_at INTEGER NOT NULL, refreshable_until "
                 "INTEGER NOT NULL)");
        old->run("INSERT INTO users (id, email, name, password_hash, created_at, updated_at) "
                 "VALUES ('u1', 'old@example.com', 'Old', 'hash', 1, 1)");
        old->run("INSERT INTO sessions VALUES ('s1', 'u1', 'token-digest', 'cookie-digest', 5000, 9000)");
    }
    for (int open = 0; open < 2; ++open) {
        ServiceDatabase db(openStoreBackend(url));
        const auto session = db.sessionByToken("token-digest", 4000);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->absoluteExpiresAt, 9000); // ends with its renewal window
        EXPECT_EQ(db.userByEmail("old@example.com")->name, "Old");
        db.recordSignInFailure("old@example.com", "192.0.2.1", 100);
        EXPECT_EQ(db.signInFailures("account", "old@example.com", 0, 5).size(), size_t(open + 1));
        EXPECT_EQ(db.backend().run("PRAGMA user_version").rows.at(0).at(0), "2");
    }
}

TEST(RequestGuardsTest, ClientAddressTrustsOnlyTheNamedProxies)
{
    const std::vector<std::string> proxies { "127.0.0.1", "10.0.0.2" };
    struct Case {
        const char* what;
        std::string peer;
        std::vector<std::string> forwarded;
        std::string expected;
    };
    for (const auto& c : {
             Case { "untrusted peer: header ignored", "192.0.2.7", { "203.0.113.9" }, "192.0.2.7" },
             Case { "trusted peer without header", "127.0.0.1", {}, "127.0.0.1" },
             Case { "trusted peer names the client", "127.0.0.1", { "203.0.113.9" }, "203.0.113.9" },
             Case { "a forged left entry is passed over", "127.0.0.1", { "198.51.100.1, 203.0.113.9" }, "203.0.113.9" },
             Case { "chained trusted proxies are skipped", "127.0.0.1", { "203.0.113.9", "10.0.0.2" }, "203.0.113.9" },
             Case { "garbage ends the walk at the peer", "127.0.0.1", { "203.0.113.9, not-an-address" }, "127.0.0.1" },
             Case { "IPv6 and mapped forms are canonical", "::ffff:127.0.0.1", { " [2001:DB8::1] " }, "2001:db8::1" },
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(clientAddress(c.peer, c.forwarded, proxies), c.expected);
    }
}

TEST(AudioDecoderTest, ConvertsToSixteenKilohertzMono)
{
    const auto from8k = decodeToSpeechFormat(test::makeWav(8000, 2, 1.0), 60);
    EXPECT_EQ(from8k.sourceRate, 8000);
    EXPECT_EQ(from8k.sourceChannels, 2);
    EXPECT_NEAR(double(from8k.samples.size()), 16000.0, 50.0);
    const auto same = decodeToSpeechFormat(test::makeWav(16000, 1, 0.5), 60);
    EXPECT_EQ(same.samples.size(), 8000u);

    std::string truncated = test::makeWav(16000, 1, 0.5).substr(0, 30);
    const std::string aiff = std::string("FORM\0\0\0\x40"
                                         "AIFFCOMM",
                                 16)
        + std::string(60, '\0');
    using Kind = AudioDecodeError::Kind;
    const std::vector<std::tuple<const char*, std::string, double, Kind>> bad {
        { "empty", std::string(), 60, Kind::Damaged },
        { "text", std::string("plain text, not audio"), 60, Kind::Unsupported },
        { "truncated header", truncated, 60, Kind::Damaged },
        { "AIFF is not read", aiff, 60, Kind::Unsupported },
        { "Ogg is not read", "OggS" + std::string(100, '\0'), 60, Kind::Unsupported },
        { "longer than the limit", test::makeWav(16000, 1, 3.0), 2, Kind::TooLong },
        { "8 kHz stereo longer than the limit", test::makeWav(8000, 2, 3.0), 2.5, Kind::TooLong },
    };
    for (const auto& [what, bytes, limit, kind] : bad) {
        SCOPED_TRACE(what);
        try {
            decodeToSpeechFormat(bytes, limit);
            ADD_FAILURE() << "decoded";
        } catch (const AudioDecodeError& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
        }
    }
}

TEST(AudioDecoderTest, RecognisesTheUploadedContainers)
{
    auto box = [](const std::string& type, const std::string& payload) {
        const uint32_t size = uint32_t(8 + payload.size());
        std::string b { char(size >> 24), char(size >> 16), char(size >> 8), char(size) };
        return b + type + payload;
    };
    const std::string ftyp = box("ftyp", std::string("M4A \0\0\0\0M4A isom", 16));
    const std::string m4a = ftyp + box("moov", std::string(24, '\0')) + box("mdat", "aac frames");
    std::string badSize = m4a;
    badSize[3] = char(0x7f);
    const std::vector<std::pair<std::string, AudioFormat>> cases {
        { test::makeWav(16000, 1, 0.1), AudioFormat::Wav },
        { "fLaC" + std::string(60, '\0'), AudioFormat::Flac },
        { m4a, AudioFormat::M4a },
        { ftyp + box("mdat", "no movie box"), AudioFormat::Unknown },
        { badSize, AudioFormat::Unknown },
        { m4a + "xyz", AudioFormat::Unknown },
        { "OggS" + std::string(60, '\0'), AudioFormat::Unknown },
        { "", AudioFormat::Unknown },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(detectAudioFormat(cases[i].first), cases[i].second) << "case " << i;
}

TEST(RequestGuardsTest, HostNamesContentTypesAndLogText)
{
    const std::vector<std::string> names { "0.0.0.0", "talvo.lan" };
    for (const char* ok : { "localhost", "LOCALHOST:8787", "127.0.0.1:8787", "[::1]:8787", "[::1]", "192.168.1.20:80",
             "talvo.lan:8787", "Talvo.LAN.", "localhost." })
        EXPECT_TRUE(isAllowedHost(ok, names)) << ok;
    for (const char* bad : { "", "evil.example", "evil.example:8787", "127.0.0.1.nip.io", "localhost.evil.example",
             "talvo.lan.evil.example", "127.1:8787", "0x7f000001", "localhost:", "localhost:80:80", "[::1", "[::1]x",
             "localhost:http", "evil.example@localhost" })
        EXPECT_FALSE(isAllowedHost(bad, names)) << bad;

    for (const char* json : { "application/json", "application/json; charset=utf-8", "Application/JSON" })
        EXPECT_TRUE(isJsonMediaType(json)) << json;
    for (const char* other : { "", "text/plain", "application/x-www-form-urlencoded", "multipart/form-data",
             "application/jsonx", "text/plain; application/json" })
        EXPECT_FALSE(isJsonMediaType(other)) << other;

    EXPECT_EQ(escapeForLog("/path\nGET /forged 200\r\x1b[31m\\\xc3\xa4"),
        "/path\\x0aGET /forged 200\\x0d\\x1b[31m\\x5c\\xc3\\xa4");
}

// Audio of (milliseconds, level) pieces: noise of that peak amplitude, the same on every run. A
// negative level is talk: syllables of 180 ms at that level with 90 ms dips 20 dB below.
std::vector<int16_t> pieces(const std::vector<std::pair<int, int>>& parts)
{
    std::mt19937 random(7);
    std::vector<int16_t> out;
    for (const auto& [ms, level] : parts) {
        for (int i = 0; i < ms * 16; ++i) {
            const int amplitude = level >= 0 ? level : (i % (270 * 16) < 180 * 16 ? -level : -level / 10);
            out.push_back(int16_t(std::uniform_int_distribution<int>(-amplitude, amplitude)(random)));
        }
    }
    return out;
}

struct Segmented {
    std::vector<size_t> sizes; // of the parts fed back, then of the rest
    std::vector<int16_t> joined;
};

Segmented segment(const std::vector<int16_t>& audio, SpeechSegmenter::Options options = {})
{
    SpeechSegmenter segmenter(options);
    Segmented s;
    auto take = [&](const std::vector<int16_t>& part) {
        s.sizes.push_back(part.size());
        s.joined.insert(s.joined.end(), part.begin(), part.end());
    };
    // In uneven pieces, as the network delivers them.
    for (size_t at = 0; at < audio.size(); at += 1234)
        for (const auto& part : segmenter.feed(audio.data() + at, std::min<size_t>(1234, audio.size() - at)))
            take(part);
    take(segmenter.finish());
    return s;
}

constexpr int kQuiet = 15; // about -66 dBFS
constexpr int kSpeech = 9000; // about -16 dBFS (RMS)

TEST(SpeechSegmenterTest, PausesCutTheSpeechShortGapsDoNot)
{
    // Speech from the first sample, a long pause, speech with a short gap, a trailing pause.
    const auto audio = pieces(
        { { 990, kSpeech }, { 810, kQuiet }, { 600, kSpeech }, { 300, kQuiet }, { 600, kSpeech }, { 900, kQuiet } });
    const auto s = segment(audio);
    // The first part ends once 600 ms of the pause have passed; the second one 600 ms into the last
    // pause; the trailing silence is left out.
    const size_t first = (990 + 600) * 16;
    const size_t second = (210 + 600 + 300 + 600 + 600) * 16;
    EXPECT_EQ(s.sizes, (std::vector<size_t> { first, second, 0 }));
    EXPECT_EQ(s.joined, std::vector<int16_t>(audio.begin(), audio.begin() + std::ptrdiff_t(first + second)));
}

TEST(SpeechSegmenterTest, TheFloorFollowsSteadyNoise)
{
    // Loud room noise (about -40 dBFS): after the first seconds it counts as silence.
    constexpr int kNoise = 550;
    const auto audio
        = pieces({ { 3600, kNoise }, { 990, kSpeech }, { 810, kNoise }, { 990, kSpeech }, { 300, kNoise } });
    const auto s = segment(audio);
    ASSERT_EQ(s.sizes.size(), 2u);
    EXPECT_EQ(s.sizes[0], size_t(3600 + 990 + 600) * 16);
    EXPECT_EQ(s.joined, audio);
}

TEST(SpeechSegmenterTest, SilenceComesBackWholeAndLongSpeechIsCapped)
{
    const auto silence = pieces({ { 5000, kQuiet } });
    const auto quiet = segment(silence);
    EXPECT_EQ(quiet.sizes, std::vector<size_t> { silence.size() });
    EXPECT_EQ(quiet.joined, silence);

    SpeechSegmenter::Options capped;
    capped.maxPartMs = 2010;
    const auto speech = pieces({ { 5000, -kSpeech } });
    const auto s = segment(speech, capped);
    EXPECT_EQ(s.sizes, (std::vector<size_t> { 2010 * 16, 2010 * 16, (5000 - 2 * 2010) * 16 }));
    EXPECT_EQ(s.joined, speech);
}

} // namespace
