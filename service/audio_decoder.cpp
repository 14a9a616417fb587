/*
 * Turns a recording held in memory into 16-bit mono samples at the speech rate. The decoder checks
 * the signature, opens the bytes through libsndfile with the mem* callbacks, checks format and
 * length, then reads float blocks that SpeechConverter mixes, resamples and appends to the result.
 * Resampler state carries over between blocks, so they must go in order, and finish must come last
 * to collect the tail. The length limit is applied twice: to the header's claim and to the frames
 * actually read.
 */
#include "service/audio_decoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace talvo::service {

namespace {

// The user data behind libsndfile's virtual I/O. It refers to the caller's string without copying
// it, so that string must outlive it.
struct MemoryFile {
    const std::string& bytes;
    sf_count_t position = 0;
};

sf_count_t memLength(void* user)
{
    return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size());
}

// Seeking to the exact end is allowed; going past either end returns -1 and leaves the position as
// it was. With 100 bytes, SEEK_END and offset -4 give 96.
sf_count_t memSeek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = f->position;
    else if (whence == SEEK_END)
        base = sf_count_t(f->bytes.size());
    const sf_count_t target = base + offset;
    if (target < 0 || target > sf_count_t(f->bytes.size()))
        return -1;
    f->position = target;
    return f->position;
}

sf_count_t memRead(void* ptr, sf_count_t count, void* user)
{
    auto* f = static_cast<MemoryFile*>(user);
    const sf_count_t available = sf_count_t(f->bytes.size()) - f->position;
    // Near the end the read comes up short: at position 96 of 100, a request for 8 copies 4 and
    // the next one returns 0.
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(available, 0));
    std::memcpy(ptr, f->bytes.data() + f->position, size_t(n));
    f->position += n;
    return n;
}

sf_count_t memWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t memTell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

// The caller must make sure that at + 3 lies inside b. Going through unsigned char keeps bytes
// from 0x80 up from sign-extending into the higher bits.
uint32_t bigEndian32(const std::string& b, size_t at)
{
    return uint32_t(static_cast<unsigned char>(b[at])) << 24 | uint32_t(static_cast<unsigned char>(b[at + 1])) << 16
        | uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | uint32_t(static_cast<unsigned char>(b[at + 3]));
}

