#include "talvo_native_tools/amplitude_calculator.h"

namespace talvo {

AmplitudeCalculator::AmplitudeCalculator(double minDb, std::size_t maxHistory)
    : m_minDb(minDb)
    , m_maxHistory(maxHistory)
{
}

double AmplitudeCalculator::addValue(double db)
{
    if (db > 0)
        db = 0;
    // NaN fails both comparisons: it is not clamped and passes through as NaN.
    const double n = db > m_minDb ? (db - m_minDb) / -m_minDb : (db <= m_minDb ? 0.0 : db);

    m_history.push_back(n);
    if (m_history.size() > m_maxHistory)
        m_history.pop_front();
    if (m_history.size() < 3)
        return n;

    const auto size = m_history.size();
    const double smoothed = 0.6 * m_history[size - 1] + 0.3 * m_history[size - 2] + 0.1 * m_history[size - 3];
    m_history[size - 1] = smoothed;
    return smoothed;
}

} // namespace talvo
