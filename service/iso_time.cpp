/*
 * Converts between clock time points and the whole milliseconds kept in the database, and prints a
 * time point as UTC text.
 */
#include "service/iso_time.h"

#include <cstdio>
#include <ctime>

namespace talvo::service {

int64_t toMillis(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Clock::time_point fromMillis(int64_t ms)
{
    return Clock::time_point(std::chrono::milliseconds(ms));
}

std::string isoUtc(Clock::time_point t)
{
    const int64_t ms = toMillis(t);
    int64_t seconds = ms / 1000;
    int64_t millis = ms % 1000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 ms
    // becomes second -1 plus 999 ms, printed as 23:59:59.999.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min, tm.tm_sec, int(millis));
    return buf;
}

} // namespace talvo::service
