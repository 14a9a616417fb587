/*
 * Runs a dictation from start to stored row: record, read the file, transcribe, paste, save. The
 * start and stop guards admit one recording at a time, but they are released once the file's bytes
 * are in memory, so a new recording can begin while the previous one is still being transcribed.
 * From that point a running stop must leave the shared recording state alone. A failed
 * transcription is stored with its audio and can be retried from there. Every coroutine that
 * touches members after a suspension checks its copy of m_alive first.
 */
#include "talvo_app/dictation/dictation_recording_controller.h"

#include "talvo_native_tools/amplitude_calculator.h"
#include "pemra_utils/async.h"
#include "pemra_utils/error.h"
#include "pemra_utils/log.h"

#include <QElapsedTimer>

namespace talvo {

namespace {
// Leaves the coroutine when the controller went away while it was suspended.
#define TALVO_RETURN_IF_GONE(alive)                                                                                    \
    if (!*(alive))                                                                                                     \
    co_return
} // namespace

QString DictationFailedTranscribeError::toString() const
{
    // Without a reason the first part reads "recording", as in
    // DictationFailedTranscribeError(recording, Recording stopped but path is null). Both values
    // go into one arg() call, so a "%1" inside the cause is not replaced.
    return QStringLiteral("DictationFailedTranscribeError(%1, %2)")
        .arg(reason ? valueName(*reason) : QStringLiteral("recording"), cause);
}

// m_dictationController keeps a reference to *m_ports, so m_ports has to be declared before it: it
// is then initialised first and destroyed last.
DictationRecordingController::DictationRecordingController(
    std::shared_ptr<DictationRecorder> recorder, std::shared_ptr<DictationPorts> ports, qint64 appSessionId)
    : m_ports(std::move(ports))
    , m_appSessionId(appSessionId)
    , m_dictationController(std::move(recorder), *m_ports)
{
    startDetached(m_ports->createRecordingFolder(), QStringLiteral("create recording folder"));
    m_captureLostSubscription = m_dictationController.recorder().onCaptureLost(
        [this](const QString& deviceName) { onCaptureLost(deviceName); });
}

DictationRecordingController::~DictationRecordingController()
{
    *m_alive = false;
    // The handler captures `this` and must not run during or after destruction.
    m_captureLostSubscription.cancel();
}

void DictationRecordingController::onCaptureLost(const QString& deviceName)
{
    // m_stopBlocked matters here because the recording flag stays true through the pause at the
    // beginning of a stop. A device lost in that pause is already covered by the running stop and
    // needs neither a toast nor a second one.
    if (!m_dictationController.isRecording().value() || m_stopBlocked)
        return;
    logLine(QStringLiteral("Input device lost while recording: ") + deviceName);
    m_ports->showErrorToast(QStringLiteral("Microphone disconnected"),
        QStringLiteral("%1 is no longer available; the recording was stopped and what was said before is "
                       "transcribed.")
            .arg(deviceName));
    // The captured part is kept: the usual stop transcribes it (or drops it when too short).
    startDetached(stopRecording(false), QStringLiteral("stop after lost input device"));
}

// Sets m_startBlocked and, on success, leaves it set for as long as the recording lasts;
// stopRecording releases it. A failed start releases it here, otherwise no further dictation could
// begin.
QCoro::Task<void> DictationRecordingController::startRecording(
    QString recordingId, std::optional<AudioInputDevice> device)
{
    if (m_startBlocked) {
        logLine(QStringLiteral("Start recording is blocked"));
        co_return;
    }
    if (m_dictationController.isRecording().value()) {
        logLine(QStringLiteral("Already recording, cannot start a new recording"));
        co_return;
    }
    m_startBlocked = true;
    // Lets a too-short stop notice that another start was accepted while it waited for the
    // recorder.
    ++m_startGeneration;
    auto alive = m_alive;
    try {
        m_amplitudeHistory.add(std::nullopt);
        m_transcribeError.add(nullptr);
        m_levelSubscription.reset();

        m_currentRecordingId = recordingId;
        m_recordingStatus.add(DictationRecordingStatus::initial);

        auto pending1 = m_ports->recordingPath(recordingId);
        const QString path = co_await std::move(pending1);
        TALVO_RETURN_IF_GONE(alive);
        // A stream left from an earlier start is cancelled before its replacement is opened. The
        // tap must be set before the recorder starts, because it applies to the next recording.
        cancelStream();
        m_stream = m_ports->openTranscriptStream(transcriptRequest());
        if (m_stream)
            m_dictationController.recorder().tapNextRecording(m_stream->sink());
        auto pending2 = m_dictationController.startRecording(path, device);
        co_await std::move(pending2);
        TALVO_RETURN_IF_GONE(alive);
        m_recordingStatus.add(DictationRecordingStatus::recording);

        // Created anew for each start, so the curve begins empty. The callback shares ownership of
        // both objects, which keeps them alive after this coroutine ends, and publishes the whole
        // series so far with each reading.
        auto levels = std::make_shared<std::vector<double>>();
        auto calculator = std::make_shared<AmplitudeCalculator>();
        m_levelSubscription
            = m_dictationController.recorder().streamAmplitude(levelInterval, [this, levels, calculator](double db) {
                  levels->push_back(calculator->addValue(db));
                  m_amplitudeHistory.add(*levels);
              });
    } catch (...) {
        if (!*alive)
            co_return;
        const QString text = errorText(std::current_exception());
        m_ports->showSimpleToast(QStringLiteral("Error starting recording"), text);
        logLine(QStringLiteral("Error starting recording: ") + text);
        // The start may have failed at any step, with a stream open or the recorder partly
        // running, so all of it is undone before the guards open again.
        cancelStream();
        m_dictationController.resetRecorder();
        m_currentRecordingId.reset();
        m_startBlocked = false;
        m_stopBlocked = false;
        m_levelSubscription.reset();
    }
}

// Refuses when another stop is under way or nothing is recorded, ignores an early key release, and
// drops a too-short recording. Otherwise it runs in two phases divided by `handedOver`: up to
// there it owns the guards and the recording state, afterwards it works from its local id, bytes
// and stream.
QCoro::Task<void> DictationRecordingController::stopRecording(bool isKeyUpEvent)
{
    if (m_stopBlocked) {
        logLine(QStringLiteral("Cant stop, Stop recording is blocked"));
        co_return;
    }
    if (!m_dictationController.isRecording().value()) {
        logLine(QStringLiteral("No recording in progress, cannot stop recording"));
        co_return;
    }
    const qint64 elapsed = m_dictationController.elapsedMs();
    // The recording goes on after an ignored key release, with no guard changed, so a later stop
    // can still end it.
    if (isKeyUpEvent && elapsed < singleKeyEventLimitMs) {
        logLine(QStringLiteral("Stopping recording measured as single key event"));
        co_return;
    }
    auto alive = m_alive;

    if (elapsed < minimumRecordingMs) {
        // Suppose this recording is generation 4. The guards open before the recorder has finished
        // stopping, so a new start may raise the count to 5 in the meantime. This call then
        // resumes, sees 4 != 5 and returns; clearing would erase the new recording's flag, clock
        // and id.
        const auto generation = m_startGeneration;
        m_transcribeError.add(std::make_shared<RecordingTooShortTranscribeError>());
        m_recordingStatus.add(DictationRecordingStatus::error);
        m_startBlocked = false;
        m_stopBlocked = false;
        m_levelSubscription.reset();
        // Nothing of a too-short dictation is transcribed or kept by the service either.
        cancelStream();
        try {
            // The recording flag drops before this call first suspends, so a second stop finds
            // nothing to stop and a new start is not refused as already recording.
            co_await m_dictationController.stopRecording();
        } catch (...) {
            if (*alive)
                logLine(QStringLiteral("Error stopping recording: ") + errorText(std::current_exception()));
        }
        TALVO_RETURN_IF_GONE(alive);
        // A start accepted while the recorder stopped owns the flag and the id now.
        if (generation != m_startGeneration)
            co_return;
        m_dictationController.clear();
        m_currentRecordingId.reset();
        co_return;
    }

    // Decides in the catch block below whether the recording state still belongs to this call. The
    // stream is moved into a local for the same reason: a newer start calls cancelStream() on
    // m_stream and would otherwise cancel this one.
    bool handedOver = false;
    // Leaving without a transcript from it (an error, the controller gone) cancels it.
    std::unique_ptr<TranscriptStreamPort> stream = std::move(m_stream);
    try {
        // Needed through the pause below, while the recording flag is still true and a second stop
        // would pass the other check.
        m_stopBlocked = true;
        if (!m_currentRecordingId || m_currentRecordingId->isEmpty())
            throw Error(QStringLiteral("The recording has no id"));
        const QString recordingId = *m_currentRecordingId;
        m_currentRecordingId.reset();
        m_levelSubscription.reset();

        // The recorder has not been told to stop yet, so what is said during this pause is still
        // captured.
        auto pending3 = m_ports->delay(stopPause);
        co_await std::move(pending3);
        TALVO_RETURN_IF_GONE(alive);

        const std::optional<QString> path = co_await m_dictationController.stopRecording();
        TALVO_RETURN_IF_GONE(alive);
        logLine(QStringLiteral("Recording stopped, path: ") + path.value_or(QStringLiteral("null")));
        // Without a file there is nothing to transcribe or keep. The guards are released by hand
        // because this return bypasses the catch block.
        if (!path) {
            logLine(QStringLiteral("Recording stopped but path is null"));
            m_transcribeError.add(std::make_shared<DictationFailedTranscribeError>(
                std::nullopt, QStringLiteral("Recording stopped but path is null")));
            m_recordingStatus.add(DictationRecordingStatus::error);
            m_startBlocked = false;
            m_stopBlocked = false;
            co_return;
        }

        m_recordingStatus.add(DictationRecordingStatus::loadingData);
        QElapsedTimer reading;
        reading.start();
        auto pending4 = m_dictationController.getRecordingBytes(*path);
        const QByteArray bytes = co_await std::move(pending4);
        TALVO_RETURN_IF_GONE(alive);
        logLine(QStringLiteral("File reading took: %1 ms").arg(reading.elapsed()));

        // From here a new recording may start while this one is transcribed.
        handedOver = true;
        m_currentRecordingId.reset();
        m_startBlocked = false;
        m_stopBlocked = false;
        // Nothing suspends between opening the guards and this call, so no new start can slip in
        // and have its id and flag wiped.
        clearValues();

        m_recordingStatus.add(DictationRecordingStatus::converting);

        QElapsedTimer transcribing;
        transcribing.start();
        std::optional<TranscriptResult> transcript;
        std::exception_ptr transcriptionFailure;
        // An exception and an empty result are treated alike: both leave `transcript` unset and
        // lead to the upload below.
        if (stream) {
            try {
                auto finishing = stream->finish();
                transcript = co_await std::move(finishing);
            } catch (...) {
                logLine(QStringLiteral("Streaming the dictation failed: ") + errorText(std::current_exception()));
            }
            TALVO_RETURN_IF_GONE(alive);
        }
        // Whatever went wrong with the stream, the finished file is uploaded once.
        if (!transcript) {
            try {
                auto pending5 = transcribe(bytes);
                transcript = co_await std::move(pending5);
            } catch (...) {
                // C++ does not allow co_await inside a catch handler, so the exception is carried
                // out of it and dealt with further down.
                transcriptionFailure = std::current_exception();
            }
            TALVO_RETURN_IF_GONE(alive);
        }
        // Handled apart from the outer catch block, which reports an error but does not store a
        // row.
        if (transcriptionFailure) {
            auto keeping = keepUntranscribed(recordingId, bytes, transcriptionFailure);
            co_await std::move(keeping);
            co_return;
        }
        const TranscriptResult& result = *transcript;
        logLine(QStringLiteral("Transcript creation took: %1 ms").arg(transcribing.elapsed()));

        m_recordingStatus.add(DictationRecordingStatus::finished);
        // Pasting comes before measuring and storing, so the text does not wait for the database
        // and still arrives if the row cannot be saved.
        pasteText(result.generatedText);

        auto pending6 = m_dictationController.getRecordingDurationFromBytes(bytes);
        const auto duration = co_await std::move(pending6);
        TALVO_RETURN_IF_GONE(alive);
        logLine(QStringLiteral("Recording duration: %1 ms").arg(duration.count()));

        NewRecordingRow row;
        row.id = recordingId;
        row.cloudRecordingId = recordingId;
        row.sessionId = m_appSessionId;
        row.model = result.model;
        row.generatedText = result.generatedText;
        row.duration = duration;
        auto pending7 = m_ports->insertRecording(std::move(row));
        co_await std::move(pending7);
    } catch (...) {
        // Nobody is left to inform, and the members used below no longer exist.
        if (!*alive)
            co_return;
        const QString text = errorText(std::current_exception());
        logLine(QStringLiteral("Error during recording: ") + text);
        // Before the hand-over nothing was sent: the recording itself failed.
        m_transcribeError.add(std::make_shared<DictationFailedTranscribeError>(
            handedOver ? std::optional(classify(std::current_exception())) : std::nullopt, text));
        m_recordingStatus.add(DictationRecordingStatus::error);
        m_ports->showErrorToast(QStringLiteral("Error during recording"), text);
        // Once the bytes were read the guards, the flag and the levels may already belong to
        // a newer recording; resetting them then would orphan that recording.
        if (!handedOver) {
            m_currentRecordingId.reset();
            m_startBlocked = false;
            m_stopBlocked = false;
            m_dictationController.clear();
            m_levelSubscription.reset();
        }
    }
}

// Does nothing without a stream, so it can be called on any path.
void DictationRecordingController::cancelStream()
{
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
}

QCoro::Task<TranscriptResult> DictationRecordingController::transcribe(QByteArray bytes)
{
    // Built from the settings at the time of the upload, so a setting changed during the recording
    // applies here although the stream was opened with the old one.
    TranscriptRequest request = transcriptRequest();
    request.bytes = std::move(bytes);
    auto pending = m_ports->createTranscript(std::move(request));
    co_return co_await std::move(pending);
}

TranscriptRequest DictationRecordingController::transcriptRequest() const
{
    const auto settings = m_ports->settings();
    TranscriptRequest request;
    request.mimeType = QStringLiteral("audio/flac");
    request.fileExtension = QStringLiteral("flac");
    // Post-processing is on unless the user turned it off: settings not loaded yet and a value
    // never chosen both count as true. The language is sent only when loaded settings ask for
    // German, so before loading the request carries none.
    request.enablePostProcessing = settings ? settings->enablePostProcessing.value_or(true) : true;
    if (settings && settings->germanLanguageMode)
        request.language = QStringLiteral("de");
    return request;
}

TranscriptionFailure DictationRecordingController::classify(std::exception_ptr failure) const
{
    return m_ports->classifyFailure(failure);
}

// Publishes the error first, so the screens need not wait for the database, then stores a row with
// the failure reason and no text. Failures while storing are logged and do not reach the caller.
QCoro::Task<void> DictationRecordingController::keepUntranscribed(
    QString recordingId, QByteArray bytes, std::exception_ptr failure)
{
    auto alive = m_alive;
    const QString text = errorText(failure);
    const TranscriptionFailure reason = classify(failure);
    logLine(QStringLiteral("Error during recording: ") + text);
    // Kept to recognise this very error later by pointer. If dictation B fails while A's row is
    // being written, the subject holds B's error, the comparison fails, and A's update does not
    // replace it.
    const std::shared_ptr<const TranscribeError> published
        = std::make_shared<DictationFailedTranscribeError>(reason, text);
    m_transcribeError.add(published);
    m_recordingStatus.add(DictationRecordingStatus::error);

    NewRecordingRow row;
    row.id = recordingId;
    row.cloudRecordingId = recordingId;
    row.sessionId = m_appSessionId;
    row.transcriptionFailure = reason;
    // Stays empty when the insert fails, so the toast promises a kept recording only if there is
    // one.
    QString kept;
    try {
        // An unreadable length must not cost the recording: it is kept as 0.
        try {
            auto measuring = m_dictationController.getRecordingDurationFromBytes(bytes);
            row.duration = co_await std::move(measuring);
        } catch (...) {
            logLine(QStringLiteral("Recording duration not available: ") + errorText(std::current_exception()));
        }
        TALVO_RETURN_IF_GONE(alive);
        auto inserting = m_ports->insertRecording(std::move(row));
        co_await std::move(inserting);
        kept = QStringLiteral(" The recording is kept in the history; transcribe it again from there.");
    } catch (...) {
        logLine(QStringLiteral("Error keeping the recording: ") + errorText(std::current_exception()));
    }
    TALVO_RETURN_IF_GONE(alive);
    // unless a newer dictation has had its own error meanwhile
    if (!kept.isEmpty() && m_transcribeError.value() == published)
        m_transcribeError.add(std::make_shared<DictationFailedTranscribeError>(reason, text, true));
    m_ports->showErrorToast(QStringLiteral("Error during recording"), text + kept);
}

void DictationRecordingController::setRetrying(const QString& recordingId, bool on)
{
    // Changes a copy and publishes it, so listeners get a complete set each time.
    QSet<QString> ids = m_retrying.value();
    if (on)
        ids.insert(recordingId);
    else
        ids.remove(recordingId);
    m_retrying.add(std::move(ids));
}

// Reads the stored audio, transcribes it and saves the text in the existing row. The start and
// stop guards are not involved, so retries can run beside a recording, and different recordings
// can be retried at once.
QCoro::Task<void> DictationRecordingController::retryTranscription(QString recordingId)
{
    // The id stays in the set for the whole attempt, so a second request for the same recording is
    // turned away instead of uploading it twice.
    if (m_retrying.value().contains(recordingId)) {
        logLine(QStringLiteral("Transcription of %1 is already running").arg(recordingId));
        co_return;
    }
    auto alive = m_alive;
    setRetrying(recordingId, true);
    std::exception_ptr failure;
    try {
        auto reading = m_ports->readRecording(recordingId);
        const QByteArray bytes = co_await std::move(reading);
        TALVO_RETURN_IF_GONE(alive);
        QElapsedTimer transcribing;
        transcribing.start();
        auto sending = transcribe(bytes);
        const TranscriptResult result = co_await std::move(sending);
        TALVO_RETURN_IF_GONE(alive);
        logLine(QStringLiteral("Transcript creation took: %1 ms").arg(transcribing.elapsed()));
        auto storing = m_ports->storeTranscript(recordingId, result);
        co_await std::move(storing);
    } catch (...) {
        // Carried out of the handler because marking the row below has to be awaited.
        failure = std::current_exception();
    }
    TALVO_RETURN_IF_GONE(alive);
    if (failure) {
        const QString text = errorText(failure);
        logLine(QStringLiteral("Error transcribing recording: ") + text);
        m_ports->showErrorToast(QStringLiteral("Error transcribing recording"), text);
        try {
            // The row says why it is still untranscribed, now for this attempt.
            auto marking = m_ports->markUntranscribed(recordingId, classify(failure));
            co_await std::move(marking);
        } catch (...) {
            logLine(QStringLiteral("Error transcribing recording: ") + errorText(std::current_exception()));
        }
        TALVO_RETURN_IF_GONE(alive);
    }
    // Comes last, after the row was stored or marked, so another retry cannot overlap those
    // writes. Success and failure both pass here; otherwise the id would block later retries.
    setRetrying(recordingId, false);
}

QCoro::Task<void> DictationRecordingController::preWarmAudioInput(std::optional<AudioInputDevice> device)
{
    // Started without waiting, so this task completes at once. With no device there is nothing to
    // prepare.
    if (device)
        startDetached(m_dictationController.recorder().preWarm(*device), QStringLiteral("pre-warm"));
    co_return;
}

// Returns the shared state to idle at the hand-over; the levels and the last error are left as
// they are.
void DictationRecordingController::clearValues()
{
    m_currentRecordingId.reset();
    m_recordingStatus.add(DictationRecordingStatus::initial);
    m_dictationController.clear();
}

void DictationRecordingController::pasteText(const QString& text)
{
    const auto settings = m_ports->settings();
    // Read when the transcript arrives, not when the recording began. Until settings are loaded,
    // the text is pasted through the clipboard.
    const auto mode = settings ? settings->autoPasteType : AutoPasteType::cursorViaClipboard;
    // Not awaited: the row is stored whatever the paste does.
    detail::runDetached(runPaste(text, mode), QStringLiteral("paste"));
}

// Runs detached and may outlast the controller, so it works on local copies and does not touch
// members after a suspension. The paste itself is completed even then; only toasts are withheld.
QCoro::Task<void> DictationRecordingController::runPaste(QString text, AutoPasteType mode)
{
    auto alive = m_alive;
    auto ports = m_ports; // the controller may go away while the paste runs
    auto unavailableShown = m_pasteUnavailableShown;
    const bool intoCursor = mode == AutoPasteType::cursorViaClipboard || mode == AutoPasteType::cursorLegacy;
    // A paste the user cannot see failing leaves them believing the text arrived: whenever it does
    // not, the text goes to the clipboard and a toast says so.
    const auto keepOnClipboard = [&](const QString& why) {
        // The clipboard is filled even when the controller is gone, so the text is not lost; the
        // toast needs a live controller.
        logLine(QStringLiteral("Error pasting text: ") + why);
        ports->setClipboardText(text);
        if (*alive)
            ports->showErrorToast(
                QStringLiteral("Error pasting text"), why + QStringLiteral(" The text is on the clipboard."));
    };
    // Checked only for the two modes that insert at the cursor, since the others need no synthetic
    // input. The toast appears the first time; later dictations go to the clipboard silently.
    if (intoCursor) {
        if (const auto reason = ports->pasteUnavailableReason()) {
            ports->setClipboardText(text);
            if (!*unavailableShown && *alive) {
                *unavailableShown = true;
                logLine(QStringLiteral("Pasting is not available: ") + *reason);
                ports->showErrorToast(QStringLiteral("Pasting is not available"),
                    *reason + QStringLiteral(" Dictated text is put on the clipboard instead."));
            }
            co_return;
        }
    }
    // Starts as true because the clipboard and none modes report no result and must not count as
    // refused.
    bool pasted = true;
    QString failure;
    try {
        switch (mode) {
        case AutoPasteType::cursorViaClipboard: {
            auto pending = ports->pasteViaClipboard(text);
            pasted = co_await std::move(pending);
            break;
        }
        case AutoPasteType::clipboard:
            ports->setClipboardText(text);
            break;
        case AutoPasteType::none:
            break;
        case AutoPasteType::cursorLegacy: {
            auto pending = ports->pasteByTyping(text);
            pasted = co_await std::move(pending);
            break;
        }
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // An exception carries its own text; a plain refusal returns false without one and gets a
    // general sentence.
    if (!failure.isEmpty())
        keepOnClipboard(failure);
    else if (!pasted)
        keepOnClipboard(QStringLiteral("The text could not be inserted into the focused application."));
}

} // namespace talvo
