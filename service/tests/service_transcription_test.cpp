// Real speech through the pocketsphinx engine: espeak-ng speaks, sox converts, the service listens.
#include "service/tests/service_test_util.h"
#include "service/tests/stream_test_util.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace talvo::service::test;
using talvo::testing::ServiceProcess;

namespace {

void run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
}

// Speaks `text` into `out`, converted by sox with `soxArgs` (rate, channels). The generic US English
// model hears espeak's synthetic voice well only in some settings; this voice and speed are pinned,
// and sox runs without dither, so the audio is the same on every run.
std::string speak(const QTemporaryDir& dir, const QString& text, const QString& out, const QStringList& soxArgs)
{
    const QString wav = dir.filePath("speech.wav");
    run("espeak-ng", { "-v", "en-us+m3", "-s", "150", "-w", wav, text });
    run("sox", QStringList { "-D", wav } + soxArgs + QStringList { dir.filePath(out), "pad", "0.3", "0.3" });
    QFile f(dir.filePath(out));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

TEST(TranscriptionTest, PocketsphinxHearsHelloWorld)
{
    QTemporaryDir dir;
    const std::string flac = speak(dir, "hello world", "hello.flac", { "-r", "16000", "-c", "1" });
    const std::string wav44 = speak(dir, "hello world", "hello44.wav", { "-r", "44100", "-c", "2" });
    ASSERT_FALSE(flac.empty());

    ServiceProcess service; // the real engine
    auto client = clientFor(service);
    const std::string token = signUp(*client, "speech@example.com")["token"];

    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        const char* type;
    };
    for (const auto& c : { Case { "16 kHz mono FLAC", flac, "recording.flac", "audio/flac" },
             Case { "44.1 kHz stereo WAV", wav44, "recording.wav", "audio/wav" } }) {
        SCOPED_TRACE(c.what);
        auto r = client->Post("/main/v1/transcribe", bearer(token),
            httplib::MultipartFormDataItems { { "enable_postprocessing", "true", "", "" },
                { "transcript_requested_at", "2026-03-01T10:00:00.000Z", "", "" },
                { "file", c.bytes, c.name, c.type } });
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        ASSERT_EQ(r->status, 200) << r->body;
        const Json body = jsonOf(r);
        EXPECT_EQ(body["model"], "pocketsphinx-en-us");
        EXPECT_NE(body["generated_text"].get<std::string>().find("hello"), std::string::npos) << body.dump();
    }
}

TEST(TranscriptionTest, PocketsphinxGivesAStreamTheTextOfTheUpload)
{
    ServiceProcess service({ "--decoders", "1" });
    auto client = clientFor(service);
    const std::string token = signUp(*client, "stream-speech@example.com")["token"];
    auto upload = [&](const std::string& flac) {
        auto r = client->Post("/main/v1/transcribe", bearer(token),
            httplib::MultipartFormDataItems { { "file", flac, "recording.flac", "audio/flac" } });
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
        return r ? jsonOf(r) : Json();
    };
    // Two sentences with a pause between them: decoded as two utterances either way.
    const std::string flac = joinedLibrivoxFlac({ "0870", "0880" }, 1.0);
    const Json uploaded = upload(flac);
    const std::string text = uploaded["generated_text"];
    EXPECT_NE(text.find("leisure"), std::string::npos) << text;
    EXPECT_NE(text.find("he was not"), std::string::npos) << text;
    RawStream stream(service.port(), "/main/v1/transcribe_stream", token);
    stream.sendInChunks(flac, 4000);
    stream.end();
    const auto streamed = stream.answer();
    ASSERT_EQ(streamed.status, 200) << streamed.body;
    EXPECT_EQ(Json::parse(streamed.body), uploaded);

    // A stream broken off gives its decoder back (there is one), and what it left behind does not
    // change the next recording's text.
    const std::string other = librivoxFlac({ "-r", "16000", "-c", "1" }, {}, "0880");
    const Json before = upload(other);
    {
        RawStream cut(service.port(), "/main/v1/transcribe_stream", token);
        cut.sendInChunks(flac.substr(0, flac.size() / 2), 4000);
    }
    EXPECT_EQ(upload(other), before);
}

TEST(TranscriptionTest, PocketsphinxSaysOnceThatItHearsOnlyEnglish)
{
    InProcessService service(talvo::service::createPocketsphinxEngine(1));
    for (int i = 0; i < 2; ++i) {
        const auto r = service.transcribe("de");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(jsonOf(r)["model"], "pocketsphinx-en-us");
    }
    EXPECT_EQ(service.transcribe("en")->status, 200);
    const std::string log = service.stopAndReadLog();
    const std::string note = "pocketsphinx-en-us recognises only English; the language hint \"de\" is ignored";
    const auto first = log.find(note);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(note, first + 1), std::string::npos) << log;
}

} // namespace
