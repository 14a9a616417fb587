#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/hotkeys/logical_keys.h"

#include <memory>
#include <vector>

namespace talvo {

enum class RawKeyEventType { down, repeat, up };

// One key event of the focused hotkey dialog.
struct RawKeyEvent {
    RawKeyEventType type = RawKeyEventType::down;
    LogicalKey key;
};

// Records a new hotkey from the dialog's key events: at most two keys, at least one modifier, the
// other a letter or digit. One instance per opening of the dialog.
class SetupHotkeysListenerBloc : public ProvidedBloc<SetupHotkeysListenerBloc> {
public:
    static std::unique_ptr<SetupHotkeysListenerBloc> create(std::vector<LogicalKey> hotkeys);
    explicit SetupHotkeysListenerBloc(std::vector<LogicalKey> hotkeys);

    DataSubject<bool>& isListening() { return m_isListening; }
    DataSubject<std::vector<LogicalKey>>& keyCombination() { return m_keyCombination; }
    const std::vector<LogicalKey>& pressedKeys() const { return m_pressed; }

    void startListening();
    void stopListening();
    void resetToDefault();
    void handleRawKeyEvent(const RawKeyEvent& event);

    static bool isModifierKey(LogicalKey key) { return talvo::isModifierKey(key); }
    static bool isLetterOrNumberKey(LogicalKey key) { return talvo::isLetterOrNumberKey(key); }

private:
    bool isValidCombination() const;

    DataSubject<bool> m_isListening { false };
    DataSubject<std::vector<LogicalKey>> m_keyCombination;
    std::vector<LogicalKey> m_pressed; // insertion order, no duplicates
};

} // namespace talvo
