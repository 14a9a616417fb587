#include "service/request_guards.h"
#include "service/speech_segmenter.h"
#include "service/transcription_engine.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <vector>

#ifndef TALVO_POCKETSPHINX_MODEL_DIR
#define TALVO_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace talvo::service {

namespace {

// Samples per call into the decoder. Its running normalisation moves on per call, so every
// utterance is cut into the same blocks, whether the recording came whole or as a stream.
constexpr size_t kBlock = 4096;
// The start of an utterance from which the normalisation begins; a shorter one is used whole. Its
// decoding waits for it, so a longer one leaves more to do when the speaker stops (3 s left about 1 s),
// and a shorter one hears short phrases worse (1 s missed "hello world").
constexpr size_t kWarmUp = 2 * 16000;

// One utterance (the speech between two pauses) through one decoder. The decoder's normalisation
// (cepstral mean) starts from the mean of the utterance's first seconds and follows it live from
// there, and the decoder forgets the noise level of earlier ones: the text depends on nothing but the
// samples, and the decoding can start while the recording still arrives.
class Utterance {
public:
    explicit Utterance(const std::vector<mfcc_t>& fallbackMean)
        : m_fallbackMean(fallbackMean)
    {
    }

    void add(const int16_t* samples, size_t count) { m_pending.insert(m_pending.end(), samples, samples + count); }

    // Decodes the complete blocks at hand.
    void advance(ps_decoder_t* decoder)
    {
        if (!m_started) {
            if (m_pending.size() < kWarmUp)
                return;
            start(decoder);
        }
        while (m_pending.size() - m_at >= kBlock) {
            process(decoder, m_pending.data() + m_at, kBlock);
            m_at += kBlock;
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(m_at));
        m_at = 0;
    }

    std::string finish(ps_decoder_t* decoder)
    {
        if (!m_started)
            start(decoder);
        advance(decoder);
        if (m_pending.size() > m_at)
            process(decoder, m_pending.data() + m_at, m_pending.size() - m_at);
        m_started = false;
        if (ps_end_utt(decoder) < 0)
            throw std::runtime_error("pocketsphinx: cannot end the utterance");
        int32 score = 0;
        const char* hyp = ps_get_hyp(decoder, &score);
        return hyp ? std::string(hyp) : std::string();
    }

    // Leaves the decoder ready for the next recording.
    void abandon(ps_decoder_t* decoder)
    {
        if (m_started)
            ps_end_utt(decoder);
        m_started = false;
    }

private:
    void start(ps_decoder_t* decoder)
    {
        const std::vector<mfcc_t> mean = meanCepstrum(decoder, std::min(m_pending.size(), kWarmUp));
        if (ps_start_stream(decoder) < 0 || ps_start_utt(decoder) < 0)
            throw std::runtime_error("pocketsphinx: cannot start an utterance");
        m_started = true;
        feat_t* features = ps_get_feat(decoder);
        features->cmn = CMN_LIVE;
        cmn_live_set(features->cmn_struct, mean.data());
    }

    static void process(ps_decoder_t* decoder, const int16_t* samples, size_t count)
    {
        if (ps_process_raw(decoder, samples, count, FALSE, FALSE) < 0)
            throw std::runtime_error("pocketsphinx: decoding failed");
    }

