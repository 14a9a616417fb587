#include "request_guards.h"
#include "transcription_engine.h"

#include <pocketsphinx.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>

#ifndef TALVO_POCKETSPHINX_MODEL_DIR
#define TALVO_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace talvo::service {

namespace {

class PocketsphinxEngine : public TranscriptionEngine {
public:
    explicit PocketsphinxEngine(int decoders)
    {
        const std::string base = TALVO_POCKETSPHINX_MODEL_DIR "/en-us";
        for (int i = 0; i < decoders; ++i) {
            cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (base + "/en-us").c_str(), "-lm",
                (base + "/en-us.lm.bin").c_str(), "-dict", (base + "/cmudict-en-us.dict").c_str(), "-logfn",
                "/dev/null", nullptr);
            if (!config)
                throw std::runtime_error("pocketsphinx: invalid configuration");
            ps_decoder_t* decoder = ps_init(config);
            cmd_ln_free_r(config);
            if (!decoder)
                throw std::runtime_error("pocketsphinx: cannot load the model from " + base);
            m_all.push_back(decoder);
            m_free.push_back(decoder);
        }
    }

    ~PocketsphinxEngine() override
    {
        for (auto* d : m_all)
            ps_free(d);
    }

    std::string modelName() const override { return "pocketsphinx-en-us"; }
    bool recognises(const std::string& language) const override
    {
        return language.empty() || language == "en" || language.rfind("en-", 0) == 0;
    }

    std::string transcribe(const std::vector<int16_t>& samples, const std::string& language) override
    {
        if (!language.empty() && language.rfind("en", 0) != 0) {
            std::call_once(m_languageNote, [&] {
                std::cout << "Only the US English pocketsphinx model is installed; the language hint \""
                          << escapeForLog(language) << "\" is ignored" << std::endl;
            });
        }
        ps_decoder_t* decoder = acquire();
        std::string text;
        try {
            text = decode(decoder, samples);
        } catch (...) {
            release(decoder);
            throw;
        }
        release(decoder);
        return text;
    }

private:
    static std::string decode(ps_decoder_t* decoder, const std::vector<int16_t>& samples)
    {
        if (ps_start_utt(decoder) < 0)
            throw std::runtime_error("pocketsphinx: cannot start an utterance");
        // The whole recording is at hand: decoding it as one full utterance lets the decoder normalise
        // over all of it, which short dictations need.
        if (!samples.empty() && ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE) < 0) {
            ps_end_utt(decoder);
            throw std::runtime_error("pocketsphinx: decoding failed");
        }
        ps_end_utt(decoder);
        int32 score = 0;
        const char* hyp = ps_get_hyp(decoder, &score);
        return hyp ? std::string(hyp) : std::string();
    }

    ps_decoder_t* acquire()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_free.empty(); });
        ps_decoder_t* d = m_free.back();
        m_free.pop_back();
        return d;
    }

    void release(ps_decoder_t* d)
    {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(d);
        }
        m_cv.notify_one();
    }

    std::vector<ps_decoder_t*> m_all;
    std::vector<ps_decoder_t*> m_free;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::once_flag m_languageNote;
};

} // namespace

std::unique_ptr<TranscriptionEngine> createPocketsphinxEngine(int decoders)
{
    return std::make_unique<PocketsphinxEngine>(decoders < 1 ? 1 : decoders);
}

} // namespace talvo::service
