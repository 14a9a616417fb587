#pragma once

#include "talvo_db/app_settings.h"
#include "talvo_native_tools/audio_input_device.h"
#include "pemra_utils/data_subject.h"
#include "talvo_db/recording.h"
#include "pemra_utils/stream_byte_sink.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace talvo {

// The recorder as the dictation uses it (FLAC, 16 kHz mono, fixed configuration).
class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;
    virtual QCoro::Task<void> start(QString path, std::optional<AudioInputDevice> device) = 0;
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    virtual QCoro::Task<void> preWarm(AudioInputDevice device) = 0;
    virtual QCoro::Task<void> reset() = 0;
    virtual QCoro::Task<QList<AudioInputDevice>> listInputDevices() = 0;
    // Level readings in dBFS, one per interval, on the UI thread.
    virtual Subscription streamAmplitude(std::chrono::milliseconds interval, std::function<void(double)> onLevel) = 0;
    // Called on the UI thread when the capture ended on its own (the device went away), with the
    // device's name. What was captured before stays in the file.
    virtual Subscription onCaptureLost(std::function<void(QString deviceName)> handler) = 0;
    // Called on the UI thread with the input devices each time a microphone comes or goes.
    virtual Subscription watchInputDevices(std::function<void(QList<AudioInputDevice>)>) { return {}; }
    // The next recording also hands its file's bytes, as they are encoded, to `sink`.
    virtual void tapNextRecording(std::shared_ptr<StreamByteSink> sink)
    {
        sink->fail(QStringLiteral("This recorder cannot stream"));
    }
};

struct TranscriptRequest {
    QByteArray bytes;
    QString mimeType;
    QString fileExtension;
    bool enablePostProcessing = true;
    std::optional<QString> language;
};

struct TranscriptResult {
    QString generatedText;
    QString model;
};

// A dictation sent to the service while it is recorded.
class TranscriptStreamPort {
public:
    virtual ~TranscriptStreamPort() = default;
    // Receives the recording's bytes; finished when the recording stops.
    virtual std::shared_ptr<StreamByteSink> sink() const = 0;
    // After the recording stopped: the transcript, or nothing when the stream failed (then the
    // finished file is uploaded).
    virtual QCoro::Task<std::optional<TranscriptResult>> finish() = 0;
    // The service discards the stream (a too-short or failed recording).
    virtual void cancel() = 0;
};

struct NewRecordingRow {
    QString id;
    QString cloudRecordingId;
    qint64 sessionId = 0;
    QString model;
    QString generatedText;
    std::chrono::milliseconds duration { 0 };
    // Set for a dictation the service did not transcribe: kept with its audio for a retry.
    std::optional<TranscriptionFailure> transcriptionFailure;
};

// The user's settings as a dictation reads them.
struct DictationSettings {
    bool germanLanguageMode = true;
    std::optional<bool> enablePostProcessing;
    AutoPasteType autoPasteType = AutoPasteType::cursorViaClipboard;
};

// What a dictation needs of the platform and of the other components, in four groups. The
// application implements them on the recorder files, the database, the service client, the paste
// channel and the toasts (dictation_wiring.cpp); tests put fakes behind them. Called on the UI thread.

// Where a dictation's audio and row are kept.
class DictationStore {
public:
    virtual ~DictationStore() = default;
    virtual QCoro::Task<QString> recordingPath(QString recordingId) = 0;
    virtual QCoro::Task<void> createRecordingFolder() = 0;
    virtual QCoro::Task<std::chrono::milliseconds> duration(QByteArray flacBytes) = 0;
    virtual QCoro::Task<void> insertRecording(NewRecordingRow row) = 0;
    // A kept dictation: its audio, its transcript once there is one, or why there still is none.
    virtual QCoro::Task<QByteArray> readRecording(QString recordingId) = 0;
    virtual QCoro::Task<void> storeTranscript(QString recordingId, TranscriptResult result) = 0;
    virtual QCoro::Task<void> markUntranscribed(QString recordingId, TranscriptionFailure failure) = 0;
};

// The dictation service.
class TranscriptService {
public:
    virtual ~TranscriptService() = default;
    virtual QCoro::Task<TranscriptResult> createTranscript(TranscriptRequest request) = 0;
    // A stream for the recording about to start (its request without bytes); null when the service
    // is known not to stream.
    virtual std::unique_ptr<TranscriptStreamPort> openTranscriptStream(TranscriptRequest request) = 0;
    // What kind of failure a transcription met.
    virtual TranscriptionFailure classifyFailure(std::exception_ptr failure) = 0;
};

// Where the transcript goes.
class TranscriptPaste {
public:
    virtual ~TranscriptPaste() = default;
    // Both complete with true when the text went in, false when the system refused.
    virtual QCoro::Task<bool> pasteViaClipboard(QString text) = 0;
    virtual QCoro::Task<bool> pasteByTyping(QString text) = 0;
    virtual void setClipboardText(QString text) = 0;
    // Why synthetic input cannot reach other applications in this session (Wayland); none when it can.
    virtual std::optional<QString> pasteUnavailableReason() = 0;
};

// The run around a dictation: the settings, the toasts, the clock.
class DictationEnvironment {
public:
    virtual ~DictationEnvironment() = default;
    // None until the settings are loaded.
    virtual std::optional<DictationSettings> settings() = 0;
    virtual void showSimpleToast(QString title, QString subtitle) = 0;
    virtual void showErrorToast(QString title, QString subtitle) = 0;
    virtual qint64 monotonicMicros() = 0;
    virtual QCoro::Task<void> delay(std::chrono::milliseconds duration) = 0;
};

class DictationPorts : public DictationStore,
                       public TranscriptService,
                       public TranscriptPaste,
                       public DictationEnvironment { };

} // namespace talvo
