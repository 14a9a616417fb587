#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace talvo::service {

using Clock = std::chrono::system_clock;

// Milliseconds since the epoch: how times are kept in the database.
int64_t toMillis(Clock::time_point t);
Clock::time_point fromMillis(int64_t ms);

// ISO 8601 in UTC with milliseconds, e.g. "2026-01-31T12:00:00.000Z".
std::string isoUtc(Clock::time_point t);

} // namespace talvo::service
