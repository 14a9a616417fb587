/*
 * Turns raw device bytes into samples in three steps: cut them into whole frames, average the
 * channels as floats, then scale back to integers, through libsamplerate first if the rates
 * differ. A chunk goes from process() through sampleAt() into m_mono, and from there to resample()
 * when there is a resampler. The bytes of a cut frame and the resampler's own state carry over
 * between calls, so chunks must arrive in order and flush() comes last.
 */
#include "talvo_native_tools/audio_converter.h"

#include "pemra_utils/error.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvo {

namespace {
std::int16_t toInt16(float value)
{
    // Clamped before the cast, since a float outside the integer's range has no defined
    // conversion: 1.0 scales to 32768 and becomes 32767, while -1.0 fits exactly as -32768.
    const float scaled = std::round(value * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}
} // namespace

AudioConverter::AudioConverter(const QAudioFormat& input, int targetRate)
    : m_input(input)
    , m_passThrough(
          input.sampleRate() == targetRate && input.channelCount() == 1 && input.sampleFormat() == QAudioFormat::Int16)
    , m_ratio(input.sampleRate() > 0 ? double(targetRate) / input.sampleRate() : 0.0)
    , m_bytesPerFrame(input.bytesPerFrame())
    , m_bytesPerSample(input.bytesPerSample())
{
    // Checked before the resampler is created, because a constructor that throws does not run its
    // destructor. A positive frame size also keeps the division in process() valid.
    if (!input.isValid() || input.sampleFormat() == QAudioFormat::Unknown || m_bytesPerFrame <= 0)
        throw Error(QStringLiteral("The input device reports an unusable audio format"));
    if (input.sampleRate() != targetRate) {
        int error = 0;
        m_resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (!m_resampler)
            throw Error(QStringLiteral("Cannot create the resampler: %1").arg(QString::fromUtf8(src_strerror(error))));
    }
}

AudioConverter::~AudioConverter()
{
    if (m_resampler)
        src_delete(m_resampler);
}

float AudioConverter::sampleAt(const char* frame, int channel) const
{
    const char* p = frame + channel * m_bytesPerSample;
    switch (m_input.sampleFormat()) {
    case QAudioFormat::UInt8:
        return (static_cast<int>(static_cast<unsigned char>(*p)) - 128) / 128.0f;
    case QAudioFormat::Int16: {
        std::int16_t v;
        // Copied rather than read through a cast pointer, as the bytes need not be aligned for the
        // sample type.
        std::memcpy(&v, p, sizeof v);
        return v / 32768.0f;
    }
    case QAudioFormat::Int32: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    default:
        return 0.0f;
    }
}

void AudioConverter::process(const char* data, qsizetype bytes, std::vector<std::int16_t>& out)
{
    // An odd byte count ends in half a sample, so it takes the general path: 5 bytes give two
    // samples and one byte is kept. Dividing and multiplying by 32768 returns each 16-bit value
    // exactly, so both paths agree.
    if (m_passThrough && m_partialFrame.isEmpty() && bytes % 2 == 0) {
        const auto count = static_cast<std::size_t>(bytes / 2);
        const auto old = out.size();
        out.resize(old + count);
        std::memcpy(out.data() + old, data, static_cast<std::size_t>(bytes));
        return;
    }

    // Lives until the end of the call because data may point into it.
    QByteArray joined;
    if (!m_partialFrame.isEmpty()) {
        joined = m_partialFrame + QByteArray::fromRawData(data, bytes);
        data = joined.constData();
        bytes = joined.size();
        m_partialFrame.clear();
    }
    const qsizetype frames = bytes / m_bytesPerFrame;
    const qsizetype rest = bytes - frames * m_bytesPerFrame;
    if (rest > 0)
        m_partialFrame = QByteArray(data + frames * m_bytesPerFrame, rest);

    const int channels = m_input.channelCount();
    m_mono.resize(static_cast<std::size_t>(frames));
    for (qsizetype f = 0; f < frames; ++f) {
        const char* frame = data + f * m_bytesPerFrame;
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += sampleAt(frame, c);
        m_mono[static_cast<std::size_t>(f)] = sum / channels;
    }

    if (!m_resampler) {
        out.reserve(out.size() + m_mono.size());
        for (float v : m_mono)
            out.push_back(toInt16(v));
        return;
    }
    resample(false, out);
}

void AudioConverter::flush(std::vector<std::int16_t>& out)
{
    m_partialFrame.clear();
    if (!m_resampler)
        return;
    m_mono.clear();
    resample(true, out);
}

void AudioConverter::resample(bool endOfInput, std::vector<std::int16_t>& out)
{
    std::size_t consumed = 0;
    // Loops until the resampler has taken all input (and, at the end, given back all it held).
    for (;;) {
        const std::size_t remaining = m_mono.size() - consumed;
        // 960 frames from 48 kHz to 16 kHz get room for 320 + 256. The extra 256 leave space for
        // output even when no input remains, as in flush().
        m_resampled.resize(static_cast<std::size_t>(std::ceil(remaining * m_ratio)) + 256);
        SRC_DATA block {};
        block.data_in = m_mono.data() + consumed;
        block.input_frames = static_cast<long>(remaining);
        block.data_out = m_resampled.data();
        block.output_frames = static_cast<long>(m_resampled.size());
        block.end_of_input = endOfInput ? 1 : 0;
        block.src_ratio = m_ratio;
        if (const int error = src_process(m_resampler, &block); error != 0)
            throw Error(QStringLiteral("Resampling failed: %1").arg(QString::fromUtf8(src_strerror(error))));
        consumed += static_cast<std::size_t>(block.input_frames_used);
        for (long i = 0; i < block.output_frames_gen; ++i)
            out.push_back(toInt16(m_resampled[static_cast<std::size_t>(i)]));
        const bool inputDone = consumed >= m_mono.size();
        // While recording, the loop ends once the input is taken; after flush() it goes on until a
        // call yields nothing, since the held tail may need several blocks.
        if (inputDone && (!endOfInput || block.output_frames_gen == 0))
            break;
    }
}

} // namespace talvo
