/*
 * Feeds synthetic tones in several device formats through AudioConverter and checks the 16 kHz
 * mono result by length, frequency and peak. The helper tone() builds the raw bytes, and convert()
 * pushes them through in uneven pieces and then flushes. Frequency is measured by counting sign
 * changes, so no exact waveform is needed after resampling. A last test requires input already in
 * the target format to come out byte for byte.
 */
#include "talvo_native_tools/audio_converter.h"

#include "testing/audio_test_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace talvo {
namespace {

// One second of a tone in the given format, every channel carrying the same signal.
QByteArray tone(const QAudioFormat& format, double frequency, double amplitude)
{
    const int frames = format.sampleRate();
    // Uninitialized memory will do because each of the four handled sample formats fills all its
    // bytes.
    QByteArray bytes(frames * format.bytesPerFrame(), Qt::Uninitialized);
    char* p = bytes.data();
    for (int i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / format.sampleRate());
        for (int c = 0; c < format.channelCount(); ++c) {
            switch (format.sampleFormat()) {
            // Unsigned 8-bit audio has its silence at 128, so an amplitude of 0.5 swings between
            // about 65 and 192. One step is 1/127, or about 0.008, which is why this format gets
            // the wider tolerance of 0.03.
            case QAudioFormat::UInt8:
                *reinterpret_cast<unsigned char*>(p) = static_cast<unsigned char>(std::lround(128 + v * 127));
                break;
            case QAudioFormat::Int16: {
                const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
                std::memcpy(p, &s, 2);
                break;
            }
            case QAudioFormat::Int32: {
                // llround returns at least 64 bits, whereas long has only 32 on some platforms.
                const auto s = static_cast<std::int32_t>(std::llround(v * 2147483647.0));
                std::memcpy(p, &s, 4);
                break;
            }
            case QAudioFormat::Float: {
                const auto s = static_cast<float>(v);
                std::memcpy(p, &s, 4);
                break;
            }
            default:
                break;
            }
            // Advancing by one sample per channel interleaves the channels within each frame.
            p += format.bytesPerSample();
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

std::vector<std::int16_t> convert(const QAudioFormat& format, const QByteArray& input)
{
    AudioConverter converter(format, 16000);
    std::vector<std::int16_t> out;
    // Odd chunk sizes split frames, as a device read may.
    qsizetype offset = 0;
    // The sizes run 1, 10, 37, 118, 361 and so on, so the first piece already cuts a frame of
    // several bytes apart.
    qsizetype chunk = 1;
    while (offset < input.size()) {
        const qsizetype n = std::min(chunk, input.size() - offset);
        converter.process(input.constData() + offset, n, out);
        offset += n;
        chunk = chunk * 3 + 7;
    }
    // Samples still held back by the converter come out here; without it the end of the tone could
    // be missing.
    converter.flush(out);
    return out;
}

// Counts sign changes between neighbours within [from, to). Zero counts as positive, so a sample
// of exactly 0 does not add a crossing of its own.
int zeroCrossings(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to)
{
    int count = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++count;
    return count;
}

TEST(AudioConverterTest, DeviceFormatsBecomeSixteenKilohertzMonoWithTheToneIntact)
{
    struct Case {
        const char* name;
        QAudioFormat format;
        double tolerance;
    };
    const std::vector<Case> cases {
        { "48 kHz stereo float", formatOf(48000, 2, QAudioFormat::Float), 0.01 },
        { "44.1 kHz stereo int16", formatOf(44100, 2, QAudioFormat::Int16), 0.01 },
        { "22.05 kHz mono uint8", formatOf(22050, 1, QAudioFormat::UInt8), 0.03 },
        { "16 kHz stereo int32", formatOf(16000, 2, QAudioFormat::Int32), 0.01 },
        { "16 kHz mono int16", formatOf(16000, 1, QAudioFormat::Int16), 0.01 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = convert(c.format, tone(c.format, 440.0, 0.5));
        EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 2.0);
        // Skip the resampler's settling at both ends.
        const std::size_t from = 800, to = out.size() - 800;
        const double seconds = double(to - from) / 16000.0;
        // A sine crosses zero twice per period. With 16000 samples out, 14400 or 0.9 s remain, and
        // 440 Hz gives 792 crossings: 792 / 1.8 = 440. The tolerance of 3 Hz allows about five
        // crossings more or less.
        EXPECT_NEAR(zeroCrossings(out, from, to) / (2.0 * seconds), 440.0, 3.0);
        EXPECT_NEAR(testing::peakOf(out, from, to), 0.5, c.tolerance);
    }
}

TEST(AudioConverterTest, ToneAboveTheNewNyquistIsFilteredNotFoldedBack)
{
    // Dropping two of every three samples would fold 12 kHz down to an audible 4 kHz at full level.
    const auto format = formatOf(48000, 1, QAudioFormat::Float);
    const auto out = convert(format, tone(format, 12000.0, 0.8));
    // The new Nyquist limit is 8 kHz, so next to nothing of the tone may remain: from 0.8 to below
    // 0.01 is a drop of at least 38 dB.
    EXPECT_LT(testing::peakOf(out, 800, out.size() - 800), 0.01);
}

TEST(AudioConverterTest, PassThroughKeepsSamplesUntouched)
{
    const auto format = formatOf(16000, 1, QAudioFormat::Int16);
    AudioConverter converter(format, 16000);
    EXPECT_TRUE(converter.isPassThrough());
    const auto input = tone(format, 1000.0, 0.7);
    std::vector<std::int16_t> out;
    converter.process(input.constData(), input.size(), out);
    converter.flush(out);
    // Sizes are compared first, since memcmp below reads input.size() bytes from both buffers.
    ASSERT_EQ(out.size() * 2, static_cast<std::size_t>(input.size()));
    EXPECT_EQ(std::memcmp(out.data(), input.constData(), input.size()), 0);
}

} // namespace
} // namespace talvo
