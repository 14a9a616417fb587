#pragma once

#include <string>

namespace talvo::desktop_autopaste {

// The system side of the paste plug-in, one implementation per platform. Both operations block the
// calling (platform) thread until done and report false when the system refused them.
class PasteBackend {
public:
    virtual ~PasteBackend() = default;
    // Types the text into the focused window as keystrokes.
    virtual bool typeText(const std::string& utf8) = 0;
    // Puts the text on the clipboard, sends Ctrl+V, then gives the previous clipboard text back.
    virtual bool pasteViaClipboard(const std::string& utf8) = 0;
};

} // namespace talvo::desktop_autopaste
