#pragma once

#include <cstddef>
#include <deque>

namespace talvo {

// Turns level readings in dBFS into a smoothed 0…1 display level. One calculator per recording.
class AmplitudeCalculator {
public:
    explicit AmplitudeCalculator(double minDb = -60.0, std::size_t maxHistory = 200);

    double addValue(double db);

    double minDb() const { return m_minDb; }
    std::size_t maxHistory() const { return m_maxHistory; }
    const std::deque<double>& history() const { return m_history; }

private:
    double m_minDb;
    std::size_t m_maxHistory;
    std::deque<double> m_history;
};

} // namespace talvo
