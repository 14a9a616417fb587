#pragma once

// Decoding a service answer the way the generated clients do, then a write→read round trip.
#include "api_client.h"

#include <cstdio>
#include <cstdlib>

namespace talvo::fuzz {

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

} // namespace talvo::fuzz
