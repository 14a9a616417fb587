#include "encodable_value.h"

#include <cmath>
#include <sstream>

namespace talvo {

std::optional<int64_t> EncodableValue::integer() const
{
    if (auto v = getIf<int32_t>())
        return *v;
    if (auto v = getIf<int64_t>())
        return *v;
    return std::nullopt;
}

namespace {

struct Less {
    template <typename T> bool operator()(const T& a, const T& b) const
    {
        if constexpr (std::is_same_v<T, std::monostate>)
            return false;
        else if constexpr (std::is_same_v<T, EncodableMap>)
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
                    if (x.first < y.first)
                        return true;
                    if (y.first < x.first)
                        return false;
                    return x.second < y.second;
                });
        else if constexpr (std::is_same_v<T, EncodableList>)
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                [](const EncodableValue& x, const EncodableValue& y) { return x < y; });
        else
            return a < b;
    }
};

} // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b)
{
    if (a.index() != b.index())
        return a.index() < b.index();
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            return Less {}(x, *b.getIf<T>());
        },
        a.variant());
}

bool operator==(const EncodableValue& a, const EncodableValue& b)
{
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return true;
            else
                return x == *b.getIf<T>();
        },
        a.variant());
}

namespace {

void write(std::ostringstream& out, const EncodableValue& value)
{
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                out << "null";
            else if constexpr (std::is_same_v<T, bool>)
                out << (x ? "true" : "false");
            else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
                out << x;
            else if constexpr (std::is_same_v<T, std::string>)
                out << '"' << x << '"';
            else if constexpr (std::is_same_v<T, EncodableList>) {
                out << '[';
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i)
                        out << ", ";
                    write(out, x[i]);
                }
                out << ']';
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                out << '{';
                bool first = true;
                for (const auto& [k, v] : x) {
                    if (!first)
                        out << ", ";
                    first = false;
                    write(out, k);
                    out << ": ";
                    write(out, v);
                }
                out << '}';
            } else {
                out << "<" << x.size() << " numbers>";
            }
        },
        value.variant());
}

} // namespace

std::string describe(const EncodableValue& value)
{
    std::ostringstream out;
    write(out, value);
    return out.str();
}

} // namespace talvo
