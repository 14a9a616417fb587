#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace talvo::service {

// Counts failed sign-ins per account and per client address over a sliding window. An account is
// refused after `accountLimit` failures within the window, a client address after `addressLimit`,
// until the oldest of them leaves the window. Unknown e-mails are counted like accounts, so that the
// refusal tells nothing about which accounts exist.
class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    SignInThrottle(int accountLimit, int addressLimit, std::chrono::seconds window);

    // How long the caller must wait before trying again; nothing when it may try now.
    std::optional<std::chrono::seconds> retryAfter(const std::string& account, const std::string& address);
    void recordFailure(const std::string& account, const std::string& address);
    // A successful sign-in clears the account's failures (not the address's).
    void recordSuccess(const std::string& account);
    // Forgets failures that left the window.
    void prune();

    // Tracked keys per kind at most; beyond that the least recently failed are forgotten.
    static constexpr size_t kMaxTracked = 50000;

private:
    using Failures = std::vector<Clock::time_point>;
    struct Table {
        int limit;
        std::unordered_map<std::string, Failures> entries;
    };
    std::optional<Clock::duration> waitFor(Table& table, const std::string& key, Clock::time_point now);
    void add(Table& table, const std::string& key, Clock::time_point now);
    void pruneTable(Table& table, Clock::time_point now);

    std::mutex m_mutex;
    std::chrono::seconds m_window;
    Table m_accounts;
    Table m_addresses;
};

} // namespace talvo::service
