#pragma once

#include "talvo_db/app_database.h"
#include "talvo_db/recording_file_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class QWidget;

namespace talvo {

// The text shown and copied for a recording: the edited text when there is one, else the transcript.
QString recordingText(const Recording& recording);

// What the list offers on one recording; other screens reuse these.
namespace RecordingActions {
inline const QString kCopiedToast = QStringLiteral("Aufzeichnung in die Zwischenablage kopiert");
inline const QString kDeleteFailedToast = QStringLiteral("Fehler beim Löschen der Aufzeichnung");

QString deleteQuestion(const Recording& recording);

void copyToClipboard(const Recording& recording);

// Asks, then deletes the row and then the audio file; true when deleted. Failures reach the caller:
// a failed row deletion keeps row and file, a failed file deletion keeps the file.
QCoro::Task<bool> deleteRecording(QWidget* context, Recording recording, std::shared_ptr<AppDatabase> database,
    std::shared_ptr<RecordingFileStore> files);

// The list's use of deleteRecording: a failure becomes an error toast with its text.
QCoro::Task<void> deleteRecordingReportingFailure(QWidget* context, Recording recording,
    std::shared_ptr<AppDatabase> database, std::shared_ptr<RecordingFileStore> files);
} // namespace RecordingActions

} // namespace talvo
