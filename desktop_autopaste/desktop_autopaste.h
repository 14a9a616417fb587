#pragma once

#include "plugin_host/app_channels.h"
#include "plugin_client/contracts/paste_channel.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace talvo {

// How a clipboard paste ended, as the plug-in tells it.
enum class ClipboardPasteOutcome {
    pasted, // the focused program fetched the text; the previous clipboard is back
    previousClipboardNotRestored, // fetched, but the previous clipboard could not be saved whole: the text stays
    notConfirmed, // the focused program never fetched the text: it is on the clipboard
    failed, // the system refused the clipboard or the keystrokes
};

// The replaceable platform side of auto-paste. Both operations complete with true when the text
// went in completely, false when the system refused; replies that are failures raise ChannelError.
class DesktopAutopastePlatform {
public:
    virtual ~DesktopAutopastePlatform() = default;
    virtual QCoro::Task<bool> pasteIntoCursor(QString text) = 0;
    virtual QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) = 0;
    // The clipboard paste with its outcome; platforms that cannot tell more give pasted or failed.
    virtual QCoro::Task<ClipboardPasteOutcome> pasteIntoCursorViaClipboardWithOutcome(QString text);

    // The process-wide current implementation. Until one is installed it is a
    // MethodChannelDesktopAutopaste without channels, whose calls fail with "No handler".
    static std::shared_ptr<DesktopAutopastePlatform> instance();
    static void setInstance(std::shared_ptr<DesktopAutopastePlatform> platform);
};

// Talks to the paste plug-in on its channel (paste_channel.h).
class MethodChannelDesktopAutopaste : public DesktopAutopastePlatform {
public:
    explicit MethodChannelDesktopAutopaste(AppChannels* channels);
    QCoro::Task<bool> pasteIntoCursor(QString text) override;
    // True only when the text is known to have arrived.
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) override;
    QCoro::Task<ClipboardPasteOutcome> pasteIntoCursorViaClipboardWithOutcome(QString text) override;

private:
    QCoro::Task<EncodableValue> invoke(QString method, QString text);
    AppChannels* m_channels;
};

// What the application uses; forwards to the current platform implementation.
class DesktopAutopaste {
public:
    QCoro::Task<bool> pasteIntoCursor(QString text);
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text);
    QCoro::Task<ClipboardPasteOutcome> pasteIntoCursorViaClipboardWithOutcome(QString text);
};

} // namespace talvo
