#include "talvo_native_tools/audio_input_watcher.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>

namespace talvo {

namespace {
// A plug-in brings several notices at once; they are read as one.
constexpr auto kSettle = std::chrono::milliseconds(50);
// Qt's own view of the devices follows the same notices over its own connection, and may lag ours.
constexpr auto kRecheck = std::chrono::milliseconds(400);
} // namespace

AudioInputWatcher::AudioInputWatcher(QObject* parent)
    : QObject(parent)
    , m_last(currentDevices())
{
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, [this] { check(); });
    QPointer<AudioInputWatcher> self(this);
    m_notices = createAudioDeviceNotices([self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->noticed();
            },
            Qt::QueuedConnection);
    });
}

AudioInputWatcher::~AudioInputWatcher()
{
    // Ends the notices' thread before anything it may call is gone.
    m_notices.reset();
}

std::vector<AudioInputDevice> AudioInputWatcher::currentDevices()
{
    std::vector<AudioInputDevice> devices;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        devices.push_back({ QString::fromUtf8(device.id()), device.description() });
    return devices;
}

Subscription AudioInputWatcher::listen(std::function<void(const std::vector<AudioInputDevice>&)> onList)
{
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(onList));
    QPointer<AudioInputWatcher> self(this);
    return Subscription([self, id] {
        if (self)
            self->m_listeners.erase(id);
    });
}

void AudioInputWatcher::noticed()
{
    m_rechecks = 1;
    m_settle.start(kSettle);
}

void AudioInputWatcher::check()
{
    auto devices = currentDevices();
    if (devices == m_last) {
        if (m_rechecks-- > 0)
            m_settle.start(kRecheck);
        return;
    }
    m_rechecks = 0;
    m_last = std::move(devices);
    auto listeners = m_listeners; // a listener may cancel itself
    for (auto& [id, listener] : listeners)
        listener(m_last);
}

} // namespace talvo
