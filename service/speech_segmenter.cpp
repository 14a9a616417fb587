/*
 * Splits a sample stream into parts by tracking one loudness value per 30 ms frame. feed collects
 * samples and energy, frameDone turns a full frame into a level and decides whether to cut, and
 * finish hands over what is left. The noise floor comes from m_recentDb, which survives cuts,
 * while m_part and m_partDb start again with each part.
 */
#include "service/speech_segmenter.h"

#include <algorithm>
#include <cmath>

namespace talvo::service {

namespace {

constexpr int kFrameMs = 30;
// Speech has quieter moments within seconds, so the quietest frame of this window is the noise.
constexpr size_t kFloorFrames = 100;

} // namespace

SpeechSegmenter::SpeechSegmenter()
    : SpeechSegmenter(Options {})
{
}

SpeechSegmenter::SpeechSegmenter(const Options& options)
    : m_options(options)
{
}

std::vector<std::vector<int16_t>> SpeechSegmenter::feed(const int16_t* samples, size_t count)
{
    std::vector<std::vector<int16_t>> parts;
    for (size_t i = 0; i < count; ++i) {
        m_part.push_back(samples[i]);
        const double v = samples[i];
        m_frameEnergy += v * v;
        if (++m_frameFill == kFrame)
            frameDone(parts);
    }
    return parts;
}

std::vector<int16_t> SpeechSegmenter::finish()
{
    std::vector<int16_t> rest;
    if (!m_anyPart || partHasSpeech())
        rest = std::move(m_part);
    m_part.clear();
    m_partDb.clear();
    m_frameFill = 0;
    m_frameEnergy = 0;
    return rest;
}

double SpeechSegmenter::threshold() const
{
    // Needs at least one frame level: both callers get here only after frameDone has pushed one,
    // and m_recentDb is not emptied afterwards.
    const double floorDb = *std::min_element(m_recentDb.begin(), m_recentDb.end());
    return std::max(floorDb + m_options.speechAboveFloorDb, m_options.minSpeechDbfs);
}

bool SpeechSegmenter::partHasSpeech() const
{
    return !m_partDb.empty() && *std::max_element(m_partDb.begin(), m_partDb.end()) >= threshold();
}

void SpeechSegmenter::frameDone(std::vector<std::vector<int16_t>>& parts)
{
    const double rms = std::sqrt(m_frameEnergy / double(kFrame));
    // Clamping rms to 1 keeps log10 away from zero for digital silence, which then reads about
    // -90.3 dB.
    const double db = 20 * std::log10(std::max(rms, 1.0) / 32768.0);
    m_frameFill = 0;
    m_frameEnergy = 0;
    m_recentDb.push_back(db);
    if (m_recentDb.size() > kFloorFrames)
        m_recentDb.pop_front();
    m_partDb.push_back(db);

    // Rounds up to whole frames: 600 ms gives 20, 610 ms gives 21. The part must be longer than
    // that, so at least one frame precedes the pause.
    const size_t pauseFrames = size_t((m_options.minPauseMs + kFrameMs - 1) / kFrameMs);
    if (m_partDb.size() > pauseFrames) {
        const double limit = threshold();
        const bool paused = std::all_of(m_partDb.end() - std::ptrdiff_t(pauseFrames), m_partDb.end(),
            [limit](double frame) { return frame < limit; });
        if (paused && partHasSpeech())
            return cut(parts);
    }
    if (int(m_partDb.size()) * kFrameMs >= m_options.maxPartMs)
        cut(parts);
}

void SpeechSegmenter::cut(std::vector<std::vector<int16_t>>& parts)
{
    parts.push_back(std::move(m_part));
    m_part.clear();
    m_partDb.clear();
    m_anyPart = true;
}

} // namespace talvo::service
