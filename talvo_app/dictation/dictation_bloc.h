#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/dictation/dictation_recording_controller.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace talvo {

// The dictation component the screens and triggers use.
class DictationBloc : public ProvidedBloc<DictationBloc> {
public:
    struct Options {
        std::shared_ptr<DictationRecorder> recorder;
        std::shared_ptr<DictationPorts> ports;
        qint64 appSessionId = 0;
        // Delivers the selected input device id of every settings value that is present.
        std::function<Subscription(std::function<void(const std::optional<QString>&)>)> listenInputDeviceId;
        // Tells the user once that the chosen microphone (its label when known) is missing and the
        // default one records instead.
        std::function<void(std::optional<QString> label)> announceInputDeviceFallback;
    };

    explicit DictationBloc(Options options);
    ~DictationBloc() override;

    QCoro::Task<void> startRecording();
    QCoro::Task<void> stopRecording(bool isKeyUpEvent = false);
    QCoro::Task<void> reloadInputDevices();
    // A kept dictation the service did not transcribe, sent again; its text is not pasted.
    QCoro::Task<void> retryTranscription(QString recordingId);
    std::optional<AudioInputDevice> selectedInputDevice() const;

    DictationRecordingController& controller() { return *m_controller; }
    DataSubject<QList<AudioInputDevice>>& inputDevices() { return m_inputDevices; }
    DataSubject<std::optional<QString>>& selectedInputDeviceId() { return m_selectedInputDeviceId; }

    // The home screen's history list; scrolled to its newest end after each stop.
    void attachHistoryScroll(QAbstractScrollArea* list) { m_historyScroll = list; }

private:
    void scrollToNewest();
    void setInputDevices(QList<AudioInputDevice> devices);
    // Notices the chosen microphone going (said once) and coming back (prepared again).
    void followSelectedDevice();

    std::shared_ptr<DictationRecorder> m_recorder;
    std::unique_ptr<DictationRecordingController> m_controller;
    DataSubject<QList<AudioInputDevice>> m_inputDevices { {} };
    DataSubject<std::optional<QString>> m_selectedInputDeviceId { std::nullopt };
    QPointer<QAbstractScrollArea> m_historyScroll;
    Subscription m_settingsSubscription;
    Subscription m_devicesSubscription;
    std::function<void(std::optional<QString>)> m_announceFallback;
    std::optional<QString> m_missingDeviceId;
    std::map<QString, QString> m_knownLabels;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
