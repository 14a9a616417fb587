/*
 * Runs an AudioCaptureWorker on a thread of its own and steers it from the UI thread. Work is
 * posted to the worker as queued calls, so it runs in posting order, and the awaiting coroutine
 * gets its result or exception through a shared outcome and a promise. Levels and the end of a
 * capture come back as queued calls on the recorder, which hands them to its listeners. m_worker
 * and m_thread are set and cleared together, and a null m_worker means released. The taps and
 * statistics are shared with the worker and outlive it.
 */
#include "talvo_native_tools/talvo_audio_recorder.h"

#include "pemra_utils/error.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QMediaDevices>
#include <QPointer>
#include <QPromise>

#include <cstdio>
#include <type_traits>

namespace talvo {

TalvoAudioRecorder::TalvoAudioRecorder(QObject* parent)
    : TalvoAudioRecorder(Options {}, parent)
{
}

TalvoAudioRecorder::TalvoAudioRecorder(Options options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_stats(std::make_shared<AudioCaptureWorker::Stats>())
{
    // The multimedia back end is brought up here, on the UI thread, so that its objects never
    // belong to a capture thread that a reset ends.
    QMediaDevices::defaultAudioInput();
    createCaptureObject();
}

TalvoAudioRecorder::~TalvoAudioRecorder()
{
    // Ending the worker before the members go keeps its callbacks, which capture this, from
    // reaching a dead recorder.
    releaseCaptureObject();
    // A dispose() still suspended here will find its QPointer null and leave its thread alone, so
    // that thread is joined and deleted here.
    for (QThread* thread : m_retiring) {
        thread->wait();
        delete thread;
    }
}

void TalvoAudioRecorder::createCaptureObject()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("talvo-audio-capture"));
    m_worker = new AudioCaptureWorker(m_options, m_taps, m_stats, [this](std::vector<LevelTaps::Reading> readings) {
        // Posting with this as context moves the call to the recorder's thread, and Qt drops it if
        // the recorder is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, readings = std::move(readings)] { deliver(readings); }, Qt::QueuedConnection);
    });
    m_worker->setCaptureEndedHandler([this](QString deviceName) {
        QMetaObject::invokeMethod(
            this,
            [this, deviceName] {
                auto listeners = m_endListeners; // a listener may cancel itself
                for (auto& [id, listener] : listeners)
                    listener(deviceName);
            },
            Qt::QueuedConnection);
    });
    // From here on, calls posted with the worker as context run on the capture thread; those
    // posted before its event loop is up wait in the queue.
    m_worker->moveToThread(m_thread);
    // Above the UI thread, so a busy UI never makes the capture fall behind.
    m_thread->start(QThread::HighPriority);
}

void TalvoAudioRecorder::releaseCaptureObject()
{
    if (!m_worker)
        return;
    AudioCaptureWorker* worker = std::exchange(m_worker, nullptr);
    QThread* thread = std::exchange(m_thread, nullptr);
    // The worker is destroyed on its own thread, and the wait lasts until its destructor is done.
    // This has to come before quit(), because a blocking call to an ended event loop would not
    // return. It must not be made from the capture thread, which would wait for itself.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete thread;
}

// Runs work on the capture thread and resumes the caller with its result. A released recorder or
// an exception from work reaches the caller as an exception from co_await.
template <typename T> QCoro::Task<T> TalvoAudioRecorder::onCaptureThread(std::function<T(AudioCaptureWorker&)> work)
{
    if (!m_worker)
        throw Error(QStringLiteral("The audio recorder has been released"));

    struct Outcome {
        // A bool fills the place for void, since std::optional<void> does not exist.
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::exception_ptr error;
        bool done = false;
    };
    auto outcome = std::make_shared<Outcome>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The lambda takes its own copy because dispose() may clear m_worker before the call runs.
    AudioCaptureWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, work = std::move(work), outcome, promise] {
            try {
                if constexpr (std::is_void_v<T>)
                    work(*worker);
                else
                    outcome->value = work(*worker);
                outcome->done = true;
            } catch (...) {
                // An exception must not escape into the thread's event loop, so it is stored and
                // rethrown in the awaiting coroutine.
                outcome->error = std::current_exception();
            }
            // Finishing comes last, so the outcome is fully written when the coroutine reads it.
            promise->finish();
        },
        Qt::QueuedConnection);

    co_await future;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if (!outcome->done)
        throw Error(QStringLiteral("The audio capture was released before the operation completed"));
    // For stop(), T is itself optional: the outer optional says that work returned, the inner one
    // whether there was a file.
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

QCoro::Task<void> TalvoAudioRecorder::start(
    QString path, AudioEncoder encoder, std::optional<AudioInputDevice> device, std::shared_ptr<StreamByteSink> tap)
{
    if (encoder != AudioEncoder::flac)
        throw Error(QStringLiteral("Unsupported audio encoder"));
    // Left absent, the id tells the worker to use the system default device.
    std::optional<QByteArray> id;
    if (device)
        id = device->id.toUtf8();
    std::function<void(AudioCaptureWorker&)> work
        = [path, id, tap](AudioCaptureWorker& worker) { worker.start(path, id, tap); };
    co_await onCaptureThread<void>(std::move(work));
}