// ISO base media file (MP4/M4A): a chain of boxes, each with its size and a four-letter type.
bool isM4aContainer(const std::string& b)
{
    if (b.size() < 16 || b.compare(4, 4, "ftyp") != 0)
        return false;
    bool movie = false;
    size_t at = 0;
    while (at < b.size()) {
        if (b.size() - at < 8)
            return false;
        uint64_t size = bigEndian32(b, at);
        size_t header = 8;
        if (size == 1) { // 64-bit size follows the type
            if (b.size() - at < 16)
                return false;
            size = uint64_t(bigEndian32(b, at + 8)) << 32 | bigEndian32(b, at + 12);
            header = 16;
        } else if (size == 0) { // the last box runs to the end of the file
            size = b.size() - at;
        }
        // A size smaller than its own header would stall or misalign the walk, and one past the
        // end means the box is cut off. Comparing with the remaining bytes, not adding to the
        // offset, keeps a huge 64-bit size from wrapping round.
        if (size < header || size > b.size() - at)
            return false;
        const std::string type = b.substr(at + 4, 4);
        if (!std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
            return false;
        movie = movie || type == "moov";
        at += size_t(size);
    }
    // Reached only when the boxes end exactly at the last byte, such as an ftyp of 24 and a moov
    // of 76 in a 100-byte file.
    return movie;
}

// Keeps the libsndfile handle together with the MemoryFile it reads from. Copying is off because
// the handle holds the address of m_file and must be closed exactly once.
class SoundFile {
public:
    SoundFile(const std::string& bytes)
        : m_file { bytes }
    {
        SF_VIRTUAL_IO io { memLength, memSeek, memRead, memWrite, memTell };
        m_snd = sf_open_virtual(&io, SFM_READ, &info, &m_file);
        if (!m_snd)
            throw AudioDecodeError(AudioDecodeError::Kind::Damaged,
                std::string("the audio file cannot be decoded: ") + sf_strerror(nullptr));
    }
    // Never sees a null handle: when the constructor throws, no destructor runs.
    ~SoundFile() { sf_close(m_snd); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    SNDFILE* get() const { return m_snd; }

    SF_INFO info {};

private:
    MemoryFile m_file;
    SNDFILE* m_snd = nullptr;
};

class Resampler {
public:
    explicit Resampler(double ratio)
        : m_ratio(ratio)
    {
        int error = 0;
        m_state = src_new(SRC_SINC_FASTEST, 1, &error);
        if (!m_state)
            throw std::runtime_error(std::string("the audio cannot be resampled: ") + src_strerror(error));
    }
    ~Resampler() { src_delete(m_state); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Feeds mono input; appends what comes out to `out`.
    void process(const float* in, long frames, bool last, std::vector<float>& out)
    {
        // Room for the expected output plus some slack: 4096 frames at ratio 1/3 give 1366 + 64
        // floats. Output that does not fit is fetched by a further pass while input remains or the
        // tail is being drained.
        std::vector<float> buffer(size_t(std::ceil(double(std::max(frames, 1L)) * m_ratio)) + 64);
        do {
            SRC_DATA data {};
            data.data_in = in;
            data.input_frames = frames;
            data.data_out = buffer.data();
            data.output_frames = long(buffer.size());
            data.src_ratio = m_ratio;
            data.end_of_input = last ? 1 : 0;
            if (const int err = src_process(m_state, &data); err != 0)
                throw std::runtime_error(std::string("the audio cannot be resampled: ") + src_strerror(err));
            out.insert(out.end(), buffer.begin(), buffer.begin() + data.output_frames_gen);
            in += data.input_frames_used;
            frames -= data.input_frames_used;
            // With last set, this is how the loop ends: it drains until a pass neither takes input
            // nor gives output. Without it, the check prevents spinning when nothing moves.
            if (data.input_frames_used == 0 && data.output_frames_gen == 0)
                break;
        } while (frames > 0 || last);
    }

private:
    double m_ratio;
    SRC_STATE* m_state = nullptr;
};

void appendSamples(const std::vector<float>& in, std::vector<int16_t>& out)
{
    out.reserve(out.size() + in.size());
    // Clamped first because sinc resampling can overshoot: 1.2 becomes 32767 and -1.2 becomes
    // -32767, so the cast cannot overflow.
    for (const float v : in)
        out.push_back(int16_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
}

} // namespace

struct SpeechConverter::Impl {
    Impl(int rate, int channels)
        : channels(channels)
    {
        // 48000 Hz gives ratio 1/3 and 8000 Hz gives 2; at 16000 Hz no resampler is made and the
        // mixed samples pass straight through. The rate must not be zero, which checkSourceFormat
        // ensures when called first.
        if (rate != kSpeechRate)
            resampler.emplace(double(kSpeechRate) / double(rate));
    }
    int channels;
    std::optional<Resampler> resampler;
    std::vector<float> mono;
    std::vector<float> converted;
    // Set by the first non-empty block; without it finish does nothing, as there is no tail to
    // collect.
    bool fed = false;
};

SpeechConverter::SpeechConverter(int rate, int channels)
    : m_impl(std::make_unique<Impl>(rate, channels))
{
}

SpeechConverter::~SpeechConverter() = default;

void SpeechConverter::convert(const float* frames, size_t count, std::vector<int16_t>& out)
{
    Impl& d = *m_impl;
    if (count == 0)
        return;
    d.fed = true;
    d.mono.resize(count);
    for (size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (int c = 0; c < d.channels; ++c)
            sum += frames[i * size_t(d.channels) + size_t(c)];
        // The average, not the sum, keeps the mix within the range of its inputs: 0.5 and -0.1
        // give 0.2.
        d.mono[i] = sum / float(d.channels);
    }
    d.converted.clear();
    if (d.resampler)
        d.resampler->process(d.mono.data(), long(count), false, d.converted);
    else
        d.converted.assign(d.mono.begin(), d.mono.end());
    appendSamples(d.converted, out);
}

void SpeechConverter::finish(std::vector<int16_t>& out)
{
    Impl& d = *m_impl;
    if (!d.resampler || !d.fed)
        return;
    d.converted.clear();
    d.resampler->process(d.mono.data(), 0, true, d.converted);
    appendSamples(d.converted, out);
}

void checkSourceFormat(int rate, int channels)
{
    // These rates keep the conversion ratio between 16 and 1/24, well inside libsamplerate's
    // limits of 256 and 1/256.
    if (channels <= 0 || channels > 8 || rate < 1000 || rate > 384000)
        throw AudioDecodeError(AudioDecodeError::Kind::Unsupported, "the audio file has no usable format");
}

AudioDecodeError audioTooLong(double maxSeconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "the recording is longer than %g seconds", maxSeconds);
    return AudioDecodeError(AudioDecodeError::Kind::TooLong, text);
}

AudioFormat detectAudioFormat(const std::string& bytes)
{
    if (bytes.size() >= 4 && bytes.compare(0, 4, "fLaC") == 0)
        return AudioFormat::Flac;
    if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0)
        return AudioFormat::Wav;
    if (isM4aContainer(bytes))
        return AudioFormat::M4a;
    return AudioFormat::Unknown;
}

DecodedAudio decodeToSpeechFormat(const std::string& bytes, double maxSeconds)
{
    using Kind = AudioDecodeError::Kind;
    if (bytes.empty())
        throw AudioDecodeError(Kind::Damaged, "the audio file is empty");
    const AudioFormat format = detectAudioFormat(bytes);
    if (format != AudioFormat::Flac && format != AudioFormat::Wav)
        throw AudioDecodeError(Kind::Unsupported, "only FLAC and WAV recordings can be transcribed");

    SoundFile snd(bytes);
    const SF_INFO& info = snd.info;
    // libsndfile's own verdict must agree with the signature check; the mask drops sample encoding
    // and byte order before comparing.
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if ((format == AudioFormat::Flac && container != SF_FORMAT_FLAC)
        || (format == AudioFormat::Wav && container != SF_FORMAT_WAV))
        throw AudioDecodeError(Kind::Unsupported, "only FLAC and WAV recordings can be transcribed");
    checkSourceFormat(info.samplerate, info.channels);

    const sf_count_t maxFrames = sf_count_t(std::ceil(maxSeconds * double(info.samplerate)));
    // libsndfile reports an unknown length (a FLAC stream without a sample count) as the largest count.
    const bool lengthKnown = info.frames > 0 && info.frames < SF_COUNT_MAX;
    if (lengthKnown && info.frames > maxFrames)
        throw audioTooLong(maxSeconds);

    SpeechConverter converter(info.samplerate, info.channels);
    DecodedAudio out;
    out.sourceRate = info.samplerate;
    out.sourceChannels = info.channels;
    // The limit was applied above, so a header cannot make this reserve more than maxSeconds of
    // audio plus slack. One second at 44100 Hz reserves 16064 samples.
    if (lengthKnown)
        out.samples.reserve(size_t(std::ceil(double(info.frames) * kSpeechRate / info.samplerate)) + 64);

    // Read as float in blocks, converted as it comes, so memory follows the 16 kHz result and stops
    // growing at the limit whatever the header claims.
    constexpr sf_count_t kBlock = 4096;
    std::vector<float> block(size_t(kBlock) * size_t(info.channels));
    sf_count_t total = 0;
    for (;;) {
        const sf_count_t frames = sf_readf_float(snd.get(), block.data(), kBlock);
        if (frames <= 0)
            break;
        total += frames;
        if (total > maxFrames)
            throw audioTooLong(maxSeconds);
        converter.convert(block.data(), size_t(frames), out.samples);
    }
    // The loop ends the same way at the end of the data and on a failed read; only the error code
    // tells them apart.
    const int readError = sf_error(snd.get());
    if (readError != SF_ERR_NO_ERROR)
        throw AudioDecodeError(Kind::Damaged, std::string("the audio file is damaged: ") + sf_error_number(readError));
    converter.finish(out.samples);
    return out;
}

} // namespace talvo::service
