/*
 * Wraps an optional value so that "known to be absent" can be told from "not known yet", which
 * callers express as an empty optional around the wrapper. Equality, hashing and text output all
 * work on the inner optional, and valueText() picks the text form at compile time.
 */
#pragma once

#include <QDebug>
#include <QString>
#include <QTextStream>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace talvo {

namespace detail {
template <typename T>
QString valueText(const T& v)
{
    // The order decides which form wins: a type with its own toString() uses it even if it can
    // also be streamed, and QDebug is the last resort.
    if constexpr (requires { v.toString(); })
        return v.toString();
    else if constexpr (std::is_convertible_v<T, QString>)
        return QString(v);
    else if constexpr (std::is_arithmetic_v<T>)
        return QString::number(v);
    else if constexpr (requires(std::ostream& os) { os << v; }) {
        std::ostringstream os;
        os << v;
        return QString::fromStdString(os.str());
    } else {
        QString s;
        QDebug(&s).noquote().nospace() << v;
        return s;
    }
}
} // namespace detail

// Tells a value known to be absent (SelectedValue(nullopt)) from one not known yet (no SelectedValue).
template <typename T>
class SelectedValue {
public:
    SelectedValue() = default;
    explicit SelectedValue(std::optional<T> value)
        : m_value(std::move(value))
    {
    }

    const std::optional<T>& value() const { return m_value; }

    bool operator==(const SelectedValue& other) const { return m_value == other.m_value; }

    // Two absent wrappers compare equal, so they share the fixed hash 0. A value that also hashes
    // to 0 merely collides.
    std::size_t hash() const { return m_value ? std::hash<T>{}(*m_value) : 0; }

    QString toString() const
    {
        // Holding 7 this gives "SelectedValue(value: 7)"; holding nothing, "SelectedValue(value:
        // null)".
        return QStringLiteral("SelectedValue(value: ") + (m_value ? detail::valueText(*m_value) : QStringLiteral("null"))
            + QStringLiteral(")");
    }

private:
    std::optional<T> m_value;
};

// An optional SelectedValue never equals a plain absent value: only two present wrappers compare.
template <typename T>
bool operator==(const std::optional<SelectedValue<T>>& a, const SelectedValue<T>& b)
{
    // The has_value() test must come first, as dereferencing an empty optional is undefined.
    return a.has_value() && *a == b;
}

} // namespace talvo

template <typename T>
struct std::hash<talvo::SelectedValue<T>> {
    std::size_t operator()(const talvo::SelectedValue<T>& v) const { return v.hash(); }
};