    // The mean cepstrum of the first `count` samples, as the decoder's front end computes it: for a
    // recording within the warm-up, the normalisation of the whole recording at once.
    std::vector<mfcc_t> meanCepstrum(ps_decoder_t* decoder, size_t count)
    {
        fe_t* fe = ps_get_fe(decoder);
        const size_t width = size_t(fe_get_output_size(fe));
        std::vector<mfcc_t> sum(width, 0);
        size_t frames = 0;
        constexpr int32 kFrames = 256;
        std::vector<mfcc_t> storage(size_t(kFrames) * width);
        std::vector<mfcc_t*> rows(kFrames);
        for (int32 i = 0; i < kFrames; ++i)
            rows[size_t(i)] = storage.data() + size_t(i) * width;
        // Frames of no energy do not count, as in the decoder's own normalisation.
        auto addRows = [&](int32 n) {
            for (int32 i = 0; i < n; ++i) {
                if (rows[size_t(i)][0] < 0)
                    continue;
                for (size_t j = 0; j < width; ++j)
                    sum[j] += rows[size_t(i)][j];
                ++frames;
            }
        };
        fe_start_stream(fe);
        fe_start_utt(fe);
        const int16* in = m_pending.data();
        size_t left = count;
        while (left > 0) {
            int32 n = kFrames;
            const size_t before = left;
            if (fe_process_frames(fe, &in, &left, rows.data(), &n, nullptr) < 0)
                throw std::runtime_error("pocketsphinx: the front end failed");
            addRows(n);
            if (n == 0 && left == before)
                break;
        }
        int32 last = 0;
        fe_end_utt(fe, rows[0], &last);
        addRows(last);
        if (frames == 0)
            return m_fallbackMean;
        for (auto& v : sum)
            v /= mfcc_t(frames);
        return sum;
    }

    const std::vector<mfcc_t>& m_fallbackMean;
    std::vector<int16_t> m_pending;
    size_t m_at = 0;
    bool m_started = false;
};

// A recording cut at its pauses into utterances, each decoded as it arrives, the texts joined. When
// the recording ends only its last utterance is left to finish, and a whole file is cut and decoded
// exactly as the same recording streamed.
class Recording {
public:
    explicit Recording(const std::vector<mfcc_t>& fallbackMean)
        : m_fallbackMean(fallbackMean)
    {
        m_utterances.emplace_back(m_fallbackMean);
    }

    void add(const int16_t* samples, size_t count)
    {
        for (const auto& part : m_segmenter.feed(samples, count)) {
            // The part ends within these samples; what came before is in the current utterance.
            const size_t missing = part.size() - m_current;
            m_utterances.back().add(samples, missing);
            samples += missing;
            count -= missing;
            m_utterances.emplace_back(m_fallbackMean);
            m_current = 0;
        }
        m_utterances.back().add(samples, count);
        m_current += count;
    }

    // Decodes what is at hand.
    void advance(ps_decoder_t* decoder)
    {
        while (m_utterances.size() > 1) {
            m_texts.push_back(m_utterances.front().finish(decoder));
            m_utterances.pop_front();
        }
        m_utterances.back().advance(decoder);
    }

    std::string finish(ps_decoder_t* decoder)
    {
        // A trailing silence is not decoded.
        if (m_segmenter.finish().empty() && m_utterances.size() > 1) {
            m_utterances.back().abandon(decoder);
            m_utterances.pop_back();
        }
        while (!m_utterances.empty()) {
            m_texts.push_back(m_utterances.front().finish(decoder));
            m_utterances.pop_front();
        }
        std::string text;
        for (const auto& t : m_texts) {
            if (t.empty())
                continue;
            if (!text.empty())
                text += ' ';
            text += t;
        }
        return text;
    }

