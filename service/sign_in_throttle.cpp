#include "sign_in_throttle.h"

#include <algorithm>

namespace talvo::service {

SignInThrottle::SignInThrottle(int accountLimit, int addressLimit, std::chrono::seconds window)
    : m_window(window)
    , m_accounts { std::max(accountLimit, 1), {} }
    , m_addresses { std::max(addressLimit, 1), {} }
{
}

std::optional<SignInThrottle::Clock::duration> SignInThrottle::waitFor(
    Table& table, const std::string& key, Clock::time_point now)
{
    auto it = table.entries.find(key);
    if (it == table.entries.end())
        return std::nullopt;
    Failures& failures = it->second;
    std::erase_if(failures, [&](Clock::time_point t) { return now - t >= m_window; });
    if (failures.empty()) {
        table.entries.erase(it);
        return std::nullopt;
    }
    if (int(failures.size()) < table.limit)
        return std::nullopt;
    // Free again when enough of the counted failures have left the window.
    const auto oldestCounted = failures[failures.size() - size_t(table.limit)];
    return oldestCounted + m_window - now;
}

std::optional<std::chrono::seconds> SignInThrottle::retryAfter(const std::string& account, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    const auto a = waitFor(m_accounts, account, now);
    const auto b = waitFor(m_addresses, address, now);
    if (!a && !b)
        return std::nullopt;
    const auto wait = std::max(a.value_or(Clock::duration::zero()), b.value_or(Clock::duration::zero()));
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
}

void SignInThrottle::add(Table& table, const std::string& key, Clock::time_point now)
{
    if (table.entries.size() >= kMaxTracked && !table.entries.contains(key)) {
        pruneTable(table, now);
        if (table.entries.size() >= kMaxTracked) {
            auto oldest = std::min_element(table.entries.begin(), table.entries.end(),
                [](const auto& x, const auto& y) { return x.second.back() < y.second.back(); });
            table.entries.erase(oldest);
        }
    }
    Failures& failures = table.entries[key];
    failures.push_back(now);
    // Only the newest `limit` failures decide anything.
    if (failures.size() > size_t(table.limit))
        failures.erase(failures.begin(), failures.end() - table.limit);
}

void SignInThrottle::recordFailure(const std::string& account, const std::string& address)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    add(m_accounts, account, now);
    add(m_addresses, address, now);
}

void SignInThrottle::recordSuccess(const std::string& account)
{
    std::lock_guard lock(m_mutex);
    m_accounts.entries.erase(account);
}

void SignInThrottle::pruneTable(Table& table, Clock::time_point now)
{
    std::erase_if(table.entries, [&](const auto& entry) { return now - entry.second.back() >= m_window; });
}

void SignInThrottle::prune()
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    pruneTable(m_accounts, now);
    pruneTable(m_addresses, now);
}

} // namespace talvo::service
