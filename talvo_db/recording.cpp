/*
 * Converts the recording enums to text names and back, and prints rows and partial rows as
 * one-line text. The FromName functions hold no spellings of their own: they try enumerators
 * against valueName until one matches, so both directions stay in step. The toString methods build
 * labelled parts and pass them to fields. The companions first send each optional through present,
 * which keeps a column that is not written ("absent") apart from one written as NULL ("null").
 */
#include "talvo_db/recording.h"

#include "talvo_db/database_connection.h"

#include <QStringList>
#include <QUuid>

namespace talvo {

namespace {
// An invalid time, such as a default-constructed QDateTime, would format as an empty string, so it
// is printed as "null" instead.
QString timeText(const QDateTime& t)
{
    return t.isValid() ? t.toString(Qt::ISODateWithMs) : QStringLiteral("null");
}
// The cast truncates towards zero: 1999 microseconds print as "1ms" and 999 as "0ms", so unequal
// durations can look the same.
QString durationText(std::chrono::microseconds d)
{
    return QStringLiteral("%1ms").arg(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}
// Only the outer optional is tested. For a nested optional, *v is the inner one, and the text
// callback must handle its empty case.
template <typename T, typename Fn> QString present(const std::optional<T>& v, Fn text)
{
    return v ? text(*v) : QStringLiteral("absent");
}
// Type "T" with the parts "a: 1" and "b: 2" gives "T(a: 1, b: 2)". Parts are not escaped, so the
// result is for reading, not for parsing back.
QString fields(const char* type, const QStringList& parts)
{
    return QLatin1String(type) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}
} // namespace

// The braces are left out because the id is used unchanged as the base of the audio file's name.
RecordingId RecordingId::generate()
{
    return RecordingId { QUuid::createUuid().toString(QUuid::WithoutBraces) };
}

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// that was added but not named here.
QString valueName(RecordingStatus v)
{
    switch (v) {
    case RecordingStatus::waiting:
        return QStringLiteral("waiting");
    case RecordingStatus::submitted:
        return QStringLiteral("submitted");
    case RecordingStatus::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only by a value outside the enumerators, for example from a cast; the result is then
    // a null QString.
    return {};
}

// These names differ from file extensions: aacLc is "aacLc" here, while its file ends in "m4a".
QString valueName(RecordingFileType v)
{
    switch (v) {
    case RecordingFileType::wav:
        return QStringLiteral("wav");
    case RecordingFileType::aacLc:
        return QStringLiteral("aacLc");
    case RecordingFileType::flac:
        return QStringLiteral("flac");
    }
    return {};
}

RecordingStatus recordingStatusFromName(const QString& name)
{
    // A new enumerator must join this list as well as valueName. The compiler does not check the
    // list, and a value missing from it would have its own name rejected. The comparison is
    // case-sensitive, so "Waiting" throws.
    for (auto v : { RecordingStatus::waiting, RecordingStatus::submitted, RecordingStatus::cancelled })
        if (valueName(v) == name)
            return v;
    throw DatabaseError(QStringLiteral("\"%1\" is no RecordingStatus value").arg(name));
}

RecordingFileType recordingFileTypeFromName(const QString& name)
{
    for (auto v : { RecordingFileType::wav, RecordingFileType::aacLc, RecordingFileType::flac })
        if (valueName(v) == name)
            return v;
    throw DatabaseError(QStringLiteral("\"%1\" is no RecordingFileType value").arg(name));
}

QString valueName(TranscriptionFailure v)
{
    switch (v) {
    case TranscriptionFailure::noConnection:
        return QStringLiteral("noConnection");
    case TranscriptionFailure::timeout:
        return QStringLiteral("timeout");
    case TranscriptionFailure::serviceError:
        return QStringLiteral("serviceError");
    case TranscriptionFailure::signedOut:
        return QStringLiteral("signedOut");
    case TranscriptionFailure::other:
        return QStringLiteral("other");
    }
    return {};
}

TranscriptionFailure transcriptionFailureFromName(const QString& name)
{
    // "No failure" has no name here: it is an empty optional, so the caller must deal with NULL
    // before calling.
    for (auto v : { TranscriptionFailure::noConnection, TranscriptionFailure::timeout,
             TranscriptionFailure::serviceError, TranscriptionFailure::signedOut, TranscriptionFailure::other })
        if (valueName(v) == name)
            return v;
    throw DatabaseError(QStringLiteral("\"%1\" is no TranscriptionFailure value").arg(name));
}

QString Recording::toString() const
{
    // An editedText that was never set prints as "null", the same as an edited text made of that
    // word.
    return fields("Recording",
        { QStringLiteral("id: ") + id.toString(), QStringLiteral("cloudRecordingId: ") + cloudRecordingId.toString(),
            QStringLiteral("sessionId: ") + sessionId.toString(), QStringLiteral("model: ") + model,
            QStringLiteral("generatedText: ") + generatedText,
            QStringLiteral("editedText: ") + editedText.value_or(QStringLiteral("null")),
            QStringLiteral("status: RecordingStatus.") + valueName(status),
            QStringLiteral("fileType: RecordingFileType.") + valueName(fileType),
            QStringLiteral("duration: ") + durationText(duration), QStringLiteral("createdAt: ") + timeText(createdAt),
            QStringLiteral("updatedAt: ") + timeText(updatedAt),
            QStringLiteral("transcriptionFailure: ")
                + (transcriptionFailure ? QStringLiteral("TranscriptionFailure.") + valueName(*transcriptionFailure)
                                        : QStringLiteral("null")) });
}

QString AppSession::toString() const
{
    return fields("AppSession",
        { QStringLiteral("id: ") + id.toString(), QStringLiteral("createdAt: ") + timeText(createdAt),
            QStringLiteral("updatedAt: ") + timeText(updatedAt) });
}

QString RecordingsTableCompanion::toString() const
{
    // Generic, so one lambda serves the three different id types.
    const auto str = [](const auto& v) { return v.toString(); };
    // With only status set to submitted, that part reads "status: RecordingStatus.submitted" and
    // the other eleven read "absent".
    return fields("RecordingsTableCompanion",
        { QStringLiteral("id: ") + present(id, str),
            QStringLiteral("cloudRecordingId: ") + present(cloudRecordingId, str),
            QStringLiteral("sessionId: ") + present(sessionId, str),
            QStringLiteral("model: ") + present(model, [](const QString& s) { return s; }),
            QStringLiteral("generatedText: ") + present(generatedText, [](const QString& s) { return s; }),
            QStringLiteral("editedText: ")
                + present(
                    editedText, [](const std::optional<QString>& s) { return s.value_or(QStringLiteral("null")); }),
            QStringLiteral("status: ")
                + present(status, [](RecordingStatus s) { return QStringLiteral("RecordingStatus.") + valueName(s); }),
            QStringLiteral("fileType: ")
                + present(
                    fileType, [](RecordingFileType t) { return QStringLiteral("RecordingFileType.") + valueName(t); }),
            QStringLiteral("duration: ") + present(duration, durationText),
            QStringLiteral("createdAt: ") + present(createdAt, timeText),
            QStringLiteral("updatedAt: ") + present(updatedAt, timeText),
            QStringLiteral("transcriptionFailure: ")
                + present(transcriptionFailure, [](const std::optional<TranscriptionFailure>& f) {
                      // Runs only when the column is to be written; an empty f then means NULL,
                      // which marks the recording as transcribed.
                      return f ? QStringLiteral("TranscriptionFailure.") + valueName(*f) : QStringLiteral("null");
                  }) });
}

QString AppSessionsTableCompanion::toString() const
{
    return fields("AppSessionsTableCompanion",
        { QStringLiteral("id: ") + present(id, [](const AppSessionId& v) { return v.toString(); }),
            QStringLiteral("createdAt: ") + present(createdAt, timeText),
            QStringLiteral("updatedAt: ") + present(updatedAt, timeText) });
}

} // namespace talvo
