#pragma once

// Decoding a service answer the way the generated clients do, then a write→read round trip.
#include "pemra_auth/api_client.h"
#include "fuzz/cpu_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace talvo::fuzz {

// The clients stop reading a successful answer past this size, so larger ones never reach a model.
inline bool readByClient(size_t size)
{
    return size <= static_cast<size_t>(kMaxResponseBytes);
}

// Reading one answer must take time in proportion to its size: a slow input is a finding, like a
// crash (a quadratic path here would hold the UI thread). The budget, in processor time, is generous
// for sanitizer builds.
class TimeLimit {
public:
    explicit TimeLimit(size_t size)
        : m_size(size)
        , m_budget(std::chrono::milliseconds(2000 + 2 * static_cast<long long>(size / 1024)))
        , m_start(threadCpuTime())
    {
    }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    ~TimeLimit()
    {
        const auto spent = threadCpuTime() - m_start;
        if (spent > m_budget) {
            std::fprintf(stderr, "slow input: %lld ms for %zu bytes (budget %lld ms)\n",
                static_cast<long long>(spent.count()), m_size, static_cast<long long>(m_budget.count()));
            std::abort();
        }
    }

private:
    size_t m_size;
    std::chrono::milliseconds m_budget;
    std::chrono::milliseconds m_start;
};

inline void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "round trip broken: %s\n", what);
        std::abort();
    }
}

// A failure the client reports (talvo::Error) is fine; anything else escapes and counts as a finding.
template <typename T> void decodeModel(const JsonSerializableConverter& converter, const QByteArray& body)
{
    try {
        const ApiResponse<T> response = converter.convertResponse<T>(RawResponse { 200, "OK", {}, body });
        if constexpr (detail::JsonModel<T>) {
            if (!response.body)
                return;
            // The written form reads back to itself (the first read may drop precision it cannot keep).
            const Json written = response.body->toJson();
            const T again = T::fromJson(written);
            check(again.toJson() == written, typeid(T).name());
            (void)response.body->toString();
        }
    } catch (const Error&) {
    }
}

// Every model of `Models` registered, as the client's converter knows them.
template <typename... Models> JsonTypeRegistry registryOf()
{
    JsonTypeRegistry registry;
    (registry.registerFactory<Models>(&Models::fromJson), ...);
    return registry;
}

template <typename... Models> void decodeModels(const JsonSerializableConverter& converter, const QByteArray& body)
{
    (decodeModel<Models>(converter, body), ...);
}

} // namespace talvo::fuzz
