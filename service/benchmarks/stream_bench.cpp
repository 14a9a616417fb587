// Time from the end of a recording to its text with pocketsphinx: the recording streamed while it is
// "spoken" (sent at the pace a recorder produces it) against the upload of the finished file, for a
// 20 s and a 60 s clip of real speech (Debian's LibriVox test recordings, joined).
#include "service/tests/service_test_util.h"
#include "service/tests/stream_test_util.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <iostream>
#include <map>
#include <thread>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using talvo::service::test::RawStream;

talvo::testing::ServiceProcess* g_service = nullptr;
std::string g_token;
// The keys must match the Arg values of the registrations below: looking up another number would
// silently give an empty recording.
std::map<int, std::string> g_clips; // seconds → FLAC
// Written by BM_UploadToText and read by BM_StreamEndToText, which therefore has to run second.
std::map<int, std::string> g_texts; // seconds → the upload's text

void BM_UploadToText(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    httplib::Client c("127.0.0.1", g_service->port());
    c.set_read_timeout(600);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto r = c.Post("/main/v1/transcribe", { { "Authorization", "Bearer " + g_token } },
            httplib::MultipartFormDataItems { { "file", g_clips[seconds], "recording.flac", "audio/flac" } });
        // Manual time is given in seconds. It is taken before the answer is parsed, so the JSON
        // work is left out.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!r || r->status != 200) {
            state.SkipWithError("the upload failed");
            return;
        }
        g_texts[seconds] = Json::parse(r->body)["generated_text"];
    }
}

void BM_StreamEndToText(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    const std::string& flac = g_clips[seconds];
    bool same = false;
    for (auto _ : state) {
        RawStream stream(g_service->port(), "/main/v1/transcribe_stream", g_token);
        // A piece every 100 ms, as the recorder writes the file while the user speaks.
        constexpr int kPieces = 10;
        // Rounded up past the exact share, so that a tiny file still gives a piece of at least one
        // byte and the loop advances. A 20 s clip of 400,000 bytes gives 400,000 / 200 + 1 = 2,001
        // bytes, sent as 200 pieces.
        const size_t piece = flac.size() / size_t(seconds * kPieces) + 1;
        auto next = Clock::now();
        for (size_t at = 0; at < flac.size(); at += piece) {
            // Waiting for a fixed point in time keeps the pace: a send that takes 30 ms shortens
            // the next wait, where a plain 100 ms sleep would add the delay up over the recording.
            std::this_thread::sleep_until(next);
            next += std::chrono::milliseconds(1000 / kPieces);
            stream.send(std::string_view(flac).substr(at, piece));
        }
        // The clock starts after the last piece was sent, so the paced sending is not measured,
        // just the wait that a user would notice.
        const auto end = Clock::now();
        stream.end();
        const auto answer = stream.answer();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - end).count());
        if (answer.status != 200) {
            state.SkipWithError("the stream failed");
            return;
        }
        // Stays false when the upload benchmark did not run, for example because a filter left it
        // out; the count also keeps the lookup from adding an empty entry.
        same = g_texts.count(seconds) && Json::parse(answer.body)["generated_text"] == g_texts[seconds];
    }
    state.counters["same_text_as_upload"] = same ? 1 : 0;
}

// The benchmarks run in the order of their registration, so the upload's texts exist when the
// stream compares its own with them.
BENCHMARK(BM_UploadToText)->Arg(20)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamEndToText)->Arg(20)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QStringList clips { "0870", "0880", "0890", "0920", "0930" };
    try {
        g_clips[20] = talvo::service::test::joinedLibrivoxFlac(clips, 0.5, 20);
        // The same list three times over, for three times the length.
        g_clips[60] = talvo::service::test::joinedLibrivoxFlac(clips + clips + clips, 0.5, 60);
    } catch (const std::exception& e) {
        std::cerr << "cannot make the speech clips (sox, pocketsphinx-testdata): " << e.what() << "\n";
        return 1;
    }
    talvo::testing::ServiceProcess service; // pocketsphinx
    g_service = &service;
    try {
        g_token = talvo::service::test::signUp(
            *talvo::service::test::clientFor(service), "stream-bench@example.com")["token"];
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_service = nullptr;
    return 0;
}
