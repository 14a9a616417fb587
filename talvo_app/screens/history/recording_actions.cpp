/*
 * Carries out what a user can do with one stored recording: copy its text, or delete it after a
 * confirmation. Deletion is a coroutine that waits for the answer, then for the row, then for the
 * file; exceptions pass through it, and the reporting wrapper turns them into a log line and a
 * toast.
 */
#include "talvo_app/screens/history/recording_actions.h"

#include "pemra_utils/error.h"
#include "pemra_utils/log.h"
#include "pemra_components/modal.h"
#include "pemra_components/text_helpers.h"
#include "pemra_components/toast.h"

#include <QClipboard>
#include <QGuiApplication>

namespace talvo {

QString recordingText(const Recording& recording)
{
    // Only the presence of an edited text is tested, so one that is present but empty still
    // replaces the transcript.
    return recording.editedText ? *recording.editedText : recording.generatedText;
}

namespace RecordingActions {

QString deleteQuestion(const Recording& recording)
{
    if (!recording.isTranscribed())
        return QStringLiteral("Bist du sicher, dass du diese nicht transkribierte Aufzeichnung vom ")
            + buildDateTimeText(recording.createdAt, QStringLiteral("dd.MM.yyyy"))
            + QStringLiteral(" löschen möchtest? Ihr Audio geht dabei verloren.");
    return QStringLiteral("Bist du sicher, dass du diese Aufzeichnung mit dem Transkript: \"")
        + recordingText(recording) + QStringLiteral("\" vom ")
        + buildDateTimeText(recording.createdAt, QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" löschen möchtest?");
}

void copyToClipboard(const Recording& recording)
{
    QGuiApplication::clipboard()->setText(recordingText(recording));
    ToastBuilder::showAutoCloseToast(kCopiedToast, std::nullopt, ToastType::info, std::chrono::seconds(1));
}

// The recording and the shared pointers are taken by value, so the coroutine frame owns them while
// it is suspended in the dialog or a deletion; references to a caller's locals could dangle by
// then.
QCoro::Task<bool> deleteRecording(QWidget* context, Recording recording, std::shared_ptr<AppDatabase> database,
    std::shared_ptr<RecordingFileStore> files)
{
    ConfirmModal modal { deleteQuestion(recording), ConfirmAction::delete_(context), ModalType::dialog };
    auto asking = modal.open(context);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed)
        co_return false;
    RecordingsTableCompanion row;
    row.id = recording.id;
    auto deletingRow = database->recordingsDao().deleteRecording(std::move(row));
    co_await std::move(deletingRow);
    auto deletingFile = files->deleteRecording(recording.fileReference());
    co_await std::move(deletingFile);
    co_return true;
}

QCoro::Task<void> deleteRecordingReportingFailure(QWidget* context, Recording recording,
    std::shared_ptr<AppDatabase> database, std::shared_ptr<RecordingFileStore> files)
{
    // Stays empty when the deletion succeeds and also when the user declines, since declining
    // returns false without an exception; neither case is reported.
    QString failure;
    try {
        auto deleting = deleteRecording(context, std::move(recording), std::move(database), std::move(files));
        co_await std::move(deleting);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // The list keeps following the database, so it shows what is stored whatever failed.
    if (!failure.isEmpty()) {
        logLine(QStringLiteral("Error deleting recording: ") + failure);
        ToastBuilder::showAutoCloseToast(kDeleteFailedToast, failure, ToastType::error);
    }
}

} // namespace RecordingActions
} // namespace talvo
