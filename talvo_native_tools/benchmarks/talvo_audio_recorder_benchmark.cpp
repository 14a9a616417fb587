// Recorder figures: start → first captured sample (cold and pre-warmed, on the test environment's
// virtual microphone), encoder cost as a multiple of real time, and resident memory over a long
// recording. Run inside scripts/test-env.
#include "talvo_native_tools/audio_converter.h"
#include "talvo_native_tools/flac_stream_writer.h"
#include "talvo_native_tools/level_taps.h"
#include "talvo_native_tools/talvo_audio_recorder.h"
#include "testing/test_support.h"
#include "testing/audio_test_files.h"
#include "testing/fakes/virtual_microphone.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

namespace talvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using talvo::testing::residentKb;

// Borrowed from main(), which owns the directory and sets this before any benchmark runs.
QTemporaryDir* g_dir = nullptr;

// Speech-like test signal: a gliding tone with noise, at the given format's rate and channels.
QByteArray generatedAudio(const QAudioFormat& format, double seconds, std::uint32_t seed)
{
    // A fixed seed repeats the same noise from run to run, so figures are compared on equal input.
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const auto frames = static_cast<qsizetype>(seconds * format.sampleRate());
    // Left uninitialized because the loop below fills every sample. One second of 48 kHz stereo
    // float is 48000 frames of 8 bytes, 384000 bytes.
    QByteArray bytes(frames * format.bytesPerFrame(), Qt::Uninitialized);
    double phase = 0;
    for (qsizetype i = 0; i < frames; ++i) {
        const double t = double(i) / format.sampleRate();
        // The frequency swings between 50 and 350 Hz. Adding up the phase step by step keeps the
        // wave continuous while the frequency changes; computing it from t alone would not follow
        // the glide.
        phase += 2 * std::numbers::pi * (200 + 150 * std::sin(2 * std::numbers::pi * 0.7 * t)) / format.sampleRate();
        // The tone's amplitude moves between 0.08 and 0.4 three times a second, so the level
        // readings have something to follow.
        const float v = static_cast<float>(0.4 * std::sin(phase) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)))
            + noise(random);
        // Each channel gets the same value, so mixing down to mono keeps the signal as it is.
        for (int c = 0; c < format.channelCount(); ++c) {
            char* p = bytes.data() + i * format.bytesPerFrame() + c * format.bytesPerSample();
            if (format.sampleFormat() == QAudioFormat::Float) {
                std::memcpy(p, &v, 4);
            } else {
                // Noise has no upper bound, hence the clamp before scaling. Formats other than
                // Float are written as 2-byte integers, so callers must pass Float or Int16.
                const auto s = static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767);
                std::memcpy(p, &s, 2);
            }
        }
    }
    return bytes;
}

