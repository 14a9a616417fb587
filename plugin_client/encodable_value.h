#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace talvo {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant = std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
    std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

// One value of the standard channel encoding. Maps accept any value as key, so values are ordered
// (by kind first, then by content).
// Holds the variant rather than deriving from it, so the standard comparison operators of the
// (self-referential) variant never take part in overload resolution.
class EncodableValue {
public:
    EncodableValue() = default;
    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, EncodableValue> && std::is_constructible_v<EncodableVariant, T>)
        EncodableValue(T&& value)
        : m_value(std::forward<T>(value))
    {
    }
    // Without this a string literal would turn into a bool.
    EncodableValue(const char* text)
        : m_value(std::string(text))
    {
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    size_t index() const { return m_value.index(); }
    const EncodableVariant& variant() const { return m_value; }

    template <typename T> const T* getIf() const { return std::get_if<T>(&m_value); }

    // An integer of either width; the codec picks the narrower one when encoding.
    std::optional<int64_t> integer() const;

    friend bool operator<(const EncodableValue& a, const EncodableValue& b);
    friend bool operator==(const EncodableValue& a, const EncodableValue& b);
    friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }

private:
    EncodableVariant m_value;
};

// Readable form for logs and test failures.
std::string describe(const EncodableValue& value);

} // namespace talvo
