// talvo-service in front of an OpenAI-compatible speech engine: a fake engine in the test, the real
// service over loopback HTTP, its log read after it stopped.
#include "service/audio_decoder.h"
#include "service/tests/fake_speech_engine.h"
#include "service/http_engine.h"
#include "service/tests/service_test_util.h"
#include "service/tests/stream_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace talvo::service;
using namespace talvo::service::test;

namespace {

constexpr const char* kKey = "sk-test-7f3a9c1e55d04b2b";

// The one-second timeout keeps the cases that wait for it short. Tests whose engine answers late
// on purpose, but must still succeed, raise it.
HttpEngineOptions engineAt(const std::string& url)
{
    HttpEngineOptions o;
    o.url = url;
    o.apiKey = kKey;
    o.timeout = std::chrono::seconds(1);
    return o;
}

// Callers assert first that a response arrived, since a failed transfer has no body to parse.
std::string errorCode(const httplib::Result& r)
{
    return jsonOf(r)["error"]["code"].get<std::string>();
}

// Reads four bytes, lowest first: 80 3E 00 00 gives 0x3E80, which is 16000. The cast to uint8_t
// matters because plain char may be signed, and a byte such as 0x80 would otherwise fill the upper
// bits with ones. The caller makes sure that at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16
        | uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST(HttpEngineTest, SendsTheFormAndReturnsTheText)
{
    FakeSpeechEngine engine;
    auto options = engineAt(engine.url());
    options.model = "large-v3";
    InProcessService gateway(createHttpEngine(options));

    for (const std::string language : { "de", "" }) {
        SCOPED_TRACE("language \"" + language + "\"");
        const auto r = gateway.transcribe(language);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(jsonOf(r)["generated_text"], "Guten Tag");
        EXPECT_EQ(jsonOf(r)["model"], "http large-v3");

        // The calls run one after another, so the last request seen is the one of this round.
        const auto seen = engine.seen().back();
        EXPECT_EQ(seen.authorization, std::string("Bearer ") + kKey);
        EXPECT_EQ(seen.contentType.rfind("multipart/form-data; boundary=", 0), 0u);
        EXPECT_EQ(seen.fields.at("model"), "large-v3");
        EXPECT_EQ(seen.fields.at("response_format"), "json");
        // Without a language the field has to be absent, not sent empty.
        if (language.empty())
            EXPECT_EQ(seen.fields.count("language"), 0u);
        else
            EXPECT_EQ(seen.fields.at("language"), language);
        // 16 kHz mono 16-bit WAV, half a second of it.
        const std::string& wav = seen.fields.at("file");
        // 44 bytes is the plain WAV header: 12 for RIFF, 24 for the format chunk, 8 for the data
        // chunk's head. The check also guards the fixed offsets read below.
        ASSERT_GT(wav.size(), 44u);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(wav[22], 1);
        EXPECT_EQ(le32(wav, 24), 16000u);
        // Offset 40 holds the data size in bytes, not samples: 0.5 s × 16000 samples × 2 bytes =
        // 16000. The tolerance of 100 bytes is 50 samples.
        EXPECT_NEAR(double(le32(wav, 40)), 16000.0, 100.0);
    }

    // An engine that echoes the request into its refusal still gets no key into the log.
    engine.setAnswer([](const httplib::Request& req, httplib::Response& res) {
        res.status = 401;
        res.set_content(
            R"({"error":{"message":"bad key )" + req.get_header_value("Authorization") + "\"}}", "application/json");
    });
    EXPECT_EQ(gateway.transcribe()->status, 502);
    const std::string log = gateway.stopAndReadLog();
    // Finding the masked message proves that the refusal was logged at all. Without it, the search
    // for the key below would also pass on an empty log.
    EXPECT_NE(log.find("bad key Bearer [API key]"), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

TEST(HttpEngineTest, EngineFailuresBecomeClearErrors)
{
    FakeSpeechEngine engine;
    InProcessService gateway(createHttpEngine(engineAt(engine.url())));
    struct Case {
        const char* what;
        FakeSpeechEngine::Answer answer;
        int status;
        const char* code;
    };
    // The slow engine comes last because its handler may still be blocked when the service has
    // already answered; nothing after it in the table needs the engine.
    for (const auto& c : {
             Case { "engine error", [](auto&, auto& res) { res.status = 500; }, 503, "SPEECH_SERVICE_UNAVAILABLE" },
             Case { "engine refuses",
                 [](auto&, auto& res) {
                     res.status = 400;
                     // In a raw string \n stays a backslash and an n, which is JSON's escape for a
                     // line break. The service therefore gets a real line break once it parses the
                     // message, and the log check below expects it as \x0a.
                     res.set_content(R"({"error":{"message":"Unsupported language\nxx"}})", "application/json");
                 },
                 502, "SPEECH_SERVICE_REFUSED" },
             Case { "answer without text", [](auto&, auto& res) { res.set_content("<html>", "text/html"); }, 502,
                 "SPEECH_SERVICE_FAILED" },
             Case { "engine too slow",
                 [&engine](auto&, auto& res) {
                     // The hold is ten times the service's one-second timeout, so the service
                     // gives up first and the late text is not used.
                     engine.holdUntilReleased(std::chrono::seconds(10));
                     res.set_content(R"({"text":"late"})", "application/json");
                 },
                 504, "SPEECH_SERVICE_UNAVAILABLE" },
         }) {
        SCOPED_TRACE(c.what);
        engine.setAnswer(c.answer);
        const auto r = gateway.transcribe();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        EXPECT_EQ(errorCode(r), c.code);
    }
    engine.release();
    // The engine's words reach the log, escaped into one line.
    EXPECT_NE(gateway.stopAndReadLog().find("Unsupported language\\x0axx"), std::string::npos);

    // Nobody listens at the engine's address.
    int closedPort = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks the system to pick a free one;
        // getsockname then tells which.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        closedPort = ntohs(address.sin_port);
        ::close(fd); // bound, never listening, now closed: connections are refused
    }
    InProcessService unreachable(
        createHttpEngine(engineAt("http://127.0.0.1:" + std::to_string(closedPort) + "/v1/audio/transcriptions")));
    const auto r = unreachable.transcribe();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(errorCode(r), "SPEECH_SERVICE_UNAVAILABLE");
    EXPECT_EQ(r->get_header_value("Retry-After"), "5");
}

TEST(HttpEngineTest, ConcurrencyAndQueueAreBounded)
{
    {
        FakeSpeechEngine engine;
        // Answers take 100 ms so that the eight calls overlap. Two at a time they need about four
        // rounds, 400 ms, far below the 30 s timeout set for this part.
        engine.setAnswer([](auto&, auto& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            res.set_content(R"({"text":"ok"})", "application/json");
        });
        auto options = engineAt(engine.url());
        options.timeout = std::chrono::seconds(30);
        options.concurrency = 2;
        InProcessService gateway(createHttpEngine(options));
        std::vector<std::future<int>> answers;
        for (int i = 0; i < 8; ++i)
            answers.push_back(std::async(std::launch::async, [&] {
                const auto r = gateway.transcribe();
                // A call without any response counts as -1, so it shows up as a wrong status
                // instead of dereferencing a null result.
                return r ? r->status : -1;
            }));
        for (auto& a : answers)
            EXPECT_EQ(a.get(), 200);
        EXPECT_EQ(engine.seen().size(), 8u);
        EXPECT_LE(engine.maxInFlight(), 2);
    }

    // One place, one queue place, an engine that does not answer within the deadline: the one holding
    // the place and the one in the queue time out, a third is refused at once.
    FakeSpeechEngine engine;
    engine.setAnswer([&engine](auto&, auto&) { engine.holdUntilReleased(std::chrono::seconds(10)); });
    auto options = engineAt(engine.url());
    options.concurrency = 1;
    options.queue = 1;
    InProcessService gateway(createHttpEngine(options));
    auto first = std::async(std::launch::async, [&] { return gateway.transcribe()->status; });
    // The first call must hold the only place before the others start, or it could itself be the
    // one queued or refused.
    engine.waitForInFlight(1);
    auto second = std::async(std::launch::async, [&] { return gateway.transcribe()->status; });
    auto third = std::async(std::launch::async, [&] { return gateway.transcribe()->status; });
    std::vector<int> late { second.get(), third.get() };
    // The second and third calls race for the queue place, so either may be refused. Sorting makes
    // the expected pair the same for both outcomes.
    std::sort(late.begin(), late.end());
    EXPECT_EQ(late, (std::vector<int> { 503, 504 }));
    EXPECT_EQ(first.get(), 504);
}

TEST(HttpEngineTest, AStreamIsSentInPartsCutAtPausesWhileItArrives)
{
    // Each part is answered with its length in samples, the first one only once the second came:
    // the texts must still come back in order.
    FakeSpeechEngine engine;
    // Atomic because the engine's handlers for two parts run at the same time.
    std::atomic<int> requests { 0 };
    engine.setAnswer([&](const httplib::Request& req, httplib::Response& res) {
        // The first request waits for the second to release it, so the test also needs the service
        // to send a part while an earlier one is still unanswered.
        if (++requests == 1)
            engine.holdUntilReleased(std::chrono::seconds(30));
        else
            engine.release();
        // Takes off the 44 header bytes and counts two bytes per sample: a file of 32044 bytes is
        // answered with "16000".
        const size_t samples = (req.get_file_value("file").content.size() - 44) / 2;
        res.set_content(Json { { "text", std::to_string(samples) } }.dump(), "application/json");
    });
    auto options = engineAt(engine.url());
    // Longer than the 30 s hold above, so the first part cannot time out while it waits for the
    // second.
    options.timeout = std::chrono::seconds(60);
    InProcessService gateway(createHttpEngine(options));

    // Three sentences with a second of silence between them.
    const std::string flac = joinedLibrivoxFlac({ "0870", "0880", "0890" }, 1.0);
    RawStream stream(gateway.port(), "/main/v1/transcribe_stream?language=en", gateway.token());
    // The first four fifths of the recording hold two pauses: their parts leave before the rest is sent.
    stream.sendInChunks(std::string_view(flac).substr(0, flac.size() * 4 / 5), 8000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (engine.seen().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine.seen().size(), 2u) << "the parts did not leave while the recording arrived";
    // Starts at the same rounded-down offset where the first piece ended, so no byte is lost or
    // sent twice.
    stream.sendInChunks(std::string_view(flac).substr(flac.size() * 4 / 5), 8000);
    stream.end();
    const auto answer = stream.answer();
    ASSERT_EQ(answer.status, 200) << answer.body;

    // The parts in the order of the recording: each one's place found by its samples.
    const auto audio = decodeToSpeechFormat(flac, 900).samples;
    // Requests may reach the engine in any order; the map sorts them by where they start in the
    // recording.
    std::map<size_t, size_t> parts; // start → samples
    for (const auto& part : engine.seen()) {
        EXPECT_EQ(part.fields.at("language"), "en");
        const std::string& wav = part.fields.at("file");
        std::vector<int16_t> samples((wav.size() - 44) / 2);
        std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
        // An exact match of samples, which works only if the service cuts the decoded audio
        // without altering it.
        const auto at = std::search(audio.begin(), audio.end(), samples.begin(), samples.end());
        ASSERT_NE(at, audio.end());
        parts[size_t(at - audio.begin())] = samples.size();
    }
    // At least three, as a pause inside a sentence may cause a further cut.
    ASSERT_GE(parts.size(), 3u);
    std::string expected;
    size_t sent = 0;
    for (const auto& [start, samples] : parts) {
        // With parts of 48000 and 32000 samples the starts must be 0 and 48000, and the expected
        // text is "48000 32000". An overlap fails here just as a gap does.
        EXPECT_EQ(start, sent) << "parts follow each other without a gap";
        expected += (expected.empty() ? "" : " ") + std::to_string(samples);
        sent += samples;
    }
    EXPECT_EQ(Json::parse(answer.body)["generated_text"], expected);
    // Everything but a trailing pause went to the engine.
    EXPECT_GT(sent, audio.size() - 16000);
}

} // namespace
