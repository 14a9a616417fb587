/*
 * Answers the dictation's calls from public fields that a test sets beforehand, and appends what
 * it is given to public lists in call order. Recordings are the exception, as they pass through
 * real files: recordingPath() names the file and readRecording() opens the same path. Apart from a
 * real-time delay, the coroutines finish without suspending.
 */
#pragma once

#include "talvo_app/dictation/dictation_ports.h"
#include "pemra_utils/error.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTimer>

namespace talvo::testing {

// The dictation's ports for tests and gallery pictures: recordings go to `folder`, the service answers
// `transcript`, rows, pastes and toasts are noted, nothing is shown. The clock is `nowMicros` and a delay
// passes at once, unless `realTime` asks for the steady clock and real waits (tests on the real
// recorder). A test overrides a method for anything else.
class FakeDictationPorts : public DictationPorts {
public:
    // Two fakes left on this default share files when their recording ids match.
    QString folder = QDir::tempPath();
    // Default settings are present from the start; set this to nullopt to have settings() report
    // none.
    std::optional<DictationSettings> currentSettings = DictationSettings {};
    TranscriptResult transcript { QStringLiteral("Hallo"), QStringLiteral("fixed") };
    std::chrono::milliseconds recordingDuration { 1000 };
    // Moves only when a test changes it: delay() does not advance it.
    qint64 nowMicros = 0;
    bool realTime = false;

    QList<TranscriptRequest> requests;
    QList<NewRecordingRow> rows;
    QStringList pastedViaClipboard, typed, clipboard, simpleToasts, errorToasts;

    QCoro::Task<QString> recordingPath(QString recordingId) override
    {
        co_return QDir(folder).filePath(recordingId + QStringLiteral(".flac"));
    }
    QCoro::Task<void> createRecordingFolder() override { co_return; }
    // Ignores the bytes, so even an empty recording lasts 1000 ms unless the field is changed.
    QCoro::Task<std::chrono::milliseconds> duration(QByteArray) override { co_return recordingDuration; }
    QCoro::Task<void> insertRecording(NewRecordingRow row) override
    {
        rows << row;
        co_return;
    }
    // Needs a file already written at the path recordingPath() gives for this id. The error
    // reaches the caller when the task is awaited.
    QCoro::Task<QByteArray> readRecording(QString recordingId) override
    {
        QFile file(QDir(folder).filePath(recordingId + QStringLiteral(".flac")));
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Could not read ") + file.fileName());
        co_return file.readAll();
    }
    // Neither outcome is noted; a test that checks them has to override these two methods.
    QCoro::Task<void> storeTranscript(QString, TranscriptResult) override { co_return; }
    QCoro::Task<void> markUntranscribed(QString, TranscriptionFailure) override { co_return; }

    QCoro::Task<TranscriptResult> createTranscript(TranscriptRequest request) override
    {
        requests << request;
        co_return transcript;
    }
    // Offers no stream and does not note the request, so `requests` holds just the
    // createTranscript() calls.
    std::unique_ptr<TranscriptStreamPort> openTranscriptStream(TranscriptRequest) override { return nullptr; }
    TranscriptionFailure classifyFailure(std::exception_ptr) override { return TranscriptionFailure::other; }

    QCoro::Task<bool> pasteViaClipboard(QString text) override
    {
        // The `clipboard` list stays untouched here; it holds only what setClipboardText() was
        // given.
        pastedViaClipboard << text;
        co_return true;
    }
    QCoro::Task<bool> pasteByTyping(QString text) override
    {
        typed << text;
        co_return true;
    }
    void setClipboardText(QString text) override { clipboard << text; }
    std::optional<QString> pasteUnavailableReason() override { return std::nullopt; }

    std::optional<DictationSettings> settings() override { return currentSettings; }
    // The subtitle is dropped, unlike for error toasts, where "Failed" and "No network" are noted
    // as "Failed: No network".
    void showSimpleToast(QString title, QString) override { simpleToasts << title; }
    void showErrorToast(QString title, QString subtitle) override
    {
        errorToasts << title + QStringLiteral(": ") + subtitle;
    }
    qint64 monotonicMicros() override
    {
        if (!realTime)
            return nowMicros;
        // The steady clock's starting point is unspecified, so compare two readings instead of
        // using one alone.
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    QCoro::Task<void> delay(std::chrono::milliseconds duration) override
    {
        if (!realTime)
            co_return;
        // The timer lives in the coroutine's frame and so survives the suspension. It fires only
        // while an event loop runs on this thread.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(duration);
        co_await timer;
    }
};

} // namespace talvo::testing
