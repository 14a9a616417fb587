#pragma once

#include "talvo_native_tools/audio_input_device.h"
#include "pemra_utils/data_subject.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace talvo {

// The audio system's notice that its devices may have changed. `onChange` may run on any thread.
class AudioDeviceNotices {
public:
    virtual ~AudioDeviceNotices() = default;
};

// One implementation per platform (PulseAudio's subscription on Linux, Qt's device signal elsewhere).
std::unique_ptr<AudioDeviceNotices> createAudioDeviceNotices(std::function<void()> onChange);

// Follows the system's input devices and tells its listeners, on the thread it was made on, each time
// the list differs from the one they last got. Silent while nothing changes: no polling.
class AudioInputWatcher : public QObject {
public:
    explicit AudioInputWatcher(QObject* parent = nullptr);
    ~AudioInputWatcher() override;

    // The devices as the capture facility lists them now.
    static std::vector<AudioInputDevice> currentDevices();

    [[nodiscard]] Subscription listen(std::function<void(const std::vector<AudioInputDevice>&)> onList);

private:
    void noticed();
    void check();

    std::unique_ptr<AudioDeviceNotices> m_notices;
    std::map<int, std::function<void(const std::vector<AudioInputDevice>&)>> m_listeners;
    int m_nextListener = 0;
    std::vector<AudioInputDevice> m_last;
    QTimer m_settle;
    int m_rechecks = 0;
};

} // namespace talvo
