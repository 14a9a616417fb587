#pragma once

#include <QAudioFormat>

#include <cstdint>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace talvo {

// Converts whatever the device delivers into 16-bit mono at the target rate: channels are mixed
// down, sample formats scaled, and the rate changed by band-limited (sinc) resampling.
class AudioConverter {
public:
    AudioConverter(const QAudioFormat& input, int targetRate);
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;
    ~AudioConverter();

    // True when the input already is 16-bit mono at the target rate.
    bool isPassThrough() const { return m_passThrough; }
    const QAudioFormat& inputFormat() const { return m_input; }

    // Appends the converted samples of `bytes` to `out`. Partial frames are kept for the next call.
    void process(const char* data, qsizetype bytes, std::vector<std::int16_t>& out);
    // Appends what the resampler still holds; call once at the end of a recording.
    void flush(std::vector<std::int16_t>& out);

private:
    void resample(bool endOfInput, std::vector<std::int16_t>& out);
    float sampleAt(const char* frame, int channel) const;

    QAudioFormat m_input;
    bool m_passThrough;
    double m_ratio;
    int m_bytesPerFrame;
    int m_bytesPerSample;
    SRC_STATE* m_resampler = nullptr;
    QByteArray m_partialFrame;
    std::vector<float> m_mono;
    std::vector<float> m_resampled;
};

} // namespace talvo
