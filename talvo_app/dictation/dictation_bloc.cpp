/*
 * Bridges the screens and triggers to the recording controller and keeps track of which microphone
 * the user chose. Two feeds drive it, the settings' device id and the recorder's device list; both
 * end in followSelectedDevice, which compares one with the other. Starting and stopping pass
 * through to the controller, with a fresh device listing before a start and a scroll of the
 * history after a stop. Coroutines copy m_alive before they suspend, because the bloc may be
 * destroyed before they resume.
 */
#include "talvo_app/dictation/dictation_bloc.h"

#include "pemra_utils/async.h"
#include "pemra_utils/log.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QUuid>

namespace talvo {

DictationBloc::DictationBloc(Options options)
    : m_recorder(options.recorder)
    , m_controller(std::make_unique<DictationRecordingController>(
          options.recorder, std::move(options.ports), options.appSessionId))
    , m_announceFallback(std::move(options.announceInputDeviceFallback))
{
    // Listening starts in the constructor body, when all members exist, since the callback uses
    // the controller, both subjects and the fallback announcer. The id is stored before
    // selectedInputDevice() runs, as that reads it back.
    if (options.listenInputDeviceId) {
        m_settingsSubscription = options.listenInputDeviceId([this](const std::optional<QString>& id) {
            m_selectedInputDeviceId.add(id);
            startDetached(m_controller->preWarmAudioInput(selectedInputDevice()), QStringLiteral("pre-warm"));
            followSelectedDevice();
        });
    }
    m_devicesSubscription = m_recorder->watchInputDevices([this](QList<AudioInputDevice> devices) {
        if (devices != m_inputDevices.value())
            setInputDevices(std::move(devices));
    });
    startDetached(reloadInputDevices(), QStringLiteral("reload input devices"));
}

DictationBloc::~DictationBloc()
{
    *m_alive = false;
    // Both callbacks capture `this`, so neither may fire once destruction has begun.
    m_settingsSubscription.cancel();
    m_devicesSubscription.cancel();
}

QCoro::Task<void> DictationBloc::startRecording()
{
    // A microphone pulled out a moment ago may not have been noticed yet: the default one records then.
    auto alive = m_alive;
    try {
        auto listing = m_recorder->listInputDevices();
        auto devices = co_await std::move(listing);
        if (!*alive)
            co_return;
        if (devices != m_inputDevices.value())
            setInputDevices(std::move(devices));
    } catch (...) {
        // The list known so far serves.
    }
    // A listing that threw also lands here after a suspension, past the check inside the try
    // block.
    if (!*alive)
        co_return;
    if (m_controller->dictationController().isRecording().value()) {
        logLine(QStringLiteral("Recording already in progress, cannot start a new one"));
        co_return;
    }
    // The same id later names the recording's file and its history row.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto pending1 = m_controller->startRecording(id, selectedInputDevice());
    co_await std::move(pending1);
}

QCoro::Task<void> DictationBloc::stopRecording(bool isKeyUpEvent)
{
    auto alive = m_alive;
    auto pending2 = m_controller->stopRecording(isKeyUpEvent);
    // Resumes only after the transcript was handled and its row stored, so the scroll can reach
    // the new entry. A refused stop scrolls as well.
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
    // The local copy keeps the recorder alive until the listing completes, even if the bloc is
    // gone by then.
    auto recorder = m_recorder;
    auto devices = co_await recorder->listInputDevices();
    if (*alive)
        setInputDevices(std::move(devices));
}

void DictationBloc::setInputDevices(QList<AudioInputDevice> devices)
{
    // Labels outlive the device's presence in the list: once a microphone is unplugged, this map
    // is the one place its name can still be found.
    for (const auto& device : devices)
        m_knownLabels[device.id] = device.label;
    m_inputDevices.add(std::move(devices));
    followSelectedDevice();
}

void DictationBloc::followSelectedDevice()
{
    // Say "a" is chosen and drops out of the list: m_missingDeviceId becomes "a" and the fallback
    // is announced. Further lists without "a" stop at the equality check, so nothing is repeated.
    // When "a" is listed again, the id is cleared and the device is pre-warmed, and a later loss
    // is announced anew.
    const auto& id = m_selectedInputDeviceId.value();
    const auto& devices = m_inputDevices.value();
    // Without any microphone there is no default to fall back to either; the start says so.
    if (!id || devices.isEmpty()) {
        m_missingDeviceId.reset();
        return;
    }
    if (selectedInputDevice()) {
        if (m_missingDeviceId == id) {
            m_missingDeviceId.reset();
            startDetached(m_controller->preWarmAudioInput(selectedInputDevice()), QStringLiteral("pre-warm"));
        }
        return;
    }
    if (m_missingDeviceId == id)
        return;
    m_missingDeviceId = id;
    logLine(QStringLiteral("Input device not connected, recording from the default one: ") + *id);
    if (m_announceFallback) {
        auto label = m_knownLabels.find(*id);
        m_announceFallback(label == m_knownLabels.end() ? std::nullopt : std::optional<QString>(label->second));
    }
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
    // A chosen but unplugged device gives the same empty result as no choice, which makes the
    // recorder use the default one.
    return std::nullopt;
}

void DictationBloc::scrollToNewest()
{
    if (!m_historyScroll)
        return;
    // Newest first from the bottom: offset 0 is the newest end.
    auto* bar = m_historyScroll->verticalScrollBar();
    // No start value is set, so the animation begins at the bar's current position. The bar is its
    // parent and frees it if the list goes away first.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(0);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace talvo
