/*
 * Passes the dictation's recorder calls on to a TalvoAudioRecorder and turns its device vectors
 * into the QLists the port uses. The only state of its own is the tap, which tapNextRecording sets
 * and the following start hands over.
 */
#include "talvo_app/dictation/talvo_dictation_recorder.h"

#include <utility>

namespace talvo {

TalvoDictationRecorder::TalvoDictationRecorder(std::unique_ptr<TalvoAudioRecorder> recorder)
    : m_recorder(std::move(recorder))
{
}

QCoro::Task<void> TalvoDictationRecorder::start(QString path, std::optional<AudioInputDevice> device)
{
    // The exchange empties m_tap as it passes the sink on, so a sink serves one start: after one
    // tap and two starts, the second gets none. A start that fails uses it up as well.
    auto pending1 = m_recorder->start(std::move(path), AudioEncoder::flac, std::move(device), std::exchange(m_tap, {}));
    co_await std::move(pending1);
}

QCoro::Task<std::optional<QString>> TalvoDictationRecorder::stop()
{
    co_return co_await m_recorder->stop();
}

QCoro::Task<void> TalvoDictationRecorder::preWarm(AudioInputDevice device)
{
    // Nothing is awaited, so the task is done once this call returns.
    m_recorder->preWarm(std::move(device));
    co_return;
}

QCoro::Task<void> TalvoDictationRecorder::reset()
{
    co_await m_recorder->reset();
}

QCoro::Task<QList<AudioInputDevice>> TalvoDictationRecorder::listInputDevices()
{
    const auto devices = co_await m_recorder->listInputDevices();
    co_return QList<AudioInputDevice>(devices.begin(), devices.end());
}

Subscription TalvoDictationRecorder::streamAmplitude(
    std::chrono::milliseconds interval, std::function<void(double)> onLevel)
{
    return m_recorder->streamAmplitude(interval, std::move(onLevel));
}

Subscription TalvoDictationRecorder::onCaptureLost(std::function<void(QString deviceName)> handler)
{
    return m_recorder->onCaptureEnded(std::move(handler));
}

void TalvoDictationRecorder::tapNextRecording(std::shared_ptr<StreamByteSink> sink)
{
    // A recording already running is unaffected. A second call before the next start replaces the
    // first sink, and null removes it.
    m_tap = std::move(sink);
}

Subscription TalvoDictationRecorder::watchInputDevices(std::function<void(QList<AudioInputDevice>)> onList)
{
    // The wrapper owns onList and gives it a fresh QList on each report, so the handler may keep
    // the list.
    return m_recorder->watchInputDevices([onList = std::move(onList)](const std::vector<AudioInputDevice>& devices) {
        onList(QList<AudioInputDevice>(devices.begin(), devices.end()));
    });
}

} // namespace talvo
