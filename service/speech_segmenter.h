#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace talvo::service {

// Cuts 16 kHz mono speech at pauses, so that each finished part can be transcribed while the speaker
// goes on. An energy detector: a 30 ms frame is speech when it is well above the noise floor (the
// quietest frame of the last 3 s) and not too quiet in itself. A part ends once the last `minPauseMs`
// held no speech while something before did; none grows past `maxPartMs`. Frames are judged against
// the floor as it is now, so speech at the very start counts once a quieter moment showed the floor.
// The parts, joined, are the input sample for sample, up to a trailing silence.
class SpeechSegmenter {
public:
    struct Options {
        int minPauseMs = 600;
        int maxPartMs = 30000;
        double speechAboveFloorDb = 12;
        double minSpeechDbfs = -50;
    };
    SpeechSegmenter();
    explicit SpeechSegmenter(const Options& options);

    // Adds samples; returns the parts they finished, in order.
    std::vector<std::vector<int16_t>> feed(const int16_t* samples, size_t count);
    // The end of the audio: the rest, or nothing when it holds no speech and an earlier part was
    // returned (a recording without any speech comes back whole).
    std::vector<int16_t> finish();

    static constexpr size_t kFrame = 480; // 30 ms

private:
    void frameDone(std::vector<std::vector<int16_t>>& parts);
    double threshold() const;
    bool partHasSpeech() const;
    void cut(std::vector<std::vector<int16_t>>& parts);

    Options m_options;
    std::vector<int16_t> m_part;
    std::vector<double> m_partDb; // level of each whole frame of the part
    size_t m_frameFill = 0; // samples of the current frame
    double m_frameEnergy = 0;
    std::deque<double> m_recentDb; // frame levels of the last 3 s
    bool m_anyPart = false;
};

} // namespace talvo::service
