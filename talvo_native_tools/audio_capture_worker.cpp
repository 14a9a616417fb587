#include "talvo_native_tools/audio_capture_worker.h"

#include "pemra_utils/error.h"
#include "talvo_native_tools/record_config.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace talvo {

namespace {
// Small reads keep the first sample and the level readings prompt.
constexpr qint64 kCapturePeriodUs = 20000;
// Longer than PulseAudio takes to tell its clients that a source is gone.
constexpr std::size_t kHeldFrames = kRecordConfig.sampleRate * 150 / 1000;

void logLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QAudioFormat targetFormat()
{
    QAudioFormat format;
    format.setSampleRate(kRecordConfig.sampleRate);
    format.setChannelCount(kRecordConfig.numChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QString audioErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return QStringLiteral("no error");
    case QAudio::OpenError:
        return QStringLiteral("the device could not be opened");
    case QAudio::IOError:
        return QStringLiteral("reading from the device failed");
    case QAudio::UnderrunError:
        return QStringLiteral("the device delivered no data");
    case QAudio::FatalError:
        return QStringLiteral("the audio system is not available");
    }
    return QStringLiteral("unknown audio error");
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

AudioCaptureWorker::AudioCaptureWorker(
    Options options, std::shared_ptr<LevelTaps> taps, std::shared_ptr<Stats> stats, DeliverReadings deliver)
    : m_options(options)
    , m_taps(std::move(taps))
    , m_stats(std::move(stats))
    , m_deliver(std::move(deliver))
{
}

AudioCaptureWorker::~AudioCaptureWorker()
{
    shutdown();
}

QAudioDevice AudioCaptureWorker::resolve(const std::optional<QByteArray>& deviceId) const
{
    if (!deviceId) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            throw Error(QStringLiteral("No audio input device is available"));
        return device;
    }
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == *deviceId)
            return device;
    }
    throw Error(QStringLiteral("Audio input device not found: %1").arg(QString::fromUtf8(*deviceId)));
}

void AudioCaptureWorker::prepare(const std::optional<QByteArray>& deviceId)
{
    if (!m_mediaDevices) {
        m_mediaDevices = new QMediaDevices(this);
        connect(m_mediaDevices, &QMediaDevices::audioInputsChanged, this, &AudioCaptureWorker::onInputsChanged);
    }
    QAudioDevice device = resolve(deviceId);
    // While recording the device cannot change; the next start resolves it again anyway.
    if (m_capturing || (m_source && device.id() == m_device.id()))
        return;

    const QAudioFormat wanted = targetFormat();
    const QAudioFormat format = (!m_options.alwaysCaptureDeviceFormat && device.isFormatSupported(wanted))
        ? wanted
        : device.preferredFormat();
    // Checks the format before anything is replaced.
    AudioConverter check(format, kRecordConfig.sampleRate);
    m_device = device;
    m_format = format;
    m_source = createSource();
    m_sourceUsed = false;
}

std::unique_ptr<QAudioSource> AudioCaptureWorker::createSource()
{
    auto source = std::make_unique<QAudioSource>(m_device, m_format);
    source->setBufferSize(m_format.bytesForDuration(kCapturePeriodUs));
    connect(source.get(), &QAudioSource::stateChanged, this, &AudioCaptureWorker::onStateChanged);
    return source;
}

QAudioFormat AudioCaptureWorker::captureFormat() const
{
    return m_format;
}

void AudioCaptureWorker::start(
    const QString& path, const std::optional<QByteArray>& deviceId, std::shared_ptr<StreamByteSink> tap)
{
    if (m_recording)
        throw Error(QStringLiteral("Recording already in progress"));
    prepare(deviceId);
    // A fresh converter per recording: no resampler state leaks from the previous one.
    m_converter = std::make_unique<AudioConverter>(m_format, kRecordConfig.sampleRate);
    m_writer.open(path, kRecordConfig.sampleRate, std::move(tap));

    m_stats->firstSampleAtNs = 0;
    m_stats->capturedFrames = 0;
    m_stats->captureEnded = false;
    m_held.clear();
    m_taps->restart();

    // A capture object records once: a restarted PulseAudio source delivers nothing.
    if (m_sourceUsed)
        m_source = createSource();
    m_sourceUsed = true;
    QIODevice* io = m_source->start();
    if (!io || m_source->error() != QAudio::NoError) {
        const QString reason = audioErrorText(m_source->error());
        m_source->stop();
        m_writer.abandon();
        // The next start builds a new capture object instead of reusing a broken one.
        m_source.reset();
        throw Error(QStringLiteral("Cannot record from %1: %2").arg(m_device.description(), reason));
    }
    m_io = io;
    connect(io, &QIODevice::readyRead, this, &AudioCaptureWorker::onReadyRead);
    m_recording = true;
    m_capturing = true;
}

