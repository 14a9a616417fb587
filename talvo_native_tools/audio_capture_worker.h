#pragma once

#include "talvo_native_tools/audio_converter.h"
#include "talvo_native_tools/flac_stream_writer.h"
#include "talvo_native_tools/level_taps.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace talvo {

// Lives on the recorder's capture thread: owns the QAudioSource, the format converter and the FLAC
// writer, and cuts level readings. Every member function runs on that thread.
class AudioCaptureWorker : public QObject {
    Q_OBJECT
public:
    using DeliverReadings = std::function<void(std::vector<LevelTaps::Reading>)>;

    struct Options {
        // Capture the device's own format and convert here, even when the device could deliver
        // 16 kHz mono 16-bit itself (exercises the conversion path on any machine).
        bool alwaysCaptureDeviceFormat = false;
    };

    struct Stats {
        std::atomic<std::int64_t> firstSampleAtNs { 0 };
        std::atomic<std::int64_t> capturedFrames { 0 };
        std::atomic<bool> captureEnded { false };
    };

    AudioCaptureWorker(
        Options options, std::shared_ptr<LevelTaps> taps, std::shared_ptr<Stats> stats, DeliverReadings deliver);
    ~AudioCaptureWorker() override;

    // Resolves the device (null id = system default) and builds the capture object for it.
    void prepare(const std::optional<QByteArray>& deviceId);
    void start(
        const QString& path, const std::optional<QByteArray>& deviceId, std::shared_ptr<StreamByteSink> tap = nullptr);
    std::optional<QString> stop();
    // Releases everything; an open recording is completed first so it is not lost.
    void shutdown();

    QAudioFormat captureFormat() const;
    // Called on the capture thread when the device went away during a recording, with its name.
    void setCaptureEndedHandler(std::function<void(QString deviceName)> handler) { m_onEnded = std::move(handler); }

private:
    std::unique_ptr<QAudioSource> createSource();
    QAudioDevice resolve(const std::optional<QByteArray>& deviceId) const;
    void onReadyRead();
    void onInputsChanged();
    void onStateChanged(QAudio::State state);
    void drain();
    void consume(const char* data, qint64 bytes);
    void endCapture(const QString& reason);
    void closeSource();
    void writeHeld(bool all);

    Options m_options;
    std::shared_ptr<LevelTaps> m_taps;
    std::shared_ptr<Stats> m_stats;
    DeliverReadings m_deliver;

    QMediaDevices* m_mediaDevices = nullptr;
    QAudioDevice m_device;
    QAudioFormat m_format;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    std::unique_ptr<AudioConverter> m_converter;
    FlacStreamWriter m_writer;
    bool m_sourceUsed = false;
    bool m_recording = false;
    bool m_capturing = false;
    QByteArray m_readBuffer;
    std::vector<std::int16_t> m_samples;
    std::vector<LevelTaps::Reading> m_readings;
    // The newest samples wait here before they reach the file: when the device vanishes, PulseAudio
    // may already have moved the stream to another source (often the speakers' monitor) before we
    // notice, and that audio is dropped instead of written.
    std::vector<std::int16_t> m_held;
    std::function<void(QString)> m_onEnded;
};

} // namespace talvo
