#pragma once

#include <cstdint>

namespace talvo {

// Marks the Win32 SendInput events Talvo injects (KEYBDINPUT::dwExtraInfo), so that Talvo's own
// keyboard hook can tell them from the user's keys and from other programs' synthetic input.
inline constexpr std::uintptr_t kTalvoSyntheticInputTag = 0x54414C56; // "TALV"

} // namespace talvo
