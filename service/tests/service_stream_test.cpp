// Streamed transcription: the FLAC decoder fed piece by piece, and the route of the real talvo-service
// (fixed engine) with its limits.
#include "service/audio_decoder.h"
#include "service/flac_stream_decoder.h"
#include "service/tests/service_test_util.h"
#include "service/tests/stream_test_util.h"

#include <gtest/gtest.h>

using namespace talvo::service;
using namespace talvo::service::test;
using talvo::testing::ServiceProcess;

namespace {

std::vector<int16_t> decodeInPieces(const std::string& flac, size_t piece, double maxSeconds = 900)
{
    FlacStreamDecoder decoder(maxSeconds);
    std::vector<int16_t> out;
    for (size_t at = 0; at < flac.size(); at += piece)
        decoder.feed(std::string_view(flac).substr(at, piece), out);
    decoder.finish(out);
    return out;
}

TEST(FlacStreamDecoderTest, PiecesGiveTheSamplesOfTheWholeFile)
{
    for (const auto& args : { QStringList { "-r", "16000", "-c", "1" }, QStringList { "-r", "44100", "-c", "2" },
             QStringList { "-r", "48000", "-c", "1", "-b", "24" } }) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const std::string flac = librivoxFlac(args);
        const auto whole = decodeToSpeechFormat(flac, 900).samples;
        ASSERT_GT(whole.size(), 16000u * 5);
        for (const size_t piece : { size_t(1), size_t(777), size_t(65536), flac.size() })
            EXPECT_EQ(decodeInPieces(flac, piece), whole) << piece << "-byte pieces";
    }
}

TEST(FlacStreamDecoderTest, BadFilesAreRefusedWithTheirKind)
{
    const std::string flac = librivoxFlac({ "-r", "16000", "-c", "1" });
    std::string damaged = flac;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 400; ++i)
        damaged[i] = char(damaged[i] ^ 0x5a);
    using Kind = AudioDecodeError::Kind;
    struct Case {
        const char* what;
        std::string bytes;
        double maxSeconds;
        Kind kind;
    };
    const std::vector<Case> cases {
        { "empty", "", 900, Kind::Damaged },
        { "WAV", wavFile(std::vector<int16_t>(1600)), 900, Kind::Unsupported },
        { "header cut short", flac.substr(0, 30), 900, Kind::Damaged },
        { "damaged frames", damaged, 900, Kind::Damaged },
        { "longer than allowed", flac, 2, Kind::TooLong },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            decodeInPieces(c.bytes, 1000, c.maxSeconds);
            ADD_FAILURE() << "decoded";
        } catch (const AudioDecodeError& e) {
            EXPECT_EQ(int(e.kind()), int(c.kind)) << e.what();
        }
    }
}

constexpr const char* kFixedText = "Hallo Welt Komma wie geht es dir Fragezeichen";
constexpr const char* kStreamPath = "/main/v1/transcribe_stream";

class StreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_service = new ServiceProcess({ "--engine", "fixed", "--fixed-text", kFixedText, "--stream-idle-timeout", "1",
            "--max-streams-per-user", "2", "--max-audio-seconds", "10", "--max-upload-mb", "1" });
        auto client = clientFor(*s_service);
        s_token = signUp(*client, "stream@example.com")["token"];
        s_otherToken = signUp(*client, "other-stream@example.com")["token"];
        s_flac = new std::string(librivoxFlac({ "-r", "16000", "-c", "1" }));
    }
    static void TearDownTestSuite()
    {
        delete s_service;
        delete s_flac;
    }

    static RawStream::Answer streamWhole(
        const std::string& target, const std::string& bytes, const std::string& token = s_token, size_t chunk = 4000)
    {
        RawStream stream(s_service->port(), target, token);
        stream.sendInChunks(bytes, chunk);
        stream.end();
        return stream.answer();
    }

    static ServiceProcess* s_service;
    static std::string s_token;
    static std::string s_otherToken;
    static std::string* s_flac;
};

ServiceProcess* StreamTest::s_service = nullptr;
std::string StreamTest::s_token;
std::string StreamTest::s_otherToken;
std::string* StreamTest::s_flac = nullptr;

