#pragma once

#include "talvo_app/desktop_window_utils.h"

namespace talvo::gallery {

// The gallery has no real window to move or resize: every window call does nothing.
DesktopWindowUtils& stillWindow();

} // namespace talvo::gallery
