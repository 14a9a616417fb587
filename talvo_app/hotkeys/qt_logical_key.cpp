/*
 * Translates a window's key event into the logical key id that the hotkey settings use.
 * logicalKeyFromKeyEvent asks three sources in turn and stops at the first answer: the system
 * keymap by scan code, the native virtual key for modifiers only, and finally Qt's own key value.
 * The first two share logicalKeyIdFromKeysym, where 0 means no match. The last, fromQtKey, gives a
 * key for every input, so callers need no check for a missing result.
 */
#include "talvo_app/hotkeys/qt_logical_key.h"

#include "talvo_native_tools/desktop/desktop_platform.h"

namespace talvo {

namespace {

// Keysym values (X11/keysymdef.h, XF86keysym.h).
constexpr quint32 kKeypad0 = 0xffb0, kKeypad9 = 0xffb9;
constexpr quint32 kF1 = 0xffbe, kF15 = 0xffcc;

LogicalKey fromQtKey(int key, Qt::KeyboardModifiers modifiers)
{
    using namespace LogicalKeys;
    // Qt uses the same key value for both rows of digits. Key_7 with this flag becomes numpad(7),
    // without it digit(7).
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return letter(char('a' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return keypad ? numpad(key - Qt::Key_0) : digit(key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F15)
        return f(key - Qt::Key_F1 + 1);
    switch (key) {
    // Qt's Control, Shift and Alt values carry no side, so the left key is assumed: a right
    // Control that was not recognised earlier comes out as controlLeft.
    case Qt::Key_Control:
        return controlLeft;
    case Qt::Key_Shift:
        return shiftLeft;
    case Qt::Key_Alt:
        return altLeft;
    case Qt::Key_AltGr:
        return altRight;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return metaLeft;
    case Qt::Key_Super_R:
        return metaRight;
    case Qt::Key_Space:
        return space;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return enter;
    case Qt::Key_Backspace:
        return backspace;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, though the key pressed is still Tab.
    case Qt::Key_Backtab:
        return tab;
    case Qt::Key_Escape:
        return escape;
    case Qt::Key_Up:
        return arrowUp;
    case Qt::Key_Down:
        return arrowDown;
    case Qt::Key_Left:
        return arrowLeft;
    case Qt::Key_Right:
        return arrowRight;
    case Qt::Key_MediaRecord:
        return mediaRecord;
    default:
        // Outside the key-code table: never part of a hotkey, never a letter or a modifier.
        return LogicalKey { 0x1100000000 + key };
    }
}

} // namespace

std::int64_t logicalKeyIdFromKeysym(quint32 keysym)
{
    using namespace LogicalKeys;
    // Both letter cases lead to one id, so 'q' and 'Q' give 0x71 and a held Shift or Caps Lock
    // does not change the key.
    if (keysym >= 'a' && keysym <= 'z')
        return letter(char(keysym)).keyId;
    if (keysym >= 'A' && keysym <= 'Z')
        return letter(char(keysym)).keyId;
    // Digit keysyms equal the digit ids, so the value passes through unchanged.
    if (keysym >= '0' && keysym <= '9')
        return keysym;
    if (keysym >= kKeypad0 && keysym <= kKeypad9)
        return numpad(int(keysym - kKeypad0)).keyId;
    // F3 has keysym 0xffc0, and 0xffc0 - 0xffbe + 1 = 3.
    if (keysym >= kF1 && keysym <= kF15)
        return f(int(keysym - kF1 + 1)).keyId;
    switch (keysym) {
    case 0xffe3:
        return controlLeft.keyId;
    case 0xffe4:
        return controlRight.keyId;
    case 0xffe1:
        return shiftLeft.keyId;
    case 0xffe2:
        return shiftRight.keyId;
    case 0xffe9:
        return altLeft.keyId;
    case 0xffea:
    case 0xfe03: // ISO_Level3_Shift, the right Alt of many layouts
        return altRight.keyId;
    case 0xffeb: // Super_L
    case 0xffe7: // Meta_L
        return metaLeft.keyId;
    case 0xffec:
    case 0xffe8:
        return metaRight.keyId;
    case 0x20:
        return space.keyId;
    case 0xff0d:
    case 0xff8d: // KP_Enter
        return enter.keyId;
    case 0xff08:
        return backspace.keyId;
    case 0xff09:
    case 0xfe20: // ISO_Left_Tab
        return tab.keyId;
    case 0xff1b:
        return escape.keyId;
    case 0xff52:
        return arrowUp.keyId;
    case 0xff54:
        return arrowDown.keyId;
    case 0xff51:
        return arrowLeft.keyId;
    case 0xff53:
        return arrowRight.keyId;
    case 0x1008ff1c: // XF86AudioRecord
        return mediaRecord.keyId;
    default:
        // No key in this table has the id 0, so callers can test the result directly as a
        // condition.
        return 0;
    }
}

LogicalKey logicalKeyFromKeyEvent(const QKeyEvent& event)
{
    // The system's keymap names the key with its side (on Windows the modifiers only).
    if (const auto keysym = native_tools::DesktopPlatform::current().keySymbol(event.nativeScanCode())) {
        // A keysym the table lacks, such as a punctuation mark, gives 0 and leaves the decision to
        // the sources below.
        if (const auto id = logicalKeyIdFromKeysym(*keysym))
            return LogicalKey { id };
    }
    // Without a keymap (offscreen, synthetic events) the keysym Qt passes along still tells the side.
    if (const auto id = logicalKeyIdFromKeysym(event.nativeVirtualKey()); id && isModifierKey(LogicalKey { id }))
        return LogicalKey { id };
    // On Windows the native virtual key is a key code, not a keysym: F1 is 0x70 there, which the
    // table would read as the letter p. The modifier test above turns such a result away, and Qt's
    // key value decides.
    return fromQtKey(event.key(), event.modifiers());
}

} // namespace talvo
