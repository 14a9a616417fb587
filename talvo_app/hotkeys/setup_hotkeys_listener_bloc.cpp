/*
 * Collects the keys pressed while the user chooses a hotkey and publishes each valid set as the
 * new combination. Events count only while listening is on, and starting, stopping and resetting
 * all empty the collected keys.
 */
#include "talvo_app/hotkeys/setup_hotkeys_listener_bloc.h"

#include <algorithm>

namespace talvo {

std::unique_ptr<SetupHotkeysListenerBloc> SetupHotkeysListenerBloc::create(std::vector<LogicalKey> hotkeys)
{
    return std::make_unique<SetupHotkeysListenerBloc>(std::move(hotkeys));
}

SetupHotkeysListenerBloc::SetupHotkeysListenerBloc(std::vector<LogicalKey> hotkeys)
    : m_keyCombination(std::move(hotkeys))
{
}

void SetupHotkeysListenerBloc::startListening()
{
    m_isListening.add(true);
    m_pressed.clear();
}

void SetupHotkeysListenerBloc::stopListening()
{
    m_isListening.add(false);
    m_pressed.clear();
}

void SetupHotkeysListenerBloc::resetToDefault()
{
    m_keyCombination.add({ LogicalKeys::metaRight });
    m_isListening.add(false);
    m_pressed.clear();
}

void SetupHotkeysListenerBloc::handleRawKeyEvent(const RawKeyEvent& event)
{
    if (!m_isListening.value())
        return;
    if (event.type == RawKeyEventType::down) {
        // Releases remove nothing, so a third press begins a new set: after Control and A, Shift
        // leaves [Shift]. Even a key that is not allowed, such as Enter, clears a full set.
        if (m_pressed.size() >= 2)
            m_pressed.clear();
        const bool allowed = isModifierKey(event.key) || isLetterOrNumberKey(event.key);
        if (allowed && std::find(m_pressed.begin(), m_pressed.end(), event.key) == m_pressed.end())
            m_pressed.push_back(event.key);
    }
    // A lone modifier is valid, so Control then A publishes [Control] first and [Control, A] next.
    if (isValidCombination())
        m_keyCombination.add(m_pressed);
}

bool SetupHotkeysListenerBloc::isValidCombination() const
{
    if (m_pressed.empty())
        return false;
    bool hasModifier = false;
    for (const LogicalKey key : m_pressed) {
        if (isModifierKey(key))
            hasModifier = true;
        else if (!isLetterOrNumberKey(key))
            return false;
    }
    return hasModifier;
}

} // namespace talvo
