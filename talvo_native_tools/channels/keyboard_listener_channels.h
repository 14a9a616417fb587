#pragma once

// What the keyboard listener of the native tools and the application say to each other. Plain C++:
// the plug-in (its Windows build too) and the application's side both include it.
namespace talvo::native_tools {

// Method channel: kClearHotkeyListenersMethod stops every listen.
inline constexpr const char* kKeyboardMethodChannel = "talvo_native_tools/keyboard_listener_method";
inline constexpr const char* kClearHotkeyListenersMethod = "clearHotkeyListeners";

// Event channel: a listen with {kKeyCodesArgument: [integers]} reports one map per press and release,
// {kKeyStatusKey: kKeyDownStatus or kKeyUpStatus, kKeyCodeKey: integer, kKeySyntheticKey: bool}, where
// synthetic keys were injected by a program (Talvo's own paste among them).
inline constexpr const char* kKeyboardEventChannel = "talvo_native_tools/keyboard_listener_event";
inline constexpr const char* kKeyCodesArgument = "keyCodes";
inline constexpr const char* kKeyStatusKey = "status";
inline constexpr const char* kKeyDownStatus = "down";
inline constexpr const char* kKeyUpStatus = "up";
inline constexpr const char* kKeyCodeKey = "keyCode";
inline constexpr const char* kKeySyntheticKey = "synthetic";

// Error code of a listen when the session offers no global key events.
inline constexpr const char* kKeyboardUnavailableCode = "UNAVAILABLE";

} // namespace talvo::native_tools
