// talvo-service's audio decoders: any uploaded file, FLAC and WAV decoded and converted to 16 kHz mono;
// the same bytes as a stream, in pieces.
#include "service/audio_decoder.h"
#include "service/flac_stream_decoder.h"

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
    try {
        FlacStreamDecoder stream(30);
        std::vector<int16_t> samples;
        const size_t piece = size > 0 ? size_t(data[0]) + 1 : 1;
        for (size_t at = 0; at < size; at += piece)
            stream.feed(std::string_view(bytes).substr(at, piece), samples);
        stream.finish(samples);
        if (samples.size() > size_t(32) * kSpeechRate)
            std::abort();
    } catch (const AudioDecodeError&) {
    }
    return 0;
}
