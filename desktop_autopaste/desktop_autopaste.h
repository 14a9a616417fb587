#pragma once

#include "app_channels.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace talvo {

// The replaceable platform side of auto-paste. Both operations complete with true when the text
// went in completely, false when the system refused; replies that are failures raise ChannelError.
class DesktopAutopastePlatform {
public:
    virtual ~DesktopAutopastePlatform() = default;
    virtual QCoro::Task<bool> pasteIntoCursor(QString text) = 0;
    virtual QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) = 0;

    // The process-wide current implementation. Until one is installed it is a
    // MethodChannelDesktopAutopaste without channels, whose calls fail with "No handler".
    static std::shared_ptr<DesktopAutopastePlatform> instance();
    static void setInstance(std::shared_ptr<DesktopAutopastePlatform> platform);
};

// Talks to the paste plug-in on the channel "desktop_autopaste" with the argument map {"text": text}.
class MethodChannelDesktopAutopaste : public DesktopAutopastePlatform {
public:
    static constexpr const char* kChannel = "desktop_autopaste";

    explicit MethodChannelDesktopAutopaste(AppChannels* channels);
    QCoro::Task<bool> pasteIntoCursor(QString text) override;
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text) override;

private:
    QCoro::Task<bool> invoke(QString method, QString text);
    AppChannels* m_channels;
};

// What the application uses; forwards to the current platform implementation.
class DesktopAutopaste {
public:
    QCoro::Task<bool> pasteIntoCursor(QString text);
    QCoro::Task<bool> pasteIntoCursorViaClipboard(QString text);
};

} // namespace talvo
