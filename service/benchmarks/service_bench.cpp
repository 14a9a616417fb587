// Throughput and latency of the real talvo-service: sign-in, get_user and transcription of a 5-second
// clip (pocketsphinx) under 16 concurrent clients, and transcription while 16 clients flood sign-in.
#include "testing/service_process.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;

// main sets these globals before it starts the benchmarks, and the benchmark threads just read
// them, so they need no lock. g_service points to a local variable of main.
talvo::testing::ServiceProcess* g_service = nullptr;
std::string g_token;
std::string g_clip;
const std::string kEmail = "bench@example.com";
const std::string kPassword = "benchmark password";

// Needs g_service to be set. Every benchmark or flood thread calls this for a client of its own,
// because one httplib client carries out its requests one after another and 16 threads sharing it
// would not load the service together. The long read timeout lets a request that waits behind
// others finish instead of counting as a failure.
std::unique_ptr<httplib::Client> client()
{
    auto c = std::make_unique<httplib::Client>("127.0.0.1", g_service->port());
    c->set_read_timeout(600);
    return c;
}

void BM_SignIn(benchmark::State& state)
{
    auto c = client();
    const std::string body = Json { { "email", kEmail }, { "password", kPassword } }.dump();
    int64_t failures = 0;
    for (auto _ : state) {
        auto r = c->Post("/auth/v1/user/sign-in-email", body, "application/json");
        // The result is empty when no HTTP answer arrived, so it has to be tested before the
        // status is read.
        if (!r || r->status != 200)
            ++failures;
    }
    // Failed requests are not counted as throughput: 100 iterations with 3 failures report 97
    // items. The library adds up the items of the threads.
    state.SetItemsProcessed(state.iterations() - failures);
    // Averaged over the threads, not summed: 8 failures among 16 threads show as 0.5, so a value
    // above zero already means that requests failed.
    state.counters["failures"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgThreads);
}
// Real time is what counts here: the client threads spend their time waiting for the service, and
// their CPU time would say little about it.
BENCHMARK(BM_SignIn)->Threads(16)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_GetUser(benchmark::State& state)
{
    auto c = client();
    const httplib::Headers auth { { "Authorization", "Bearer " + g_token } };
    int64_t failures = 0;
    for (auto _ : state) {
        auto r = c->Get("/auth/v1/user/get_user", auth);
        if (!r || r->status != 200)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations() - failures);
    state.counters["failures"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GetUser)->Threads(16)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

// Success means that an answer with status 200 came back; the text in it is not looked at.
bool transcribeOnce(httplib::Client& c)
{
    const httplib::Headers auth { { "Authorization", "Bearer " + g_token } };
    auto r = c.Post("/main/v1/transcribe", auth,
        httplib::MultipartFormDataItems { { "enable_postprocessing", "true", "", "" },
            { "transcript_requested_at", "2026-03-01T10:00:00.000Z", "", "" },
            { "file", g_clip, "recording.flac", "audio/flac" } });
    return r && r->status == 200;
}

void BM_Transcribe5sClip(benchmark::State& state)
{
    auto c = client();
    int64_t failures = 0;
    for (auto _ : state) {
        if (!transcribeOnce(*c))
            ++failures;
    }
    state.SetItemsProcessed(state.iterations() - failures);
    state.counters["failures"] = benchmark::Counter(double(failures), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Transcribe5sClip)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
// The iteration count applies to each thread, so this sends 16 clips at once, one per client.
BENCHMARK(BM_Transcribe5sClip)->Threads(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 16 clients sign in with the right password without pause (each sign-in costs a password hash)
// while one client transcribes: the transcription time should stay close to BM_Transcribe5sClip's.
void BM_TranscribeDuringSignInFlood(benchmark::State& state)
{
    std::atomic<bool> stop { false };
    std::atomic<int64_t> signedIn { 0 };
    std::atomic<int64_t> refused { 0 };
    std::vector<std::thread> flood;
    for (int i = 0; i < 16; ++i) {
        flood.emplace_back([&] {
            auto c = client();
            const std::string body = Json { { "email", kEmail }, { "password", kPassword } }.dump();
            // The flag is looked at between requests, so a thread still completes the sign-in it
            // has begun after stop is set.
            while (!stop) {
                auto r = c->Post("/auth/v1/user/sign-in-email", body, "application/json");
                (r && r->status == 200 ? signedIn : refused)++;
            }
        });
    }
    // Gives the flood a second to build up, so that the first transcription does not meet an idle
    // service. The pause lies before the measured loop and is not part of its time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto c = client();
    // Sign-ins from the warm-up are subtracted later: 40 before the loop and 100 after it, over 12
    // s, give 60 / 12 = 5 sign-ins per second.
    const int64_t before = signedIn;
    const auto start = std::chrono::steady_clock::now();
    int64_t failures = 0;
    for (auto _ : state) {
        if (!transcribeOnce(*c))
            ++failures;
    }
    // Time and count are both taken before stop is set, so sign-ins that complete while the
    // threads are being joined do not raise the rate.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t during = signedIn - before;
    stop = true;
    // The flood threads use stop, signedIn and refused by reference, so they must have ended
    // before this function returns.
    for (auto& t : flood)
        t.join();
    state.SetItemsProcessed(state.iterations() - failures);
    state.counters["failures"] = double(failures);
    state.counters["sign_ins_per_s"] = double(during) / seconds;
    // Covers the whole flood, warm-up included, and counts requests without an answer as well as
    // those with another status than 200.
    state.counters["refused"] = double(refused);
}
BENCHMARK(BM_TranscribeDuringSignInFlood)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// False when the program cannot be started, runs for more than 60 seconds or exits with another
// code than 0.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Five seconds of speech as a 16 kHz mono FLAC, the format Talvo records.
std::string makeClip(const QTemporaryDir& dir)
{
    const QString wav = dir.filePath("speech.wav");
    const QString flac = dir.filePath("clip.flac");
    // The padding appends five seconds of silence and the trim then keeps the first five seconds,
    // so the length does not depend on the speaking speed: 3 s of speech gets 2 s of silence, 8 s
    // is cut to 5 s.
    if (!run("espeak-ng",
            { "-v", "en-us", "-s", "150", "-w", wav,
                "hello world, this is a test of the local dictation service, "
                "please write down everything i say in this short recording" })
        || !run("sox", { "-D", wav, "-r", "16000", "-c", "1", flac, "pad", "0", "5", "trim", "0", "5" }))
        return {};
    QFile f(flac);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    g_clip = makeClip(dir);
    // makeClip reports a failed tool or an unreadable file as an empty string.
    if (g_clip.empty()) {
        std::cerr << "cannot make the speech clip (espeak-ng, sox)\n";
        return 1;
    }
    talvo::testing::ServiceProcess service; // pocketsphinx
    // Must come before the first call of client(), which reads the port through this pointer.
    g_service = &service;
    auto c = client();
    // Creates the account that the sign-in benchmarks use; the token from the answer authorises
    // the get_user and transcription requests.
    auto up = c->Post("/auth/v1/user/sign-up-email",
        Json { { "name", "Bench" }, { "email", kEmail }, { "password", kPassword } }.dump(), "application/json");
    if (!up || up->status != 200) {
        std::cerr << "sign-up failed\n";
        return 1;
    }
    g_token = Json::parse(up->body)["token"];

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_service = nullptr;
    return 0;
}
