#pragma once

#include "talvo_native_tools/audio_capture_worker.h"
#include "talvo_native_tools/audio_input_device.h"
#include "talvo_native_tools/audio_input_watcher.h"
#include "pemra_utils/data_subject.h"
#include "talvo_native_tools/record_config.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

// Records the microphone into a FLAC file (16 kHz, mono, 16-bit) with one fixed configuration,
// lists and pre-warms input devices and reports the input level. Called on the UI thread; capture
// and encoding run on the capture object's own thread.
class TalvoAudioRecorder : public QObject {
public:
    using Options = AudioCaptureWorker::Options;

    explicit TalvoAudioRecorder(QObject* parent = nullptr);
    explicit TalvoAudioRecorder(Options options, QObject* parent = nullptr);
    ~TalvoAudioRecorder() override;

    // Completes once recording into `path` has begun. `device` absent = the system default. `tap`
    // also receives the file's bytes as they are encoded (see FlacStreamWriter).
    QCoro::Task<void> start(QString path, AudioEncoder encoder, std::optional<AudioInputDevice> device,
        std::shared_ptr<StreamByteSink> tap = nullptr);
    // Completes the file and returns its path; absent when nothing was being recorded.
    QCoro::Task<std::optional<QString>> stop();
    // Prepares the device so the next start is quick. Fire and forget: failures are only logged.
    void preWarm(std::optional<AudioInputDevice> device);
    QCoro::Task<std::vector<AudioInputDevice>> listInputDevices();
    // The input devices anew, on the UI thread, each time a microphone comes or goes.
    [[nodiscard]] Subscription watchInputDevices(std::function<void(const std::vector<AudioInputDevice>&)> onList);
    // One reading in dBFS per `interval` of captured audio (its peak), delivered on the UI thread
    // while a recording runs. Cancelling the subscription stops the readings.
    [[nodiscard]] Subscription streamAmplitude(
        std::chrono::milliseconds interval, std::function<void(double db)> onReading);
    // Called on the UI thread when a recording's device went away, with the device's name; what was
    // captured before stays in the file, which stop() completes as usual.
    [[nodiscard]] Subscription onCaptureEnded(std::function<void(QString deviceName)> handler);
    // Releases the current capture object and puts a fresh one in its place.
    QCoro::Task<void> reset();
    // Releases the current capture object (an open recording is completed first).
    QCoro::Task<void> dispose();

    // Measurements of the current (or last) recording.
    std::optional<std::chrono::steady_clock::time_point> firstSampleTime() const;
    std::int64_t capturedFrames() const;
    // True when the device went away and the capture ended before stop.
    bool captureEnded() const;

private:
    template <typename T> QCoro::Task<T> onCaptureThread(std::function<T(AudioCaptureWorker&)> work);
    void createCaptureObject();
    void releaseCaptureObject();
    void deliver(const std::vector<LevelTaps::Reading>& readings);

    Options m_options;
    std::shared_ptr<LevelTaps> m_taps = std::make_shared<LevelTaps>();
    std::shared_ptr<AudioCaptureWorker::Stats> m_stats;
    std::map<int, std::function<void(double)>> m_levelListeners;
    std::map<int, std::function<void(QString)>> m_endListeners;
    int m_nextEndListener = 0;
    QThread* m_thread = nullptr;
    std::vector<QThread*> m_retiring;
    AudioCaptureWorker* m_worker = nullptr;
    std::unique_ptr<AudioInputWatcher> m_inputWatcher; // made on the first watch
};

} // namespace talvo
