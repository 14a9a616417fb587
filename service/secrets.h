#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvo::service {

// libsodium must be initialised once before any of these are used.
bool initSecrets();

// 256 random bits as 64 lowercase hex characters (tokens, session ids, cookie secrets).
std::string randomToken();

// Short random identifier for stored records (128 bits, hex).
std::string randomId();

// One-way digest of a high-entropy secret, for looking it up without keeping it in clear.
std::string secretDigest(const std::string& secret);

// Compares two texts in a time that does not depend on where they differ.
bool equalSecrets(const std::string& a, const std::string& b);

// Salted argon2id hashes (libsodium's crypto_pwhash_str, interactive limits: 64 MiB each) computed on
// a few threads of their own at a low scheduling priority, so that a flood of sign-ins neither takes
// every request worker nor the processor from transcription. At most `maxPending` jobs wait or run;
// beyond that a call answers "busy" (nullopt) at once.
class PasswordHasher {
public:
    PasswordHasher(int threads, int maxPending);
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    std::optional<std::string> hash(const std::string& password);
    // Without a stored hash the password is checked against a hash of nothing, so that an unknown
    // account costs the same time as a wrong password; the answer is then false.
    std::optional<bool> verify(const std::string& password, const std::optional<std::string>& storedHash);

private:
    bool run(std::function<void()> job);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    int m_pending = 0;
    int m_maxPending;
    bool m_stopping = false;
    std::string m_dummyHash;
};

} // namespace talvo::service
