/*
 * Wraps the recorder with a recording flag and a stopwatch, and reads finished recordings back
 * from disk. A successful start sets flag and clock together; a stop clears the flag and freezes
 * the time before it waits for the recorder.
 */
#include "talvo_app/dictation/dictation_controller.h"

#include "pemra_utils/async.h"
#include "pemra_utils/error.h"

#include <QFile>

namespace talvo {

DictationController::DictationController(std::shared_ptr<DictationRecorder> recorder, DictationPorts& ports)
    : m_recorder(std::move(recorder))
    , m_ports(ports)
{
}

DictationController::~DictationController()
{
    *m_alive = false;
}

QCoro::Task<void> DictationController::startRecording(QString path, std::optional<AudioInputDevice> device)
{
    auto recorder = m_recorder;
    auto alive = m_alive;
    auto pending1 = recorder->start(std::move(path), std::move(device));
    // The clock starts after this wait, so the recorder's start-up time does not count as
    // recording. If the start throws, flag and clock stay untouched.
    co_await std::move(pending1);
    // The dictation may have been torn down (sign-out) while the recorder started.
    if (!*alive)
        co_return;
    m_elapsedWhenStopped = 0;
    m_startedAt = m_ports.monotonicMicros();
    m_isRecording.add(true);
}

QCoro::Task<std::optional<QString>> DictationController::stopRecording()
{
    m_isRecording.add(false);
    // Started at 2,000,000 µs and stopped at 3,500,900 µs gives 1500 ms, which elapsedMs() returns
    // from then on.
    if (m_startedAt)
        m_elapsedWhenStopped = (m_ports.monotonicMicros() - *m_startedAt) / 1000;
    m_startedAt.reset();
    auto recorder = m_recorder;
    co_return co_await recorder->stop();
}

// Resets the bookkeeping alone; the recorder is not told.
void DictationController::clear()
{
    m_isRecording.add(false);
    m_startedAt.reset();
    m_elapsedWhenStopped = 0;
}

void DictationController::resetRecorder()
{
    // Not awaited: flag and clock are cleared without waiting for the recorder.
    startDetached(m_recorder->reset(), QStringLiteral("reset recorder"));
    m_startedAt.reset();
    m_elapsedWhenStopped = 0;
    m_isRecording.add(false);
}

qint64 DictationController::elapsedMs() const
{
    // whole milliseconds, rounded towards zero
    return m_startedAt ? (m_ports.monotonicMicros() - *m_startedAt) / 1000 : m_elapsedWhenStopped;
}

// Reads the whole file without suspending; failures reach the caller as Error when the task is
// awaited.
QCoro::Task<QByteArray> DictationController::getRecordingBytes(QString path)
{
    QFile file(path);
    if (!file.exists())
        throw Error(QStringLiteral("Recording file does not exist at ") + path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read recording file %1: %2").arg(path, file.errorString()));
    co_return file.readAll();
}

QCoro::Task<std::chrono::milliseconds> DictationController::getRecordingDurationFromBytes(QByteArray bytes)
{
    auto pending2 = m_ports.duration(std::move(bytes));
    co_return co_await std::move(pending2);
}

} // namespace talvo