    void abandon(ps_decoder_t* decoder)
    {
        for (auto& u : m_utterances)
            u.abandon(decoder);
    }

private:
    const std::vector<mfcc_t>& m_fallbackMean;
    SpeechSegmenter m_segmenter;
    std::deque<Utterance> m_utterances; // finished by a pause but not yet decoded, then the current one
    size_t m_current = 0; // samples in the current utterance
    std::vector<std::string> m_texts;
};

class PocketsphinxEngine : public TranscriptionEngine {
public:
    explicit PocketsphinxEngine(int decoders)
    {
        const std::string base = TALVO_POCKETSPHINX_MODEL_DIR "/en-us";
        for (int i = 0; i < decoders; ++i) {
            // No second (flat) pass: it runs over a whole utterance only once the utterance has ended,
            // so it cannot keep up with a stream and costs seconds after the speaker stops. On the
            // LibriVox recordings it did not help either (32.9 % of words wrong with it, 29.6 % without).
            cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (base + "/en-us").c_str(), "-lm",
                (base + "/en-us.lm.bin").c_str(), "-dict", (base + "/cmudict-en-us.dict").c_str(), "-fwdflat", "no",
                "-logfn", "/dev/null", nullptr);
            if (!config)
                throw std::runtime_error("pocketsphinx: invalid configuration");
            ps_decoder_t* decoder = ps_init(config);
            cmd_ln_free_r(config);
            if (!decoder)
                throw std::runtime_error("pocketsphinx: cannot load the model from " + base);
            m_all.push_back(decoder);
            m_free.push_back(decoder);
        }
        // The model's own initial mean, for a recording too quiet to give one.
        const cmn_t* cmn = ps_get_feat(m_all.front())->cmn_struct;
        m_fallbackMean.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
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
        noteLanguage(language);
        Recording recording(m_fallbackMean);
        recording.add(samples.data(), samples.size());
        ps_decoder_t* decoder = acquire(true);
        std::string text;
        try {
            text = recording.finish(decoder);
        } catch (...) {
            recording.abandon(decoder);
            release(decoder);
            throw;
        }
        release(decoder);
        return text;
    }

    std::unique_ptr<TranscriptionStream> startStream(const std::string& language) override;

    // A free decoder; without `wait`, nothing when all are taken.
    ps_decoder_t* acquire(bool wait)
    {
        std::unique_lock lock(m_mutex);
        if (wait)
            m_cv.wait(lock, [this] { return !m_free.empty(); });
        else if (m_free.empty())
            return nullptr;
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

    const std::vector<mfcc_t>& fallbackMean() const { return m_fallbackMean; }

    void noteLanguage(const std::string& language)
    {
        if (!language.empty() && language.rfind("en", 0) != 0) {
            std::call_once(m_languageNote, [&] {
                std::cout << "Only the US English pocketsphinx model is installed; the language hint \""
                          << escapeForLog(language) << "\" is ignored" << std::endl;
            });
        }
    }

private:
    std::vector<ps_decoder_t*> m_all;
    std::vector<ps_decoder_t*> m_free;
    std::vector<mfcc_t> m_fallbackMean;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::once_flag m_languageNote;
};

// Decodes while the recording arrives, on a decoder of the pool held from the first free moment to
// the end; until one is free the samples wait.
class PocketsphinxStream : public TranscriptionStream {
public:
    explicit PocketsphinxStream(PocketsphinxEngine& engine)
        : m_engine(engine)
        , m_recording(engine.fallbackMean())
        , m_decoder(engine.acquire(false))
    {
    }

    ~PocketsphinxStream() override
    {
        if (!m_decoder)
            return;
        m_recording.abandon(m_decoder);
        m_engine.release(m_decoder);
    }

    void feed(const int16_t* samples, size_t count) override
    {
        m_recording.add(samples, count);
        if (!m_decoder)
            m_decoder = m_engine.acquire(false);
        if (m_decoder)
            m_recording.advance(m_decoder);
    }

    std::string finish() override
    {
        if (!m_decoder)
            m_decoder = m_engine.acquire(true);
        return m_recording.finish(m_decoder);
    }

private:
    PocketsphinxEngine& m_engine;
    Recording m_recording;
    ps_decoder_t* m_decoder;
};

std::unique_ptr<TranscriptionStream> PocketsphinxEngine::startStream(const std::string& language)
{
    noteLanguage(language);
    return std::make_unique<PocketsphinxStream>(*this);
}

} // namespace

std::unique_ptr<TranscriptionEngine> createPocketsphinxEngine(int decoders)
{
    return std::make_unique<PocketsphinxEngine>(decoders < 1 ? 1 : decoders);
}

} // namespace talvo::service
