/*
 * Declares the thin layer between the recording controller and the recorder; its coroutines may
 * outlast it, which the shared m_alive flag lets them detect.
 */
#pragma once

#include "pemra_utils/data_subject.h"
#include "talvo_app/dictation/dictation_ports.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace talvo {

// The recorder, a stopwatch since the recorder started, and the recording flag.
class DictationController {
public:
    DictationController(std::shared_ptr<DictationRecorder> recorder, DictationPorts& ports);
    ~DictationController();
    // A copy would share m_alive, and destroying it would mark the original as gone.
    DictationController(const DictationController&) = delete;
    DictationController& operator=(const DictationController&) = delete;

    DictationRecorder& recorder() { return *m_recorder; }
    DataSubject<bool>& isRecording() { return m_isRecording; }

    QCoro::Task<void> startRecording(QString path, std::optional<AudioInputDevice> device);
    QCoro::Task<std::optional<QString>> stopRecording();
    void clear();
    void resetRecorder();
    qint64 elapsedMs() const;
    QCoro::Task<QByteArray> getRecordingBytes(QString path);
    QCoro::Task<std::chrono::milliseconds> getRecordingDurationFromBytes(QByteArray bytes);

private:
    std::shared_ptr<DictationRecorder> m_recorder;
    // Not owned: the ports must outlive this object.
    DictationPorts& m_ports;
    DataSubject<bool> m_isRecording { false };
    std::optional<qint64> m_startedAt; // running when set
    // Holds the last recording's milliseconds while m_startedAt is empty; 0 after a start, clear()
    // or resetRecorder().
    qint64 m_elapsedWhenStopped = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
