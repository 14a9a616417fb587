#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo::service {

class AudioDecodeError : public std::runtime_error {
public:
    enum class Kind { Unsupported, TooLong, Damaged };
    AudioDecodeError(Kind kind, const std::string& what)
        : std::runtime_error(what)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct DecodedAudio {
    std::vector<int16_t> samples; // 16 kHz, mono
    int sourceRate = 0;
    int sourceChannels = 0;
};

constexpr int kSpeechRate = 16000;

// What the clients upload: FLAC and WAV recordings are decoded, M4A (AAC) recordings are only stored.
enum class AudioFormat { Unknown, Flac, Wav, M4a };

// The container, from the file's signature. M4A counts only when its top-level boxes start with
// "ftyp", hold a "moov" and exactly fill the file.
AudioFormat detectAudioFormat(const std::string& bytes);

// Decodes a FLAC or WAV file from memory and converts it to 16 kHz mono. A file whose header announces
// more than `maxSeconds` is refused before decoding; a file whose length is unknown or wrong stops
// being decoded once it passes `maxSeconds`. Throws AudioDecodeError.
DecodedAudio decodeToSpeechFormat(const std::string& bytes, double maxSeconds);

// Throws AudioDecodeError unless the rate and channel count are ones the service converts.
void checkSourceFormat(int rate, int channels);
// The refusal of a recording longer than `maxSeconds`.
AudioDecodeError audioTooLong(double maxSeconds);

// Mixes interleaved float audio of any rate down to 16 kHz mono, block by block, keeping the
// resampler's state between blocks.
class SpeechConverter {
public:
    SpeechConverter(int rate, int channels);
    ~SpeechConverter();
    SpeechConverter(const SpeechConverter&) = delete;
    SpeechConverter& operator=(const SpeechConverter&) = delete;

    // Appends what `count` frames of `frames` give to `out`.
    void convert(const float* frames, size_t count, std::vector<int16_t>& out);
    // Appends the resampler's tail once the input ended.
    void finish(std::vector<int16_t>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace talvo::service
