#pragma once

#include <optional>
#include <type_traits>

namespace talvo::Utils {

// absent stays absent; otherwise fn(value).
template <typename T, typename Fn>
auto ifNotNull(const std::optional<T>& value, Fn&& fn) -> std::optional<std::remove_cvref_t<std::invoke_result_t<Fn, const T&>>>
{
    if (!value)
        return std::nullopt;
    return fn(*value);
}

} // namespace talvo::Utils
