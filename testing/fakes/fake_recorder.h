#pragma once

#include "talvo_app/dictation/dictation_ports.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace talvo::testing {

// Lets a test hold an asynchronous step open until it calls release().
class Gate : public QObject {
    Q_OBJECT
public:
    bool closed = false;
    QCoro::Task<void> pass();
    void release();
Q_SIGNALS:
    void released();
};

// A DictationRecorder without a microphone, for tests and gallery pictures. By default it records
// nothing: start succeeds, stop hands back no file, the device list is empty. The members below set
// what it answers, hold its steps open and note what the dictation asked of it.
class FakeRecorder : public DictationRecorder {
public:
    // What listInputDevices answers; with listingAnswers off it never answers (a list still loading).
    QList<AudioInputDevice> devices;
    bool listingAnswers = true;
    // start throws "no such device".
    bool failStart = false;
    // stop writes a small file at the recording's path and hands the path back.
    bool stopWritesFile = false;
    Gate startGate;
    Gate stopGate;

    // Noted calls: the last start's path and device, the devices pre-warmed, and the counts.
    QString path;
    std::optional<AudioInputDevice> device;
    QList<QString> preWarmed;
    int starts = 0;
    int stops = 0;
    int resets = 0;
    int listings = 0;
    // The dictation's level and lost-device handlers while it listens; a test calls them.
    std::function<void(double)> levelSink;
    std::function<void(QString)> lostSink;

    QCoro::Task<void> start(QString path, std::optional<AudioInputDevice> device) override;
    QCoro::Task<std::optional<QString>> stop() override;
    QCoro::Task<void> preWarm(AudioInputDevice device) override;
    QCoro::Task<void> reset() override;
    QCoro::Task<QList<AudioInputDevice>> listInputDevices() override;
    Subscription streamAmplitude(std::chrono::milliseconds interval, std::function<void(double)> onLevel) override;
    Subscription onCaptureLost(std::function<void(QString)> handler) override;
};

} // namespace talvo::testing
