/*
 * Reduces single key events to one down when the hotkey combination becomes complete and one up
 * when it breaks. The first listen() opens the native stream, later listeners share it, and the
 * last to leave closes the combiner for good. Callbacks check m_alive before they touch the
 * object, so they may outlive it.
 */
#include "talvo_app/hotkeys/hotkey_combiner_listener.h"

#include "pemra_utils/log.h"
#include "desktop_autopaste/own_synthetic_input.h"

namespace talvo {

HotkeyCombinerListener::HotkeyCombinerListener(std::vector<LogicalKey> hotkeys, std::shared_ptr<HotkeyService> service)
    : m_hotkeys(std::move(hotkeys))
    , m_service(std::move(service))
    , m_recordCode(nativeKeyCodeFromLogicalKey(LogicalKeys::mediaRecord))
{
}

HotkeyCombinerListener::~HotkeyCombinerListener()
{
    *m_alive = false;
    // m_alive is already false here, so an event delivered during the cancel is dropped.
    if (m_native)
        m_native->cancel();
}

Subscription HotkeyCombinerListener::listen(Handlers handlers)
{
    // Once closed, a combiner never reopens: the caller gets an empty subscription and its
    // handlers are not kept.
    if (m_closed)
        return {};
    const auto id = ++m_nextId;
    m_listeners.emplace(id, std::move(handlers));
    if (!m_native) {
        std::vector<int> codes;
        for (const LogicalKey key : m_hotkeys) {
            const int code = nativeKeyCodeFromLogicalKey(key);
            codes.push_back(code);
            m_required.insert(code);
        }
        std::weak_ptr<bool> alive = m_alive;
        KeyCodeEventHandlers native;
        native.onEvent = [this, alive](const KeyCodeEvent& event) {
            if (alive.lock() && *alive.lock())
                onKeyEvent(event);
        };
        native.onError = [this, alive](const Error& error) {
            auto guard = alive.lock();
            if (!guard || !*guard)
                return;
            // Works on a copy, since a handler may cancel its subscription and so change
            // m_listeners during the loop.
            auto listeners = m_listeners;
            for (auto& [_, l] : listeners)
                if (l.onError)
                    l.onError(error);
        };
        m_native = m_service->listen(std::move(codes), std::move(native));
    }
    std::weak_ptr<bool> alive = m_alive;
    // Holds only a weak reference, so cancelling after the combiner was destroyed does nothing.
    return Subscription([this, alive, id] {
        auto guard = alive.lock();
        if (guard && *guard)
            removeListener(id);
    });
}

void HotkeyCombinerListener::removeListener(std::uint64_t id)
{
    m_listeners.erase(id);
    if (!m_listeners.empty() || m_closed)
        return;
    // Set before the cancel, so onKeyEvent ignores an event that still arrives.
    m_closed = true;
    if (m_native)
        m_native->cancel();
}

void HotkeyCombinerListener::onKeyEvent(const KeyCodeEvent& event)
{
    if (m_closed)
        return;
    // Talvo's own paste presses Ctrl, Shift and letters: those keys must not start, stop or change a
    // dictation. Other programs' synthetic keys (xdotool, VNC, accessibility tools) still count.
    if (event.synthetic && OwnSyntheticInput::instance().active())
        return;
    logLine(QStringLiteral("Hotkey event: ") + event.toString());
    if (event.type == KeyCodeEventType::down)
        m_pressed.insert(event.keyCode);
    else
        m_pressed.erase(event.keyCode);

    // The record key alone completes the combination; otherwise each required code must be down.
    // With no required codes the loop would leave this true, so the hotkey list must not be empty.
    bool complete = m_pressed.contains(m_recordCode);
    if (!complete) {
        complete = true;
        for (int code : m_required)
            complete = complete && m_pressed.contains(code);
    }
    // Publishes changes only. For Ctrl+Space, Ctrl down gives nothing, Space down publishes down,
    // a repeated Space down nothing, and releasing either key publishes up.
    if (complete && !m_active) {
        m_active = true;
        publish(KeyCodeEventType::down);
    } else if (!complete && m_active) {
        m_active = false;
        publish(KeyCodeEventType::up);
    }
}

void HotkeyCombinerListener::publish(KeyCodeEventType type)
{
    auto listeners = m_listeners; // a listener may cancel while being told
    for (auto& [_, l] : listeners)
        if (l.onEvent)
            l.onEvent(type);
}

} // namespace talvo
