// The service's pieces without the network: spoken commands, callback addresses, options, audio decoding.
#include "audio_decoder.h"
#include "post_processor.h"
#include "service_options.h"
#include "service_test_util.h"
#include "sign_on_page.h"

#include <gtest/gtest.h>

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
    const std::string page = signOnPageHtml("/auth/v1/oauth2/sign-in/zvr", "http://127.0.0.1:5000/cb?a=\"><script>");
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("&quot;&gt;&lt;script&gt;"), std::string::npos);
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

    for (const std::vector<std::string>& bad :
        { std::vector<std::string> { "--port", "70000" }, { "--port", "x" }, { "--session-ttl", "0" },
            { "--engine", "whisper" }, { "--latency-ms", "-1" }, { "--bogus", "1" }, { "--port" } })
        EXPECT_FALSE(parseServiceOptions(bad).error.empty()) << bad[0];
}

TEST(AudioDecoderTest, ConvertsToSixteenKilohertzMono)
{
    const auto from8k = decodeToSpeechFormat(test::makeWav(8000, 2, 1.0));
    EXPECT_EQ(from8k.sourceRate, 8000);
    EXPECT_EQ(from8k.sourceChannels, 2);
    EXPECT_NEAR(double(from8k.samples.size()), 16000.0, 50.0);
    const auto same = decodeToSpeechFormat(test::makeWav(16000, 1, 0.5));
    EXPECT_EQ(same.samples.size(), 8000u);

    std::string truncated = test::makeWav(16000, 1, 0.5).substr(0, 30);
    for (const std::string& bad : { std::string(), std::string("plain text, not audio"), truncated })
        EXPECT_THROW(decodeToSpeechFormat(bad), AudioDecodeError);
}

} // namespace
