#include "secrets.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace talvo::service {

namespace {

std::string toHex(const unsigned char* data, size_t size)
{
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

// Bounds the memory of concurrent password hashing.
class HashSlots {
public:
    HashSlots()
        : m_free(std::max(2u, std::thread::hardware_concurrency()))
    {
    }
    void acquire()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_free > 0; });
        --m_free;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_free;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_free;
};

HashSlots& hashSlots()
{
    static HashSlots slots;
    return slots;
}

struct SlotGuard {
    SlotGuard() { hashSlots().acquire(); }
    ~SlotGuard() { hashSlots().release(); }
};

} // namespace

bool initSecrets()
{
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
    crypto_generichash(
        digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
    return toHex(digest, sizeof digest);
}

std::string hashPassword(const std::string& password)
{
    SlotGuard slot;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return hash;
}

bool verifyPassword(const std::string& password, const std::string& hash)
{
    SlotGuard slot;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

} // namespace talvo::service
