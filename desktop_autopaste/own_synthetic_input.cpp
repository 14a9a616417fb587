/*
 * Counts the running calls and stamps each end, so active() holds during a call and for kTail
 * afterwards.
 */
#include "desktop_autopaste/own_synthetic_input.h"

namespace talvo {

OwnSyntheticInput& OwnSyntheticInput::instance()
{
    static OwnSyntheticInput input;
    return input;
}

void OwnSyntheticInput::begin()
{
    ++m_running;
}

void OwnSyntheticInput::end()
{
    if (m_running > 0)
        --m_running;
    m_lastEnd = std::chrono::steady_clock::now();
}

bool OwnSyntheticInput::active() const
{
    // A default m_lastEnd means nothing has ended yet, so no tail applies.
    return m_running > 0
        || (m_lastEnd != std::chrono::steady_clock::time_point{}
            && std::chrono::steady_clock::now() - m_lastEnd < kTail);
}

} // namespace talvo
