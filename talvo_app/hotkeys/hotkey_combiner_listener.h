#pragma once

#include "pemra_utils/data_subject.h"
#include "talvo_app/hotkeys/hotkey_service.h"
#include "talvo_app/hotkeys/logical_keys.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace talvo {

// Turns the native presses and releases of a hotkey's keys into one press (`down`) when the whole
// combination is held and one release (`up`) when it no longer is. The media-record key alone
// also completes it. Synthetic keys while Talvo itself pastes or types are not the user's and are
// left out.
class HotkeyCombinerListener {
public:
    struct Handlers {
        std::function<void(KeyCodeEventType)> onEvent;
        std::function<void(const Error&)> onError;
    };

    explicit HotkeyCombinerListener(
        std::vector<LogicalKey> hotkeys, std::shared_ptr<HotkeyService> service = TalvoNativeTools::hotkeys());
    ~HotkeyCombinerListener();

    const std::vector<LogicalKey>& hotkeys() const { return m_hotkeys; }
    LogicalKey mediaRecordKey() const { return LogicalKeys::mediaRecord; }

    // A broadcast stream: the first listener starts the native listen; when the last one cancels,
    // the native listen ends and the stream is closed for good.
    [[nodiscard]] Subscription listen(Handlers handlers);
    bool isClosed() const { return m_closed; }

private:
    void onKeyEvent(const KeyCodeEvent& event);
    void publish(KeyCodeEventType type);
    void removeListener(std::uint64_t id);

    std::vector<LogicalKey> m_hotkeys;
    std::shared_ptr<HotkeyService> m_service;
    std::set<int> m_required;
    int m_recordCode;
    std::set<int> m_pressed;
    bool m_active = false;
    bool m_closed = false;
    std::unique_ptr<EventSubscription> m_native;
    std::map<std::uint64_t, Handlers> m_listeners;
    std::uint64_t m_nextId = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