QAudioFormat formatOf(int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

// The chain the capture thread runs for every chunk: convert, encode, cut level readings.
struct EncodingChain {
    explicit EncodingChain(const QAudioFormat& format, const QString& path)
        : converter(format, 16000)
    {
        writer.open(path, 16000);
        // 16000 * 75 / 1000 is 1200 samples, one level reading for each 75 ms of converted audio.
        taps.add(16000 * 75 / 1000);
    }
    void feed(const char* data, qsizetype bytes)
    {
        // The converter appends to its output, so without clearing, earlier samples would be
        // encoded again. Clearing a vector keeps its capacity, which spares most chunks an
        // allocation.
        samples.clear();
        converter.process(data, bytes, samples);
        writer.write(samples);
        readings.clear();
        taps.feed(samples, readings);
    }
    void finish()
    {
        // The resampler's tail has to be written before the writer finishes, or the end of the
        // audio would be missing from the file. The level taps are not fed this tail.
        samples.clear();
        converter.flush(samples);
        writer.write(samples);
        writer.finish();
    }
    AudioConverter converter;
    FlacStreamWriter writer;
    LevelTaps taps;
    std::vector<std::int16_t> samples;
    std::vector<LevelTaps::Reading> readings;
};

// Times the whole chain over 30 s of audio made beforehand. Argument 0 takes the converter's
// pass-through path, argument 1 mixes two channels down and resamples from 48 kHz.
void BM_EncoderCost(benchmark::State& state)
{
    const QAudioFormat format
        = state.range(0) == 0 ? formatOf(16000, 1, QAudioFormat::Int16) : formatOf(48000, 2, QAudioFormat::Float);
    const double seconds = 30.0;
    const QByteArray audio = generatedAudio(format, seconds, 7);
    // The duration is in microseconds, so a chunk is 20 ms: 640 bytes for 16 kHz mono Int16, 7680
    // bytes for 48 kHz stereo float.
    const qsizetype chunk = format.bytesForDuration(20000);
    const QString path = g_dir->filePath(QStringLiteral("encoder.flac"));
    double total = 0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        // A new chain each time, because a finished one has flushed its resampler and closed its
        // stream. Its setup therefore counts in the measured time.
        EncodingChain chain(format, path);
        for (qsizetype offset = 0; offset < audio.size(); offset += chunk)
            chain.feed(audio.constData() + offset, std::min(chunk, audio.size() - offset));
        chain.finish();
        total += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    // Seconds of audio handled per second of work: 10 iterations of 30 s done in 1.5 s give 200.
    state.counters["x_realtime"] = seconds * state.iterations() / total;
    state.SetLabel(state.range(0) == 0 ? "16 kHz mono int16 in" : "48 kHz stereo float in (resampled)");
}
BENCHMARK(BM_EncoderCost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Five minutes of audio through the capture chain, fed faster than real time: the chain's memory
// does not depend on the clock, only on how much audio went through it.
void BM_MemoryOverFiveMinutesGenerated(benchmark::State& state)
{
    const QAudioFormat format = formatOf(48000, 2, QAudioFormat::Float);
    // One second is generated and fed 300 times, so the input's own memory stays constant and does
    // not show up as growth.
    const QByteArray second = generatedAudio(format, 1.0, 11);
    const qsizetype chunk = format.bytesForDuration(20000);
    const QString path = g_dir->filePath(QStringLiteral("memory.flac"));
    long afterFirstMinute = 0, atEnd = 0, before = 0;
    for (auto _ : state) {
        before = residentKb();
        EncodingChain chain(format, path);
        for (int s = 0; s < 300; ++s) {
            for (qsizetype offset = 0; offset < second.size(); offset += chunk)
                chain.feed(second.constData() + offset, std::min(chunk, second.size() - offset));
            // Second 59 is the sixtieth, as s counts from 0.
            if (s == 59)
                afterFirstMinute = residentKb();
        }
        // Read before finish(), while the chain still holds whatever it has built up.
        atEnd = residentKb();
        chain.finish();
    }
    state.counters["rss_before_kb"] = before;
    state.counters["rss_1min_kb"] = afterFirstMinute;
    state.counters["rss_5min_kb"] = atEnd;
    // Counted from the first minute on, so that buffers allocated at the start are not taken for
    // steady growth.
    state.counters["growth_1to5min_kb"] = atEnd - afterFirstMinute;
}
BENCHMARK(BM_MemoryOverFiveMinutesGenerated)->Iterations(1)->Unit(benchmark::kMillisecond);

// Filled by main(); while it is empty, the benchmarks that need a microphone report an error and
// skip.
std::optional<testing::VirtualMicrophone> g_mic;

// start() → first captured sample reaching the capture thread. Cold: a fresh recorder, nothing
// prepared. Pre-warmed: preWarm(device) ran before the start.
void BM_StartToFirstSample(benchmark::State& state)
{
    const bool preWarmed = state.range(0) == 1;
    if (!g_mic) {
        state.SkipWithError("no virtual microphone (run inside scripts/test-env)");
        return;
    }
    const AudioInputDevice device { g_mic->sourceName, g_mic->description };
    std::unique_ptr<TalvoAudioRecorder> recorder;
    double startMs = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The cold case gets a new recorder in each iteration, whereas the pre-warmed case keeps
        // its first one and only warms it again.
        if (!preWarmed || !recorder)
            recorder = std::make_unique<TalvoAudioRecorder>();
        if (preWarmed) {
            recorder->preWarm(device);
            // The condition never holds, so this simply waits 150 ms to let the warming take
            // effect before the clock starts.
            testing::waitUntil([] { return false; }, 150ms);
        }
        const QString path = g_dir->filePath(QStringLiteral("latency.flac"));
        state.ResumeTiming();

        const auto begin = Clock::now();
        testing::runTask(recorder->start(path, AudioEncoder::flac, device));
        const auto started = Clock::now();
        testing::waitUntil([&] { return recorder->firstSampleTime().has_value(); }, 5s);
        // The recorder's own time stamp is used, so the delay of the polling above does not count.
        // If no sample came within 5 s, the current time stands in and the iteration shows up as
        // about 5 s.
        const auto first = recorder->firstSampleTime().value_or(Clock::now());
        // The benchmark is registered with UseManualTime, so this value is the reported time, not
        // the span between resuming and pausing.
        state.SetIterationTime(std::chrono::duration<double>(first - begin).count());
        startMs += std::chrono::duration<double, std::milli>(started - begin).count();
        ++n;

        state.PauseTiming();
        testing::runTask(recorder->stop());
        state.ResumeTiming();
    }
    // The time until start() completes is averaged apart from the first sample's; max() avoids
    // dividing by zero when no iteration ran.
    state.counters["start_completes_ms"] = startMs / std::max(1, n);
    state.SetLabel(preWarmed ? "pre-warmed" : "cold (fresh recorder, no pre-warm)");
}
BENCHMARK(BM_StartToFirstSample)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// A real five-minute recording on the virtual microphone, resident memory sampled each minute.
// Takes five minutes: run it on its own with --benchmark_filter=BM_RealRecordingFiveMinutes.
void BM_RealRecordingFiveMinutes(benchmark::State& state)
{
    if (!g_mic) {
        state.SkipWithError("no virtual microphone (run inside scripts/test-env)");
        return;
    }
    long minute1 = 0, minute5 = 0, before = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        TalvoAudioRecorder recorder;
        // Held for the whole iteration so that level readings stay subscribed during the
        // recording; the values themselves are dropped.
        auto levels = recorder.streamAmplitude(75ms, [](double) {});
        before = residentKb();
        testing::runTask(
            recorder.start(g_dir->filePath(QStringLiteral("five.flac")), AudioEncoder::flac, std::nullopt));
        for (int minute = 1; minute <= 5; ++minute) {
            testing::waitUntil([] { return false; }, 60s);
            if (minute == 1)
                minute1 = residentKb();
        }
        minute5 = residentKb();
        frames = recorder.capturedFrames();
        testing::runTask(recorder.stop());
    }
    state.counters["rss_before_kb"] = before;
    state.counters["rss_1min_kb"] = minute1;
    state.counters["rss_5min_kb"] = minute5;
    state.counters["growth_1to5min_kb"] = minute5 - minute1;
    // Captured frames are counted at 16 kHz, so a full five minutes is 4800000 frames or 300 s. A
    // clearly lower figure means audio was lost or came late.
    state.counters["captured_s"] = frames / 16000.0;
}
BENCHMARK(BM_RealRecordingFiveMinutes)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace talvo

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    talvo::g_dir = &dir;
    talvo::g_mic = talvo::testing::VirtualMicrophone::find();
    // Declared outside the if so that the clock process lasts through all benchmarks.
    talvo::testing::ClockProcess clock;
    if (talvo::g_mic) {
        // See VirtualMicrophone::keepClocked: without it the null sink delivers 2 s blocks.
        clock = talvo::g_mic->keepClocked();
        // A plain wait, longer than one of those 2 s blocks.
        talvo::testing::waitUntil([] { return false; }, std::chrono::milliseconds(2500));
    }
    // Takes the library's own flags, such as --benchmark_filter, out of the arguments before the
    // run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    clock.reset();
    return 0;
}
