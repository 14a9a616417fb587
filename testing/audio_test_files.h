#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace talvo::testing {

struct DecodedAudio {
    bool ok = false;
    QString error;
    int format = 0;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t frames = 0;
    std::vector<std::int16_t> samples;
};

DecodedAudio decodeAudioFile(const QString& path);
QByteArray readWholeFile(const QString& path);
std::vector<std::int16_t> sineWave(double frequency, int sampleRate, double seconds, double amplitude = 0.5);
// Writes samples (interleaved when channels > 1) as a file of the given libsndfile format.
void writeAudioFile(
    const QString& path, const std::vector<std::int16_t>& samples, int sampleRate, int channels, int format);
// Peak of |sample| over [from, to) as a fraction of full scale.
double peakOf(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to);

} // namespace talvo::testing
