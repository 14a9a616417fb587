#pragma once

#include "talvo_db/logical_key.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace talvo {

// The logical keys Talvo knows by name, with the ids the settings store.
namespace LogicalKeys {
inline constexpr LogicalKey controlLeft { 0x200000100 };
inline constexpr LogicalKey controlRight { 0x200000101 };
inline constexpr LogicalKey shiftLeft { 0x200000102 };
inline constexpr LogicalKey shiftRight { 0x200000103 };
inline constexpr LogicalKey altLeft { 0x200000104 };
inline constexpr LogicalKey altRight { 0x200000105 };
inline constexpr LogicalKey metaLeft { 0x200000106 };
inline constexpr LogicalKey metaRight { 0x200000107 };
// The side-less forms; key events always carry the sided keys.
inline constexpr LogicalKey control { 0x2000001f0 };
inline constexpr LogicalKey shift { 0x2000001f2 };
inline constexpr LogicalKey alt { 0x2000001f4 };
inline constexpr LogicalKey meta { 0x2000001f6 };

inline constexpr LogicalKey space { 0x20 };
inline constexpr LogicalKey enter { 0x10000000d };
inline constexpr LogicalKey backspace { 0x100000008 };
inline constexpr LogicalKey tab { 0x100000009 };
inline constexpr LogicalKey escape { 0x10000001b };
inline constexpr LogicalKey arrowUp { 0x100000304 };
inline constexpr LogicalKey arrowDown { 0x100000301 };
inline constexpr LogicalKey arrowLeft { 0x100000302 };
inline constexpr LogicalKey arrowRight { 0x100000303 };
inline constexpr LogicalKey mediaRecord { 0x100000d30 };

// f(1) … f(15); letter('a') … letter('z') (either case); digit(0) … digit(9); numpad(0) … numpad(9).
constexpr LogicalKey f(int n)
{
    return LogicalKey { 0x100000800 + n };
}
constexpr LogicalKey letter(char c)
{
    return LogicalKey { (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c };
}
constexpr LogicalKey digit(int n)
{
    return LogicalKey { '0' + n };
}
constexpr LogicalKey numpad(int n)
{
    return LogicalKey { 0x200000230 + n };
}
} // namespace LogicalKeys

// The Windows virtual-key code the native listener reports for a key; -1 for keys outside the table
// (a code the listener never reports).
int windowsKeyCodeFromLogicalKey(LogicalKey key);
// The code for the platform the listener runs on: the Windows codes everywhere (the X11 listener
// reports the same codes).
inline int nativeKeyCodeFromLogicalKey(LogicalKey key)
{
    return windowsKeyCodeFromLogicalKey(key);
}

// The twelve modifier keys (sided and side-less).
bool isModifierKey(LogicalKey key);
// A key whose label is one character A–Z, a–z or 0–9.
bool isLetterOrNumberKey(LogicalKey key);

// The character in upper case for ids that are Unicode code points, otherwise the English display
// name ("Enter", "Arrow Up", "Numpad 1", "F5"); empty for unknown keys.
QString keyLabel(LogicalKey key);

// The display form of a hotkey: modifier symbols first, then key labels, joined with " + ". Keys are
// named after the key they listen on (the sided Win keys as Ctrl); one key is named once.
QString parseHotkey(const std::vector<LogicalKey>& keys);

} // namespace talvo
