// The gateway's own cost per transcription in front of an http engine: 16 concurrent clients send a
// 5-second 16 kHz mono FLAC through the real talvo-service (--engine http) to a fake engine that
// answers at once, and the same audio as WAV straight to the engine. overhead_ms is the difference
// of the mean times per request (authorisation, FLAC decoding, the WAV form, the second HTTP hop).
#include "service/tests/fake_speech_engine.h"
#include "testing/service_process.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

talvo::service::test::FakeSpeechEngine* g_engine = nullptr;
int g_gatewayPort = 0;
std::string g_token;
std::string g_wav;
std::string g_flac;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_GatewayOverhead(benchmark::State& state)
{
    httplib::Client engine("127.0.0.1", g_engine->port());
    httplib::Client gateway("127.0.0.1", g_gatewayPort);
    // As the app's Qt client does: a request's header and body writes must not wait on a delayed
    // acknowledgement, or every other request measures 40 ms of TCP instead of the gateway.
    engine.set_tcp_nodelay(true);
    gateway.set_tcp_nodelay(true);
    gateway.set_read_timeout(60);
    const httplib::Headers auth { { "Authorization", "Bearer " + g_token } };
    double engineMs = 0;
    double gatewayMs = 0;
    int64_t failures = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto direct = engine.Post(talvo::service::test::FakeSpeechEngine::kPath,
            httplib::MultipartFormDataItems { { "file", g_wav, "recording.wav", "audio/wav" },
                { "model", "whisper-1", "", "" }, { "response_format", "json", "", "" } });
        engineMs += msSince(start);
        start = Clock::now();
        auto through = gateway.Post("/main/v1/transcribe", auth,
            httplib::MultipartFormDataItems { { "transcript_requested_at", "2026-03-01T10:00:00.000Z", "", "" },
                { "file", g_flac, "recording.flac", "audio/flac" } });
        gatewayMs += msSince(start);
        if (!direct || direct->status != 200 || !through || through->status != 200)
            ++failures;
    }
    const double n = double(state.iterations());
    state.counters["engine_ms"] = benchmark::Counter(engineMs / n, benchmark::Counter::kAvgThreads);
    state.counters["gateway_ms"] = benchmark::Counter(gatewayMs / n, benchmark::Counter::kAvgThreads);
    state.counters["overhead_ms"] = benchmark::Counter((gatewayMs - engineMs) / n, benchmark::Counter::kAvgThreads);
    state.counters["failures"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GatewayOverhead)->Threads(1)->Threads(16)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

std::string readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    // Five seconds of a noisy tone, as 16 kHz mono WAV and FLAC.
    QProcess sox;
    sox.start("sox",
        { "-n", "-r", "16000", "-c", "1", "-b", "16", dir.filePath("clip.wav"), "synth", "5", "pinknoise", "vol",
            "0.3" });
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0
        || QProcess::execute("sox", { dir.filePath("clip.wav"), dir.filePath("clip.flac") }) != 0) {
        std::cerr << "cannot make the clip (sox)\n";
        return 1;
    }
    g_wav = readFile(dir.filePath("clip.wav"));
    g_flac = readFile(dir.filePath("clip.flac"));

    talvo::service::test::FakeSpeechEngine engine(48);
    g_engine = &engine;
    QFile key(dir.filePath("engine.key"));
    if (!key.open(QIODevice::WriteOnly) || key.write("sk-bench\n") < 0)
        return 1;
    key.close();
    talvo::testing::ServiceProcess service({ "--engine", "http", "--engine-url", QString::fromStdString(engine.url()),
        "--engine-key-file", key.fileName(), "--engine-concurrency", "16", "--engine-queue", "64" });
    g_gatewayPort = service.port();
    httplib::Client c("127.0.0.1", g_gatewayPort);
    c.set_read_timeout(120); // one password hash, slow on a busy machine
    auto up = c.Post("/auth/v1/user/sign-up-email",
        Json { { "name", "Bench" }, { "email", "gateway@example.com" }, { "password", "benchmark password" } }.dump(),
        "application/json");
    if (!up || up->status != 200) {
        std::cerr << "sign-up failed\n";
        return 1;
    }
    g_token = Json::parse(up->body)["token"];

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_engine = nullptr;
    return 0;
}