std::string errorCode(const RawStream::Answer& a)
{
    const Json body = Json::parse(a.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
}

TEST_F(StreamTest, CapabilitiesAnnounceTheStreamWithoutSignIn)
{
    auto client = clientFor(*s_service);
    const auto r = client->Get("/main/v1/capabilities");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(jsonOf(r), (Json { { "transcribe_stream", { { "path", kStreamPath }, { "max_seconds", 10 } } } }));
}

TEST_F(StreamTest, AStreamIsAnsweredAsTheUploadOfTheSameFile)
{
    auto client = clientFor(*s_service);
    struct Case {
        const char* query;
        httplib::MultipartFormDataItems fields;
    };
    const std::vector<Case> cases {
        { "", {} },
        { "?enable_postprocessing=true&language=de",
            { { "enable_postprocessing", "true", "", "" }, { "language", "de", "", "" } } },
        { "?enable_postprocessing=false", { { "enable_postprocessing", "false", "", "" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto items = c.fields;
        items.push_back({ "file", *s_flac, "recording.flac", "audio/flac" });
        const auto upload = client->Post("/main/v1/transcribe", bearer(s_token), items);
        ASSERT_TRUE(upload);
        ASSERT_EQ(upload->status, 200) << upload->body;
        const auto streamed = streamWhole(kStreamPath + std::string(c.query), *s_flac);
        ASSERT_EQ(streamed.status, 200) << streamed.body;
        EXPECT_EQ(Json::parse(streamed.body), jsonOf(upload));
    }
}

TEST_F(StreamTest, BadStreamsAreRefusedAsUploadsAre)
{
    std::string damaged = *s_flac;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 400; ++i)
        damaged[i] = char(damaged[i] ^ 0x5a);
    // 20 s of silence (the cap is 10 s), with and without the length in its header.
    std::string longFile = librivoxFlac({ "-r", "16000", "-c", "1" }, { "pad", "0", "20" });
    // A header block larger than the byte limit.
    std::string padded = s_flac->substr(0, 8 + 34);
    padded[4] = 0; // STREAMINFO is no longer the last block
    padded += { char(0x81), char(0x18), 0, 0 }; // PADDING, 1.5 MiB
    padded += std::string(0x180000, '\0');
    struct Case {
        const char* what;
        std::string query;
        std::string token;
        std::string body;
        int status;
        const char* code;
    };
    const std::vector<Case> cases {
        { "no token", "", "", *s_flac, 401, "UNAUTHORIZED" },
        { "unknown token", "", "not-a-token", *s_flac, 401, "UNAUTHORIZED" },
        { "bad flag", "?enable_postprocessing=maybe", s_token, *s_flac, 400, "INVALID_REQUEST" },
        { "language too long", "?language=" + std::string(40, 'x'), s_token, *s_flac, 400, "FIELD_TOO_LONG" },
        { "empty", "", s_token, "", 400, "UNDECODABLE_AUDIO" },
        { "WAV", "", s_token, makeWav(16000, 1, 1), 400, "UNSUPPORTED_AUDIO_FORMAT" },
        { "damaged", "", s_token, damaged, 400, "UNDECODABLE_AUDIO" },
        { "too long", "", s_token, longFile, 413, "AUDIO_TOO_LONG" },
        { "too large", "", s_token, padded, 413, "PAYLOAD_TOO_LARGE" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawStream stream(s_service->port(), kStreamPath + c.query, c.token);
        stream.sendInChunks(c.body, 64 * 1024);
        stream.end();
        const auto a = stream.answer();
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(errorCode(a), c.code) << a.body;
        // What is left of the body is never read as another request.
        EXPECT_TRUE(stream.closedByService());
    }
}

TEST_F(StreamTest, AStalledStreamEndsAfterTheIdleTimeout)
{
    RawStream stream(s_service->port(), kStreamPath, s_token);
    stream.send(s_flac->substr(0, 20000));
    const auto started = std::chrono::steady_clock::now();
    const auto a = stream.answer(); // nothing more is sent
    EXPECT_EQ(a.status, 408) << a.body;
    EXPECT_EQ(errorCode(a), "STREAM_STALLED");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(StreamTest, OpenStreamsPerUserAreLimitedAndFreedWhenTheClientHangsUp)
{
    // Two open streams that keep sending (a piece before each attempt, within the idle time-out).
    std::vector<std::unique_ptr<RawStream>> open;
    std::vector<size_t> sent { 0, 0 };
    for (int i = 0; i < 2; ++i)
        open.push_back(std::make_unique<RawStream>(s_service->port(), kStreamPath, s_token));
    auto trickle = [&] {
        for (size_t i = 0; i < open.size(); ++i) {
            // A third attempt read before this stream's head took its place, and this one was refused.
            if (open[i]->answered()) {
                open[i] = std::make_unique<RawStream>(s_service->port(), kStreamPath, s_token);
                sent[i] = 0;
            }
            ASSERT_LT(sent[i] + 500, s_flac->size()) << "the recording ran out before the service counted the streams";
            open[i]->send(s_flac->substr(sent[i], 500));
            sent[i] += 500;
        }
    };
    // Both are open once the service has read their heads; until then a third may still get in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    RawStream::Answer third;
    do {
        trickle();
        third = streamWhole(kStreamPath, *s_flac);
    } while (third.status == 200 && std::chrono::steady_clock::now() < deadline && !HasFailure());
    EXPECT_EQ(third.status, 429) << third.body;
    EXPECT_EQ(errorCode(third), "TOO_MANY_STREAMS");
    // Another user is not affected.
    trickle();
    EXPECT_EQ(streamWhole(kStreamPath, *s_flac, s_otherToken).status, 200);

    // A client that hangs up mid-stream gets nothing, and its place becomes free.
    open.front()->hangUp();
    open.erase(open.begin());
    sent.erase(sent.begin());
    RawStream::Answer next;
    do {
        trickle();
        next = streamWhole(kStreamPath, *s_flac);
    } while (next.status == 429 && std::chrono::steady_clock::now() < deadline && !HasFailure());
    EXPECT_EQ(next.status, 200) << next.body;
    open.front()->sendInChunks(s_flac->substr(sent.front()), 4000);
    open.front()->end();
    EXPECT_EQ(open.front()->answer().status, 200);
}

} // namespace
