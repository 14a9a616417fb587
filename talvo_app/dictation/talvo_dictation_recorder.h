/*
 * Declares the recorder port's microphone implementation, which owns one TalvoAudioRecorder and
 * holds a sink between tapNextRecording and the next start.
 */
#pragma once

#include "talvo_app/dictation/dictation_ports.h"
#include "talvo_native_tools/talvo_audio_recorder.h"

#include <memory>

namespace talvo {

// The real microphone recorder behind the dictation's recorder port.
class TalvoDictationRecorder : public DictationRecorder {
public:
    // Another recorder can be passed in; it must not be null, since the methods use it unchecked.
    explicit TalvoDictationRecorder(
        std::unique_ptr<TalvoAudioRecorder> recorder = std::make_unique<TalvoAudioRecorder>());

    QCoro::Task<void> start(QString path, std::optional<AudioInputDevice> device) override;
    QCoro::Task<std::optional<QString>> stop() override;
    QCoro::Task<void> preWarm(AudioInputDevice device) override;
    QCoro::Task<void> reset() override;
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override;
    Subscription streamAmplitude(std::chrono::milliseconds interval, std::function<void(double)> onLevel) override;
    Subscription onCaptureLost(std::function<void(QString deviceName)> handler) override;
    Subscription watchInputDevices(std::function<void(QList<AudioInputDevice>)> onList) override;
    void tapNextRecording(std::shared_ptr<StreamByteSink> sink) override;

    // The reference is valid only while this object lives.
    TalvoAudioRecorder& audio() { return *m_recorder; }

private:
    std::unique_ptr<TalvoAudioRecorder> m_recorder;
    // Empty except between tapNextRecording and the next start, which moves it out.
    std::shared_ptr<StreamByteSink> m_tap;
};

} // namespace talvo
