#pragma once

#include "service/transcription_engine.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace talvo::service {

// A failed call to an outside speech engine. `detail` is for the service's log only (already free of
// the API key, not yet escaped); the client gets the status and code of the kind.
class EngineError : public std::runtime_error {
public:
    enum class Kind {
        Unavailable, // unreachable, 5xx, or no free place in the queue
        TimedOut, // the overall deadline passed, waiting included
        Rejected, // 4xx: the engine refused this request
        BadAnswer, // 200 without a usable transcript
    };
    EngineError(Kind kind, const std::string& detail)
        : std::runtime_error(detail)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct HttpEngineOptions {
    std::string url; // the transcription endpoint, http:// or https://
    std::string model = "whisper-1";
    std::string apiKey; // empty: no Authorization header
    std::chrono::seconds timeout { 120 }; // per recording, waiting for a free place included
    int concurrency = 4; // requests in flight to the engine
    int queue = 32; // requests waiting for a free place; more are refused at once
};

// True when `url` is an http(s) address with a host; `why` says what is wrong otherwise.
bool isValidEngineUrl(const std::string& url, std::string& why);

// Sends each recording as a 16 kHz mono WAV to an OpenAI-compatible "/v1/audio/transcriptions"
// endpoint and returns the answer's "text". Throws EngineError.
std::unique_ptr<TranscriptionEngine> createHttpEngine(const HttpEngineOptions& options);

// The 16-bit PCM WAV file of `samples` (interleaved when there are several channels).
std::string wavFile(const std::vector<int16_t>& samples, int rate = 16000, int channels = 1);

} // namespace talvo::service
