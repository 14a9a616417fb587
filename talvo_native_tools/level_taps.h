#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace talvo {

// Per-listener level readings cut from the captured samples: every `intervalFrames` samples give one
// reading, the peak of those samples in dBFS. Listeners come and go on the UI thread while the
// capture thread feeds samples, hence the lock.
class LevelTaps {
public:
    struct Reading {
        int tapId;
        double db;
    };

    // Level of digital silence: there is no finite dBFS for a peak of zero.
    static constexpr double kSilenceDb = -160.0;

    static double peakToDb(int peak);

    int add(std::int64_t intervalFrames);
    void remove(int tapId);
    // Starts every listener's interval afresh (a new recording).
    void restart();
    void feed(std::span<const std::int16_t> samples, std::vector<Reading>& readings);

private:
    struct Tap {
        int id;
        std::int64_t intervalFrames;
        std::int64_t count = 0;
        int peak = 0;
    };

    std::mutex m_mutex;
    std::vector<Tap> m_taps;
    int m_nextId = 0;
};

} // namespace talvo
