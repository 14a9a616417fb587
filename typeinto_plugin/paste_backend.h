#pragma once

#include "plugin_client/contracts/paste_channel.h"

#include <string>

namespace talvo::desktop_autopaste {

// How a clipboard paste ended; the channel carries its name.
enum class PasteOutcome {
    pasted, // the focused program fetched the text; the previous clipboard is back
    previousClipboardNotRestored, // fetched, but the previous clipboard could not be saved whole: the text stays
    notConfirmed, // the focused program never fetched the text: it stays on the clipboard
    failed, // the system refused the clipboard or the keystrokes
};

inline const char* pasteOutcomeName(PasteOutcome outcome)
{
    switch (outcome) {
    case PasteOutcome::pasted:
        return kPastedOutcome;
    case PasteOutcome::previousClipboardNotRestored:
        return kPreviousClipboardNotRestoredOutcome;
    case PasteOutcome::notConfirmed:
        return kNotConfirmedOutcome;
    case PasteOutcome::failed:
        break;
    }
    return kFailedOutcome;
}

// The system side of the paste plug-in, one implementation per platform. Both operations block the
// calling (platform) thread until done.
class PasteBackend {
public:
    virtual ~PasteBackend() = default;
    // Types the text into the focused window as keystrokes; false when the system refused them.
    virtual bool typeText(const std::string& utf8) = 0;
    // Puts the text on the clipboard, sends the paste keys, then gives the previous clipboard back.
    virtual PasteOutcome pasteViaClipboard(const std::string& utf8) = 0;
};

} // namespace talvo::desktop_autopaste
