/*
 * Orders, compares and prints the values of the channel encoding. Each operation looks at the kind
 * held by the variant first and then at the content, calling itself again for the elements of
 * lists and maps. The ordering is what lets a value serve as a key in EncodableMap, so a change to
 * it changes which keys count as the same. Equality takes a separate path through the == of the
 * held types.
 */
#include "plugin_client/encodable_value.h"

#include <cmath>
#include <sstream>

namespace talvo {

// Widens an int32_t to int64_t, so callers need not care about the width. Other kinds give
// nullopt, even a bool or a double such as 1.0.
std::optional<int64_t> EncodableValue::integer() const
{
    if (auto v = getIf<int32_t>())
        return *v;
    if (auto v = getIf<int64_t>())
        return *v;
    return std::nullopt;
}

namespace {

// Declared ahead because Compare and compare call each other for nested values.
int compare(const EncodableValue& a, const EncodableValue& b);

// Needs only operator< of T. For 2 and 5 the result is -1, for 5 and 2 it is 1, and for 5 and 5
// neither test holds, so it is 0.
template <typename T> int compareScalars(const T& a, const T& b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Three-way, so that each nested element is visited once: a two-way "less" asked both ways at every
// level costs 2^depth, and a few hundred bytes of nested map keys would hang the receiver.
struct Compare {
    template <typename T> int operator()(const T& a, const T& b) const
    {
        if constexpr (std::is_same_v<T, std::monostate>) {
            return 0;
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
            // Both maps iterate in key order, so entries can be paired by position. The first
            // difference in a key or its value decides: {"a": 2} sorts after {"a": 1, "b": 0},
            // although it has fewer entries.
            auto x = a.begin();
            auto y = b.begin();
            for (; x != a.end() && y != b.end(); ++x, ++y) {
                if (const int c = compare(x->first, y->first))
                    return c;
                if (const int c = compare(x->second, y->second))
                    return c;
            }
            return compareScalars(a.size(), b.size());
        } else if constexpr (std::is_same_v<T, EncodableList>) {
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
                if (const int c = compare(a[i], b[i]))
                    return c;
            }
            // Reached when one list is a prefix of the other; the shorter one sorts first, so [1,
            // 2] comes before [1, 2, 3].
            return compareScalars(a.size(), b.size());
        } else {
            return compareScalars(a, b);
        }
    }
};

int compare(const EncodableValue& a, const EncodableValue& b)
{
    // The position in the variant decides between kinds, so an int32_t 5 (index 2) sorts before an
    // int64_t 1 (index 3). The same number in two widths makes two different map keys. Reordering
    // the variant's types would change the sort order.
    if (a.index() != b.index())
        return compareScalars(a.index(), b.index());
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The indexes matched above, so b holds a T as well and getIf cannot return null.
            return Compare {}(x, *b.getIf<T>());
        },
        a.variant());
}

} // namespace

bool operator<(const EncodableValue& a, const EncodableValue& b)
{
    return compare(a, b) < 0;
}

bool operator==(const EncodableValue& a, const EncodableValue& b)
{
    // An int32_t 1 and an int64_t 1 are unequal here too, in line with the ordering.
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

// Appends to one shared stream while it recurses. A map from "a" to a list of 1 and true becomes
// {"a": [1, true]}. Quotes inside strings are not escaped, so the result is for reading, not for
// parsing.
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
                // What remains are the typed number vectors, bytes included. Only their length is
                // printed, so a large buffer stays one short item: three bytes give <3 numbers>.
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
