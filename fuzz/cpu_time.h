#pragma once

#include <chrono>
#include <ctime>

namespace talvo::fuzz {

// The processor time this thread has used. Time limits count it rather than the clock on the wall,
// so a machine busy with other work makes no input look slow.
inline std::chrono::milliseconds threadCpuTime()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

} // namespace talvo::fuzz
