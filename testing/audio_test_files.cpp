/*
 * Generates 16-bit test tones, writes and decodes audio files with libsndfile, and measures peaks.
 * Multi-channel samples are interleaved, so frames times channels gives the number of samples. A
 * failed decode is reported in the returned struct, while a file that cannot be opened for raw
 * reading or for writing throws.
 */
#include "testing/audio_test_files.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace talvo::testing {

DecodedAudio decodeAudioFile(const QString& path)
{
    DecodedAudio audio;
    SF_INFO info {};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        // There is no handle to ask after a failed open; a null one gives libsndfile's last open
        // error.
        audio.error = QString::fromUtf8(sf_strerror(nullptr));
        return audio;
    }
    audio.format = info.format;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    if (info.frames == SF_COUNT_MAX) {
        // FLAC keeps 0 for "length unknown", which is also what an empty stream says: count by reading.
        std::vector<std::int16_t> block(4096 * static_cast<std::size_t>(info.channels));
        sf_count_t n = 0;
        // The count is in frames: a last read of 100 stereo frames appends 200 values and leaves
        // the stale rest of the block out.
        while ((n = sf_readf_short(file, block.data(), 4096)) > 0)
            audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + n * info.channels);
        audio.frames = static_cast<std::int64_t>(audio.samples.size()) / info.channels;
        // Without a promised length only the error state decides, so an empty stream is ok with 0
        // frames.
        audio.ok = sf_error(file) == SF_ERR_NO_ERROR;
        if (!audio.ok)
            audio.error = QString::fromUtf8(sf_strerror(file));
        sf_close(file);
        return audio;
    }
    audio.frames = info.frames;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    // After a short read `samples` keeps its full size, with zeros at the end, and `frames` keeps
    // the header's count.
    const sf_count_t read = sf_readf_short(file, audio.samples.data(), info.frames);
    // A decode error inside the stream shows up as fewer frames than the header promises.
    audio.ok = read == info.frames && sf_error(file) == SF_ERR_NO_ERROR;
    if (!audio.ok)
        audio.error = QStringLiteral("decoded %1 of %2 frames: %3")
                          .arg(read)
                          .arg(info.frames)
                          .arg(QString::fromUtf8(sf_strerror(file)));
    sf_close(file);
    return audio;
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

std::vector<std::int16_t> sineWave(double frequency, int sampleRate, double seconds, double amplitude)
{
    const auto count = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    std::vector<std::int16_t> samples(count);
    // Amplitude 1.0 peaks at 32767, the largest 16-bit value, so it must not exceed 1.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * double(i) / sampleRate)));
    return samples;
}

void writeAudioFile(
    const QString& path, const std::vector<std::int16_t>& samples, int sampleRate, int channels, int format)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error(std::string("cannot write audio file: ") + sf_strerror(nullptr));
    // Whole frames only: 5 samples in 2 channels write 2 frames and leave the last sample out.
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(file);
}

double peakOf(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to)
{
    int peak = 0;
    // Widening to int first lets -32768 become 32768, which gives exactly 1.0. A range beyond the
    // samples is cut short, and an empty one gives 0.
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak / 32768.0;
}

} // namespace talvo::testing
