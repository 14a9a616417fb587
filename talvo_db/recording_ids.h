#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

namespace talvo {

// A dictation's own id: a version-4 UUID in its 36-character form.
struct RecordingId {
    QString id;

    static RecordingId generate();
    bool operator==(const RecordingId&) const = default;
    QString toString() const { return QStringLiteral("RecordingId{id: ") + id + QLatin1Char('}'); }
};

// The dictation service's id of a recording (its own RecordingId text until it is submitted for training).
struct CloudRecordingId {
    QString cloudRecordingId;

    bool operator==(const CloudRecordingId&) const = default;
    QString toString() const
    {
        return QStringLiteral("CloudRecordingId{cloudRecordingId: ") + cloudRecordingId + QLatin1Char('}');
    }
};

// One run of the signed-in application.
struct AppSessionId {
    std::int64_t id = 0;

    bool operator==(const AppSessionId&) const = default;
    QString toString() const { return QStringLiteral("AppSessionId{id: %1}").arg(id); }
};

} // namespace talvo

template <> struct std::hash<talvo::RecordingId> {
    std::size_t operator()(const talvo::RecordingId& v) const noexcept { return qHash(v.id); }
};
template <> struct std::hash<talvo::CloudRecordingId> {
    std::size_t operator()(const talvo::CloudRecordingId& v) const noexcept { return qHash(v.cloudRecordingId); }
};
template <> struct std::hash<talvo::AppSessionId> {
    std::size_t operator()(const talvo::AppSessionId& v) const noexcept { return std::hash<std::int64_t> {}(v.id); }
};
