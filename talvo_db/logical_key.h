#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace talvo {

// A key identified by its 64-bit logical id, the form the settings store.
struct LogicalKey {
    std::int64_t keyId = 0;

    bool operator==(const LogicalKey&) const = default;
    QString toString() const { return QStringLiteral("LogicalKey#%1").arg(keyId); }

    static constexpr std::int64_t kMetaRightId = 8589934855;
    static LogicalKey metaRight() { return LogicalKey { kMetaRightId }; }
};

} // namespace talvo

template <> struct std::hash<talvo::LogicalKey> {
    std::size_t operator()(const talvo::LogicalKey& k) const noexcept { return std::hash<std::int64_t> {}(k.keyId); }
};
