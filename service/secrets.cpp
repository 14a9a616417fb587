/*
 * Creates random tokens, digests and password hashes with libsodium, and runs the slow password
 * hashing on threads of its own. initSecrets has to succeed first, also before a PasswordHasher is
 * built, because its constructor already computes a hash. hash and verify pack their work into a
 * job, and run queues it and blocks the caller until a worker has finished it. m_mutex guards the
 * queue, the count of pending jobs and the stop flag.
 */
#include "service/secrets.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace talvo::service {

namespace {

std::string toHex(const unsigned char* data, size_t size)
{
    // sodium_bin2hex also writes a terminating zero, so the buffer is one longer than the digits
    // and the zero is removed again: 16 bytes need 33 characters and give 32.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

} // namespace

bool initSecrets()
{
    // libsodium returns 0 the first time and 1 when it was initialised before, so repeated calls
    // also succeed.
    return sodium_init() >= 0;
}

std::string randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return toHex(bytes, sizeof bytes);
}

std::string randomId()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    return toHex(bytes, sizeof bytes);
}

std::string secretDigest(const std::string& secret)
{
    unsigned char digest[crypto_generichash_BYTES];
    // No key and no salt: the same secret gives the same digest each time, which a lookup by
    // digest depends on. Passwords go through computeHash instead.
    crypto_generichash(
        digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
    return toHex(digest, sizeof digest);
}

bool equalSecrets(const std::string& a, const std::string& b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so different lengths have to
    // be settled first.
    if (a.size() != b.size())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

std::string computeHash(const std::string& password)
{
    // The result is zero-terminated text that contains the salt and the limits, so a later check
    // needs nothing but this string.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return hash;
}

} // namespace

// Both numbers are raised to at least 1: without a thread no job would finish, and a limit of 0
// would refuse every call. The dummy hash is computed here, on the calling thread, before the
// workers start.
PasswordHasher::PasswordHasher(int threads, int maxPending)
    : m_maxPending(std::max(maxPending, 1))
    , m_dummyHash(computeHash(randomToken()))
{
    for (int i = 0; i < std::max(threads, 1); ++i) {
        m_threads.emplace_back([this] {
            // Lower priority than the request workers: transcription keeps the processor.
            ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 10);
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(m_mutex);
                    m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                    // The queue can only be empty here when stopping. Jobs that are still queued
                    // are therefore run first, as their callers are waiting for them.
                    if (m_queue.empty())
                        return;
                    job = std::move(m_queue.front());
                    m_queue.pop_front();
                }
                // Runs without the lock, so other workers can take jobs and callers can queue them
                // meanwhile.
                job();
            }
        });
    }
}

// run locks m_mutex again after its job is done, so no call may still be in progress when the
// object goes away.
PasswordHasher::~PasswordHasher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        t.join();
}

// Returns false at once, without running the job, when the limit is reached or the hasher is
// stopping. The job must not throw, since an exception leaving a worker thread ends the process.
bool PasswordHasher::run(std::function<void()> job)
{
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending >= m_maxPending || m_stopping)
            return false;
        ++m_pending;
        m_queue.push_back([&] {
            job();
            {
                std::lock_guard doneLock(doneMutex);
                done = true;
            }
            doneCv.notify_one();
        });
    }
    m_cv.notify_one();
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
    lock.unlock();
    std::lock_guard pendingLock(m_mutex);
    // Lowered only after the job has finished, so the limit covers waiting and running jobs alike.
    --m_pending;
    return true;
}

std::optional<std::string> PasswordHasher::hash(const std::string& password)
{
    std::string result;
    std::exception_ptr error;
    // The exception is caught on the worker and thrown again on the calling thread, where it can
    // be handled.
    const bool ran = run([&] {
        try {
            result = computeHash(password);
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (!ran)
        return std::nullopt;
    if (error)
        std::rethrow_exception(error);
    return result;
}

std::optional<bool> PasswordHasher::verify(const std::string& password, const std::optional<std::string>& storedHash)
{
    bool matches = false;
    const std::string& hash = storedHash ? *storedHash : m_dummyHash;
    const bool ran
        = run([&] { matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0; });
    if (!ran)
        return std::nullopt;
    // A match against the dummy hash must not count, so the answer also requires a stored hash. It
    // is combined after the hashing, which leaves the work equal in both cases.
    return matches && storedHash.has_value();
}

} // namespace talvo::service
