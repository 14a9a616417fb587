#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace talvo::service {

class ServiceDatabase;

// Counts failed sign-ins per account and per client address over a sliding window, in the database
// so that the limit holds across replicas. An account is refused after `accountLimit` failures within
// the window, a client address after `addressLimit`, until the oldest of them leaves the window.
// Unknown e-mails are counted like accounts, so that the refusal tells nothing about which accounts
// exist.
class SignInThrottle {
public:
    SignInThrottle(ServiceDatabase& db, int accountLimit, int addressLimit, std::chrono::seconds window);

    // How long the caller must wait before trying again; nothing when it may try now.
    std::optional<std::chrono::seconds> retryAfter(const std::string& account, const std::string& address);
    void recordFailure(const std::string& account, const std::string& address);
    // A successful sign-in clears the account's failures (not the address's).
    void recordSuccess(const std::string& account);
    // Failures before this moment (ms since the epoch) no longer count and may be deleted.
    int64_t forgetBefore() const;

private:
    std::optional<int64_t> waitMs(const char* kind, const std::string& key, int limit, int64_t now);

    ServiceDatabase& m_db;
    int m_accountLimit;
    int m_addressLimit;
    int64_t m_windowMs;
};

} // namespace talvo::service
