/*
 * Gives an engine a default stream that gathers samples as they arrive and makes one transcribe()
 * call over the whole recording on finish().
 */
#include "service/transcription_engine.h"

namespace talvo::service {

namespace {

class CollectingStream : public TranscriptionStream {
public:
    CollectingStream(TranscriptionEngine& engine, std::string language)
        : m_engine(engine)
        , m_language(std::move(language))
    {
    }
    void feed(const int16_t* samples, size_t count) override
    {
        // Copies the samples, so the caller may reuse its buffer.
        m_samples.insert(m_samples.end(), samples, samples + count);
    }
    std::string finish() override { return m_engine.transcribe(m_samples, m_language); }

private:
    // A reference, so the engine must outlive the stream.
    TranscriptionEngine& m_engine;
    std::string m_language;
    std::vector<int16_t> m_samples;
};

} // namespace

std::unique_ptr<TranscriptionStream> TranscriptionEngine::startStream(const std::string& language)
{
    return std::make_unique<CollectingStream>(*this, language);
}

} // namespace talvo::service
