// Where Qt's multimedia back end reports device changes itself (WASAPI).
#include "talvo_native_tools/audio_input_watcher.h"

#include <QMediaDevices>

namespace talvo {

namespace {

class MediaDevicesNotices : public AudioDeviceNotices {
public:
    explicit MediaDevicesNotices(std::function<void()> onChange)
    {
        QObject::connect(&m_devices, &QMediaDevices::audioInputsChanged, &m_devices, std::move(onChange));
    }

private:
    QMediaDevices m_devices;
};

} // namespace

std::unique_ptr<AudioDeviceNotices> createAudioDeviceNotices(std::function<void()> onChange)
{
    return std::make_unique<MediaDevicesNotices>(std::move(onChange));
}

} // namespace talvo
