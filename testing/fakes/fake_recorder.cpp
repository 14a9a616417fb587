/*
 * Answers the recorder calls from fields a test sets and notes them in others, with no audio
 * involved. start() and stop() wait at their gates, so a test can close one, look at the half-done
 * state and then release it. stop() writes to the path that start() noted.
 */
#include "testing/fakes/fake_recorder.h"

#include "pemra_utils/error.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QFile>
#include <QTimer>

namespace talvo::testing {

QCoro::Task<void> Gate::pass()
{
    if (closed)
        co_await qCoro(this, &Gate::released);
}

void Gate::release()
{
    // Opened before the signal goes out, so a coroutine resumed by it finds the gate open if it
    // passes again.
    closed = false;
    Q_EMIT released();
}

QCoro::Task<void> FakeRecorder::start(QString p, std::optional<AudioInputDevice> d)
{
    // A failing start neither waits at the gate nor counts, and it leaves the last path and device
    // untouched.
    if (failStart)
        throw Error(QStringLiteral("no such device"));
    co_await startGate.pass();
    ++starts;
    path = p;
    device = d;
}

QCoro::Task<std::optional<QString>> FakeRecorder::stop()
{
    // Counted before the gate, unlike a start, so a test sees a stop that is still held.
    ++stops;
    co_await stopGate.pass();
    if (!stopWritesFile)
        co_return std::nullopt;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("fLaC-bytes-of-" + path.toUtf8());
    const QString finished = path; // g++ 12 moves from members named in co_return
    co_return finished;
}

QCoro::Task<void> FakeRecorder::preWarm(AudioInputDevice d)
{
    preWarmed << d.id;
    co_return;
}

QCoro::Task<void> FakeRecorder::reset()
{
    ++resets;
    co_return;
}

QCoro::Task<QList<AudioInputDevice>> FakeRecorder::listInputDevices()
{
    ++listings;
    if (!listingAnswers) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::hours(1));
        co_await timer;
    }
    co_return QList<AudioInputDevice>(devices); // a copy: the member stays for the next listing
}

Subscription FakeRecorder::streamAmplitude(std::chrono::milliseconds, std::function<void(double)> onLevel)
{
    levelSink = std::move(onLevel);
    return Subscription([this] { levelSink = nullptr; });
}

Subscription FakeRecorder::onCaptureLost(std::function<void(QString)> handler)
{
    lostSink = std::move(handler);
    return Subscription([this] { lostSink = nullptr; });
}

} // namespace talvo::testing
