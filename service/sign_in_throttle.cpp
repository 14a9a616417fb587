/*
 * Slows down password guessing by counting recent failed sign-ins per account and per client
 * address. The counts live in the database, and this class adds the limits and the sliding window.
 */
#include "service/sign_in_throttle.h"

#include "service/iso_time.h"
#include "service/service_database.h"

#include <algorithm>

namespace talvo::service {

// Limits are raised to at least 1, as waitMs reads the last failure of a list that a limit of 0
// would leave empty.
SignInThrottle::SignInThrottle(ServiceDatabase& db, int accountLimit, int addressLimit, std::chrono::seconds window)
    : m_db(db)
    , m_accountLimit(std::max(accountLimit, 1))
    , m_addressLimit(std::max(addressLimit, 1))
    , m_windowMs(std::chrono::duration_cast<std::chrono::milliseconds>(window).count())
{
}

std::optional<int64_t> SignInThrottle::waitMs(const char* kind, const std::string& key, int limit, int64_t now)
{
    // The list is newest first, so its last entry decides: with limit 5, a 900 s window and the
    // fifth newest failure 600 s ago, 300 s remain.
    const auto failures = m_db.signInFailures(kind, key, now - m_windowMs, limit);
    if (int(failures.size()) < limit)
        return std::nullopt;
    // Free again when enough of the counted failures have left the window.
    return failures.back() + m_windowMs - now;
}

std::optional<std::chrono::seconds> SignInThrottle::retryAfter(const std::string& account, const std::string& address)
{
    const int64_t now = toMillis(Clock::now());
    const auto a = waitMs("account", account, m_accountLimit, now);
    const auto b = waitMs("address", address, m_addressLimit, now);
    if (!a && !b)
        return std::nullopt;
    const int64_t wait = std::max(a.value_or(0), b.value_or(0));
    // Rounds up, so 1500 ms becomes 2 s and a caller does not retry too early.
    return std::chrono::seconds(std::max<int64_t>(1, (wait + 999) / 1000));
}

void SignInThrottle::recordFailure(const std::string& account, const std::string& address)
{
    m_db.recordSignInFailure(account, address, toMillis(Clock::now()));
}

void SignInThrottle::recordSuccess(const std::string& account)
{
    m_db.clearSignInFailures("account", account);
}

int64_t SignInThrottle::forgetBefore() const
{
    return toMillis(Clock::now()) - m_windowMs;
}

} // namespace talvo::service
