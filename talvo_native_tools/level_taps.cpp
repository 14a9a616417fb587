/*
 * Cuts one sample stream into peak readings at each listener's own interval. add() registers an
 * interval, and feed() carries every tap's count and peak on from block to block, so intervals
 * need not match block sizes.
 */
#include "talvo_native_tools/level_taps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace talvo {

double LevelTaps::peakToDb(int peak)
{
    if (peak <= 0)
        return kSilenceDb;
    // A peak of 16384 is half of full scale, about -6.02 dB; 32768 gives 0.
    return std::max(kSilenceDb, 20.0 * std::log10(peak / 32768.0));
}

int LevelTaps::add(std::int64_t intervalFrames)
{
    std::lock_guard lock(m_mutex);
    const int id = ++m_nextId;
    m_taps.push_back(Tap { id, std::max<std::int64_t>(1, intervalFrames) });
    return id;
}

void LevelTaps::remove(int tapId)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_taps, [tapId](const Tap& tap) { return tap.id == tapId; });
}

void LevelTaps::restart()
{
    std::lock_guard lock(m_mutex);
    for (auto& tap : m_taps) {
        tap.count = 0;
        tap.peak = 0;
    }
}

void LevelTaps::feed(std::span<const std::int16_t> samples, std::vector<Reading>& readings)
{
    std::lock_guard lock(m_mutex);
    for (auto& tap : m_taps) {
        for (const std::int16_t sample : samples) {
            // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
            tap.peak = std::max(tap.peak, std::abs(static_cast<int>(sample)));
            if (++tap.count == tap.intervalFrames) {
                readings.push_back({ tap.id, peakToDb(tap.peak) });
                tap.count = 0;
                tap.peak = 0;
            }
        }
    }
}

} // namespace talvo
