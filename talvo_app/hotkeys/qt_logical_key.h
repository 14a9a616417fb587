#pragma once

#include "talvo_app/hotkeys/logical_keys.h"

#include <QKeyEvent>

namespace talvo {

// The logical key of a key event of the window, the same one for the in-window hotkey and the
// hotkey dialog. Modifiers carry their side (from the X keysym, or the scan code on Windows); letters
// and digits are read from the key's unshifted meaning, so Shift+1 is still the digit 1. A key Talvo
// has no name for gets an id outside the key-code table.
LogicalKey logicalKeyFromKeyEvent(const QKeyEvent& event);

// The table behind it, for a given X keysym (0 when it names no key Talvo knows).
std::int64_t logicalKeyIdFromKeysym(quint32 keysym);

} // namespace talvo
