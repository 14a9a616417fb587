#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo::service {

class AudioDecodeError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DecodedAudio {
    std::vector<int16_t> samples; // 16 kHz, mono
    int sourceRate = 0;
    int sourceChannels = 0;
};

constexpr int kSpeechRate = 16000;

// Decodes any file libsndfile reads (FLAC, WAV, Ogg, ...) from memory and converts it to 16 kHz mono.
// Throws AudioDecodeError when the bytes are not audio it can read.
DecodedAudio decodeToSpeechFormat(const std::string& bytes);

} // namespace talvo::service
