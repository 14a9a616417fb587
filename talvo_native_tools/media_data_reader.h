#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <type_traits>

namespace talvo {

// Finds the duration of audio held in memory (nothing is written to disk).
class MediaDataReader {
public:
    // MIME types of the recording file types: "audio/wav", "audio/aac", "audio/flac".
    // Fails for AAC (no reader for it here), for bytes that are not audio of the given type, and
    // when the data does not tell its length.
    static QCoro::Task<std::chrono::microseconds> getMediaDurationFromBytes(QString mimeType, QByteArray bytes);

    // The same for a recording file type (wav, aacLc, flac), mapped to its MIME type.
    template <typename FileType>
    requires std::is_enum_v<FileType>
    static QCoro::Task<std::chrono::microseconds> getMediaDurationFromBytes(FileType fileType, QByteArray bytes)
    {
        return getMediaDurationFromBytes(mimeTypeFor(fileType), std::move(bytes));
    }

    template <typename FileType>
    requires std::is_enum_v<FileType>
    static QString mimeTypeFor(FileType fileType)
    {
        switch (fileType) {
        case FileType::wav:
            return QStringLiteral("audio/wav");
        case FileType::aacLc:
            return QStringLiteral("audio/aac");
        case FileType::flac:
            return QStringLiteral("audio/flac");
        }
        return {};
    }

    // The synchronous core, for callers already off the UI thread.
    static std::chrono::microseconds durationOf(const QString& mimeType, const QByteArray& bytes);
};

} // namespace talvo
