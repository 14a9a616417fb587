#pragma once

#include "audio_input_device.h"
#include "data_subject.h"
#include "recording.h"
#include "stream_byte_sink.h"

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

// What a dictation needs of the platform and of the other components. The real wiring adapts
// the recorder, the service client, the database, the paste channel and the toasts to this;
// tests put fakes behind it.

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

enum class DictationPasteMode { cursorViaClipboard, clipboard, none, cursorLegacy };

struct DictationSettings {
    bool germanLanguageMode = true;
    std::optional<bool> enablePostProcessing;
    DictationPasteMode autoPasteType = DictationPasteMode::cursorViaClipboard;
};

struct DictationPorts {
    // recording files
    std::function<QCoro::Task<QString>(QString recordingId)> recordingPath;
    std::function<QCoro::Task<void>()> createRecordingFolder;
    std::function<QCoro::Task<std::chrono::milliseconds>(QByteArray flacBytes)> duration;
    // service and storage
    std::function<QCoro::Task<TranscriptResult>(TranscriptRequest)> createTranscript;
    // A stream for the recording about to start (its request without bytes); absent, or null, when
    // the service is known not to stream.
    std::function<std::unique_ptr<TranscriptStreamPort>(TranscriptRequest)> openTranscriptStream;
    std::function<QCoro::Task<void>(NewRecordingRow)> insertRecording;
    // A kept dictation: its audio, its transcript once there is one, or why there still is none.
    std::function<QCoro::Task<QByteArray>(QString recordingId)> readRecording;
    std::function<QCoro::Task<void>(QString recordingId, TranscriptResult)> storeTranscript;
    std::function<QCoro::Task<void>(QString recordingId, TranscriptionFailure)> markUntranscribed;
    // What kind of failure a transcription met (absent: always `other`).
    std::function<TranscriptionFailure(std::exception_ptr)> classifyFailure;
    std::function<std::optional<DictationSettings>()> settings;
    // paste
    std::function<QCoro::Task<bool>(QString)> pasteViaClipboard;
    std::function<QCoro::Task<bool>(QString)> pasteByTyping;
    std::function<void(QString)> setClipboardText;
    // Why synthetic input cannot reach other applications in this session (Wayland); absent when it can.
    std::function<std::optional<QString>()> pasteUnavailableReason;
    // toasts
    std::function<void(QString title, QString subtitle)> showSimpleToast;
    std::function<void(QString title, QString subtitle)> showErrorToast;
    // time
    std::function<qint64()> monotonicMicros;
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay;
};

} // namespace talvo
