#include "audio_decoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvo::service {

namespace {

struct MemoryFile {
    const std::string& bytes;
    sf_count_t position = 0;
};

sf_count_t memLength(void* user)
{
    return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size());
}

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

} // namespace

DecodedAudio decodeToSpeechFormat(const std::string& bytes)
{
    if (bytes.empty())
        throw AudioDecodeError("the audio file is empty");
    MemoryFile file { bytes };
    SF_VIRTUAL_IO io { memLength, memSeek, memRead, memWrite, memTell };
    SF_INFO info {};
    SNDFILE* snd = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!snd)
        throw AudioDecodeError(std::string("the audio file cannot be decoded: ") + sf_strerror(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(snd);
        throw AudioDecodeError("the audio file has no usable format");
    }

    // Read as float, mixed down to mono.
    std::vector<float> mono;
    std::vector<float> block(size_t(4096) * size_t(info.channels));
    for (;;) {
        const sf_count_t frames = sf_readf_float(snd, block.data(), 4096);
        if (frames <= 0)
            break;
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[size_t(i) * size_t(info.channels) + size_t(c)];
            mono.push_back(sum / float(info.channels));
        }
    }
    const int readError = sf_error(snd);
    sf_close(snd);
    if (readError != SF_ERR_NO_ERROR)
        throw AudioDecodeError(std::string("the audio file is damaged: ") + sf_error_number(readError));

    std::vector<float> resampled;
    if (info.samplerate == kSpeechRate || mono.empty()) {
        resampled = std::move(mono);
    } else {
        const double ratio = double(kSpeechRate) / double(info.samplerate);
        resampled.resize(size_t(std::ceil(double(mono.size()) * ratio)) + 16);
        SRC_DATA data {};
        data.data_in = mono.data();
        data.input_frames = long(mono.size());
        data.data_out = resampled.data();
        data.output_frames = long(resampled.size());
        data.src_ratio = ratio;
        if (const int err = src_simple(&data, SRC_SINC_FASTEST, 1); err != 0)
            throw AudioDecodeError(std::string("the audio cannot be resampled: ") + src_strerror(err));
        resampled.resize(size_t(data.output_frames_gen));
    }

    DecodedAudio out;
    out.sourceRate = info.samplerate;
    out.sourceChannels = info.channels;
    out.samples.resize(resampled.size());
    for (size_t i = 0; i < resampled.size(); ++i)
        out.samples[i] = int16_t(std::lrint(std::clamp(resampled[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

} // namespace talvo::service
