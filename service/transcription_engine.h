#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvo::service {

// One recording transcribed while it arrives: feed() its 16 kHz mono samples in order, finish() once
// it ended. Dropping a stream without finish() discards it.
class TranscriptionStream {
public:
    virtual ~TranscriptionStream() = default;
    virtual void feed(const int16_t* samples, size_t count) = 0;
    virtual std::string finish() = 0;
};

// Turns 16 kHz mono speech into text. Implementations are safe to call from many request threads.
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    // Names engine and model, sent to clients as "model".
    virtual std::string modelName() const = 0;
    // `language` is a hint ("de", "en", or empty for any).
    virtual std::string transcribe(const std::vector<int16_t>& samples, const std::string& language) = 0;
    // False when the engine cannot honour the language hint (it still transcribes).
    virtual bool recognises(const std::string& /*language*/) const { return true; }
    // A stream whose text is what transcribe() gives for all of its samples. This one collects the
    // samples and transcribes them at the end.
    virtual std::unique_ptr<TranscriptionStream> startStream(const std::string& language);
};

// Answers every recording with the same text (fast tests, demos).
class FixedEngine : public TranscriptionEngine {
public:
    explicit FixedEngine(std::string text)
        : m_text(std::move(text))
    {
    }
    std::string modelName() const override { return "fixed"; }
    std::string transcribe(const std::vector<int16_t>&, const std::string&) override { return m_text; }

private:
    std::string m_text;
};

// CMU pocketsphinx with Debian's US English model. The model is loaded into `decoders` decoders at
// start; a decoder is not thread-safe, so each transcription borrows one from the pool.
std::unique_ptr<TranscriptionEngine> createPocketsphinxEngine(int decoders);

} // namespace talvo::service
