#pragma once

#include "talvo_db/recording_ids.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace talvo {

enum class RecordingStatus { waiting, submitted, cancelled };
enum class RecordingFileType { wav, aacLc, flac };
// Why a dictation has no transcript yet; its audio is kept for a retry.
enum class TranscriptionFailure { noConnection, timeout, serviceError, signedOut, other };

QString valueName(RecordingStatus v);
QString valueName(RecordingFileType v);
// An unknown name is an error (DatabaseError).
RecordingStatus recordingStatusFromName(const QString& name);
RecordingFileType recordingFileTypeFromName(const QString& name);
QString valueName(TranscriptionFailure v);
TranscriptionFailure transcriptionFailureFromName(const QString& name);

struct RecordingFileReference;

// One finished dictation, a row of `recordings`.
struct Recording {
    RecordingId id;
    CloudRecordingId cloudRecordingId;
    AppSessionId sessionId;
    QString model;
    QString generatedText;
    std::optional<QString> editedText;
    RecordingStatus status = RecordingStatus::waiting;
    RecordingFileType fileType = RecordingFileType::flac;
    std::chrono::microseconds duration { 0 };
    QDateTime createdAt;
    QDateTime updatedAt;
    // Set while the service has not transcribed it (model and texts are empty then).
    std::optional<TranscriptionFailure> transcriptionFailure;

    RecordingFileReference fileReference() const;
    bool isTranscribed() const { return !transcriptionFailure; }

    bool operator==(const Recording&) const = default;
    QString toString() const;
};

// One run of the signed-in application, a row of `app_sessions`.
struct AppSession {
    AppSessionId id;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const AppSession&) const = default;
    QString toString() const;
};

// A partial `recordings` row: an empty optional is a column that is not written.
struct RecordingsTableCompanion {
    std::optional<RecordingId> id;
    std::optional<CloudRecordingId> cloudRecordingId;
    std::optional<AppSessionId> sessionId;
    std::optional<QString> model;
    std::optional<QString> generatedText;
    // Outer empty: not written; inner empty: written as NULL.
    std::optional<std::optional<QString>> editedText;
    std::optional<RecordingStatus> status;
    std::optional<RecordingFileType> fileType;
    std::optional<std::chrono::microseconds> duration;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    // Outer empty: not written; inner empty: written as NULL (transcribed).
    std::optional<std::optional<TranscriptionFailure>> transcriptionFailure;

    bool operator==(const RecordingsTableCompanion&) const = default;
    QString toString() const;
};

// A partial `app_sessions` row; the start-up inserts one with every column absent.
struct AppSessionsTableCompanion {
    std::optional<AppSessionId> id;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const AppSessionsTableCompanion&) const = default;
    QString toString() const;
};

} // namespace talvo