QCoro::Task<std::optional<QString>> TalvoAudioRecorder::stop()
{
    std::function<std::optional<QString>(AudioCaptureWorker&)> work
        = [](AudioCaptureWorker& worker) { return worker.stop(); };
    auto path = co_await onCaptureThread<std::optional<QString>>(std::move(work));
    co_return path;
}

void TalvoAudioRecorder::preWarm(std::optional<AudioInputDevice> device)
{
    // Unlike start(), a pre-warm on a released recorder is silently skipped.
    if (!m_worker)
        return;
    std::optional<QByteArray> id;
    if (device)
        id = device->id.toUtf8();
    AudioCaptureWorker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [worker, id] {
            // Nobody awaits this call, so a failure ends here as a log line. A start() posted
            // afterwards runs once the warm-up is over.
            try {
                worker->prepare(id);
            } catch (const std::exception& error) {
                std::fprintf(
                    stdout, "Pre-warming the input device failed: %s\n", errorText(error).toUtf8().constData());
                std::fflush(stdout);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::vector<AudioInputDevice>> TalvoAudioRecorder::listInputDevices()
{
    co_return AudioInputWatcher::currentDevices();
}

Subscription TalvoAudioRecorder::watchInputDevices(std::function<void(const std::vector<AudioInputDevice>&)> onList)
{
    if (!m_inputWatcher)
        m_inputWatcher = std::make_unique<AudioInputWatcher>();
    return m_inputWatcher->listen(std::move(onList));
}

Subscription TalvoAudioRecorder::streamAmplitude(
    std::chrono::milliseconds interval, std::function<void(double db)> onReading)
{
    // The interval becomes a count of captured frames: 50 ms at 16000 Hz gives 50 * 16000 / 1000 =
    // 800.
    const auto frames = interval.count() * kRecordConfig.sampleRate / 1000;
    const int id = m_taps->add(frames);
    m_levelListeners.emplace(id, std::move(onReading));
    QPointer<TalvoAudioRecorder> self(this);
    // The subscription may outlive the recorder, so it holds the taps weakly and the recorder
    // through a QPointer.
    std::weak_ptr<LevelTaps> taps = m_taps;
    return Subscription([self, taps, id] {
        if (auto t = taps.lock())
            t->remove(id);
        if (self)
            self->m_levelListeners.erase(id);
    });
}

Subscription TalvoAudioRecorder::onCaptureEnded(std::function<void(QString deviceName)> handler)
{
    const int id = m_nextEndListener++;
    m_endListeners.emplace(id, std::move(handler));
    QPointer<TalvoAudioRecorder> self(this);
    return Subscription([self, id] {
        if (self)
            self->m_endListeners.erase(id);
    });
}

void TalvoAudioRecorder::deliver(const std::vector<LevelTaps::Reading>& readings)
{
    for (const auto& reading : readings) {
        auto it = m_levelListeners.find(reading.tapId);
        // A reading queued before its subscription was cancelled finds no listener and is dropped.
        if (it == m_levelListeners.end())
            continue;
        auto listener = it->second; // the listener may cancel its own subscription
        listener(reading.db);
    }
}

// Subscriptions survive a reset, because the taps and listener maps belong to the recorder and the
// new worker gets the same taps.
QCoro::Task<void> TalvoAudioRecorder::reset()
{
    co_await dispose();
    createCaptureObject();
}

QCoro::Task<void> TalvoAudioRecorder::dispose()
{
    if (!m_worker)
        co_return;
    // Cleared before the first suspension, so calls made meanwhile see a released recorder and a
    // second dispose() returns at once.
    AudioCaptureWorker* worker = std::exchange(m_worker, nullptr);
    QThread* thread = std::exchange(m_thread, nullptr);
    // Listed until joined, so that the destructor can take over if the recorder goes while this
    // coroutine waits.
    m_retiring.push_back(thread);
    QPointer<TalvoAudioRecorder> self(this);

    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // The worker completes any open recording, then ends its own thread.
    QMetaObject::invokeMethod(
        worker,
        [worker, promise] {
            delete worker;
            // This only asks the event loop to end after the current call, so the promise is still
            // finished below.
            QThread::currentThread()->quit();
            promise->finish();
        },
        Qt::QueuedConnection);
    co_await future;
    if (!self)
        co_return;
    // The promise finishes slightly before the thread does, and a QThread must not be deleted
    // while it is running.
    thread->wait();
    std::erase(m_retiring, thread);
    delete thread;
}

std::optional<std::chrono::steady_clock::time_point> TalvoAudioRecorder::firstSampleTime() const
{
    // Zero stands for no sample yet.
    const auto ns = m_stats->firstSampleAtNs.load();
    if (ns == 0)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

std::int64_t TalvoAudioRecorder::capturedFrames() const
{
    return m_stats->capturedFrames.load();
}

bool TalvoAudioRecorder::captureEnded() const
{
    return m_stats->captureEnded.load();
}

} // namespace talvo