void AudioCaptureWorker::onReadyRead()
{
    if (!m_capturing)
        return;
    // PulseAudio moves the stream of a vanished source to another one without telling Qt, and the
    // device-change signal does not always arrive: look for the device at every read (a cached list).
    onInputsChanged();
    if (m_capturing)
        drain();
}

void AudioCaptureWorker::drain()
{
    if (!m_io)
        return;
    // Fixed-size reads: the capture device is unbuffered and readAll() sees nothing to read.
    m_readBuffer.resize(16384);
    for (;;) {
        const qint64 n = m_io->read(m_readBuffer.data(), m_readBuffer.size());
        if (n <= 0)
            break;
        consume(m_readBuffer.constData(), n);
    }
}

void AudioCaptureWorker::consume(const char* data, qint64 bytes)
{
    if (m_stats->firstSampleAtNs == 0)
        m_stats->firstSampleAtNs = nowNs();
    m_samples.clear();
    m_converter->process(data, bytes, m_samples);
    m_held.insert(m_held.end(), m_samples.begin(), m_samples.end());
    writeHeld(false);
    m_stats->capturedFrames += static_cast<std::int64_t>(m_samples.size());

    m_readings.clear();
    m_taps->feed(m_samples, m_readings);
    if (!m_readings.empty())
        m_deliver(m_readings);
}

void AudioCaptureWorker::writeHeld(bool all)
{
    const std::size_t keep = all ? 0 : std::min(m_held.size(), kHeldFrames);
    const std::size_t count = m_held.size() - keep;
    if (count == 0)
        return;
    m_writer.write(std::span<const std::int16_t>(m_held.data(), count));
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(count));
}

void AudioCaptureWorker::onInputsChanged()
{
    if (!m_capturing)
        return;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == m_device.id())
            return;
    }
    endCapture(QStringLiteral("Input device disconnected: %1").arg(m_device.description()));
}

void AudioCaptureWorker::onStateChanged(QAudio::State state)
{
    if (!m_capturing || state != QAudio::StoppedState || !m_source)
        return;
    if (m_source->error() != QAudio::NoError)
        endCapture(QStringLiteral("Recording from %1 ended: %2")
                       .arg(m_device.description(), audioErrorText(m_source->error())));
}

void AudioCaptureWorker::endCapture(const QString& reason)
{
    logLine(reason);
    // Nothing more is read: what is still queued may come from the source the stream was moved to.
    if (m_io)
        disconnect(m_io, nullptr, this, nullptr);
    m_io = nullptr;
    closeSource();
    m_held.clear();
    // The capture object belonged to a device that is gone; the next start resolves afresh.
    m_source.reset();
    m_stats->captureEnded = true;
    if (m_onEnded)
        m_onEnded(m_device.description());
}

void AudioCaptureWorker::closeSource()
{
    if (!m_capturing)
        return;
    m_capturing = false;
    if (m_io) {
        disconnect(m_io, nullptr, this, nullptr);
        drain();
    }
    m_io = nullptr;
    if (m_source)
        m_source->stop();
}

std::optional<QString> AudioCaptureWorker::stop()
{
    if (!m_recording)
        return std::nullopt;
    closeSource();
    m_recording = false;
    // Ready for the next start while nobody waits.
    if (m_source) {
        m_source = createSource();
        m_sourceUsed = false;
    }

    writeHeld(true);
    m_samples.clear();
    m_converter->flush(m_samples);
    m_writer.write(m_samples);
    m_stats->capturedFrames += static_cast<std::int64_t>(m_samples.size());
    m_writer.finish();
    return m_writer.path();
}

void AudioCaptureWorker::shutdown()
{
    if (m_recording) {
        try {
            stop();
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Error completing recording on release: %1").arg(errorText(error)));
        }
    }
    m_source.reset();
    m_converter.reset();
    delete m_mediaDevices;
    m_mediaDevices = nullptr;
}

} // namespace talvo
