#pragma once

#include "pemra_utils/data_subject.h"
#include "talvo_app/dictation/dictation_controller.h"
#include "talvo_app/dictation/dictation_ports.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace talvo {

enum class DictationRecordingStatus { initial, recording, loadingData, converting, finished, error };

class TranscribeError {
public:
    virtual ~TranscribeError() = default;
    virtual QString toString() const = 0;
};

class RecordingTooShortTranscribeError : public TranscribeError {
public:
    QString toString() const override { return QStringLiteral("RecordingTooShortTranscribeError()"); }
};

// A dictation that failed after it was recorded long enough: the reason its row keeps (absent when the
// recording itself failed, before anything was sent) and the failure's own words.
class DictationFailedTranscribeError : public TranscribeError {
public:
    DictationFailedTranscribeError(std::optional<TranscriptionFailure> reason, QString cause, bool kept = false)
        : reason(reason)
        , cause(std::move(cause))
        , kept(kept)
    {
    }
    QString toString() const override;

    std::optional<TranscriptionFailure> reason;
    QString cause;
    bool kept; // the audio waits in the history for another try
};

// One dictation from start to stored row: guards, thresholds, status, levels, transcription,
// paste and storing.
class DictationRecordingController {
public:
    static constexpr qint64 singleKeyEventLimitMs = 150;
    static constexpr qint64 minimumRecordingMs = 250;
    static constexpr std::chrono::milliseconds stopPause { 50 };
    static constexpr std::chrono::milliseconds levelInterval { 75 };

    DictationRecordingController(
        std::shared_ptr<DictationRecorder> recorder, std::shared_ptr<DictationPorts> ports, qint64 appSessionId);
    ~DictationRecordingController();

    QCoro::Task<void> startRecording(QString recordingId, std::optional<AudioInputDevice> device);
    QCoro::Task<void> stopRecording(bool isKeyUpEvent);
    QCoro::Task<void> preWarmAudioInput(std::optional<AudioInputDevice> device);
    void clearValues();
    // Sends a kept, untranscribed dictation again. The text lands in its row only; it is not pasted,
    // since the focus has long moved on.
    QCoro::Task<void> retryTranscription(QString recordingId);

    DictationController& dictationController() { return m_dictationController; }
    DataSubject<DictationRecordingStatus>& recordingStatus() { return m_recordingStatus; }
    DataSubject<std::optional<std::vector<double>>>& amplitudeHistory() { return m_amplitudeHistory; }
    DataSubject<std::shared_ptr<const TranscribeError>>& transcribeError() { return m_transcribeError; }
    bool startBlocked() const { return m_startBlocked; }
    bool stopBlocked() const { return m_stopBlocked; }
    const std::optional<QString>& currentRecordingId() const { return m_currentRecordingId; }
    // The recordings being transcribed again right now.
    DataSubject<QSet<QString>>& retrying() { return m_retrying; }

private:
    TranscriptRequest transcriptRequest() const;
    QCoro::Task<TranscriptResult> transcribe(QByteArray bytes);
    void cancelStream();
    // Stores a dictation the service did not transcribe, with its audio, so nothing said is lost.
    QCoro::Task<void> keepUntranscribed(QString recordingId, QByteArray bytes, std::exception_ptr failure);
    TranscriptionFailure classify(std::exception_ptr failure) const;
    void setRetrying(const QString& recordingId, bool on);
    void pasteText(const QString& text);
    QCoro::Task<void> runPaste(QString text, AutoPasteType mode);
    void onCaptureLost(const QString& deviceName);

    std::shared_ptr<DictationPorts> m_ports;
    qint64 m_appSessionId;
    DictationController m_dictationController;
    DataSubject<DictationRecordingStatus> m_recordingStatus { DictationRecordingStatus::initial };
    DataSubject<std::optional<std::vector<double>>> m_amplitudeHistory { std::nullopt };
    DataSubject<std::shared_ptr<const TranscribeError>> m_transcribeError { nullptr };
    std::optional<Subscription> m_levelSubscription;
    bool m_startBlocked = false;
    bool m_stopBlocked = false;
    std::optional<QString> m_currentRecordingId;
    // The current recording's stream to the service, while it records.
    std::unique_ptr<TranscriptStreamPort> m_stream;
    DataSubject<QSet<QString>> m_retrying { {} };
    // Counts accepted starts, so a stop that awaited can tell whether a newer recording began meanwhile.
    std::uint64_t m_startGeneration = 0;
    std::shared_ptr<bool> m_pasteUnavailableShown = std::make_shared<bool>(false);
    Subscription m_captureLostSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
