#include "dictation_bloc.h"

#include "async.h"
#include "log.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QUuid>

namespace talvo {

DictationBloc::DictationBloc(Options options)
    : m_recorder(options.recorder)
    , m_controller(std::make_unique<DictationRecordingController>(
          options.recorder, std::move(options.ports), options.appSessionId))
{
    if (options.listenInputDeviceId) {
        m_settingsSubscription = options.listenInputDeviceId([this](const std::optional<QString>& id) {
            m_selectedInputDeviceId.add(id);
            startDetached(m_controller->preWarmAudioInput(selectedInputDevice()), QStringLiteral("pre-warm"));
        });
    }
    startDetached(reloadInputDevices(), QStringLiteral("reload input devices"));
}

DictationBloc::~DictationBloc()
{
    *m_alive = false;
    m_settingsSubscription.cancel();
}

QCoro::Task<void> DictationBloc::startRecording()
{
    if (m_controller->dictationController().isRecording().value()) {
        logLine(QStringLiteral("Recording already in progress, cannot start a new one"));
        co_return;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto pending1 = m_controller->startRecording(id, selectedInputDevice());
    co_await std::move(pending1);
}

QCoro::Task<void> DictationBloc::stopRecording(bool isKeyUpEvent)
{
    auto alive = m_alive;
    auto pending2 = m_controller->stopRecording(isKeyUpEvent);
    co_await std::move(pending2);
    if (*alive)
        scrollToNewest();
}

QCoro::Task<void> DictationBloc::retryTranscription(QString recordingId)
{
    auto pending = m_controller->retryTranscription(std::move(recordingId));
    co_await std::move(pending);
}

QCoro::Task<void> DictationBloc::reloadInputDevices()
{
    auto alive = m_alive;
    auto recorder = m_recorder;
    auto devices = co_await recorder->listInputDevices();
    if (*alive)
        m_inputDevices.add(std::move(devices));
}

std::optional<AudioInputDevice> DictationBloc::selectedInputDevice() const
{
    const auto& id = m_selectedInputDeviceId.value();
    if (!id)
        return std::nullopt;
    for (const auto& device : m_inputDevices.value()) {
        if (device.id == *id)
            return device;
    }
    return std::nullopt;
}

void DictationBloc::scrollToNewest()
{
    if (!m_historyScroll)
        return;
    // Newest first from the bottom: offset 0 is the newest end.
    auto* bar = m_historyScroll->verticalScrollBar();
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace talvo
