// talvo-service's audio decoder: any uploaded file, FLAC and WAV decoded and converted to 16 kHz mono.
#include "audio_decoder.h"

#include <cstdlib>

using namespace talvo::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)detectAudioFormat(bytes);
    try {
        // A short limit keeps each run fast; the limit's own checks stay in reach.
        const DecodedAudio audio = decodeToSpeechFormat(bytes, 30);
        if (audio.samples.size() > size_t(32) * kSpeechRate)
            std::abort();
    } catch (const AudioDecodeError&) {
    }
    return 0;
}
