#include "desktop_autopaste.h"

#include "own_synthetic_input.h"

#include <mutex>

namespace talvo {

namespace {

std::mutex instanceMutex;

std::shared_ptr<DesktopAutopastePlatform>& currentInstance()
{
    static std::shared_ptr<DesktopAutopastePlatform> platform
        = std::make_shared<MethodChannelDesktopAutopaste>(nullptr);
    return platform;
}

} // namespace

std::shared_ptr<DesktopAutopastePlatform> DesktopAutopastePlatform::instance()
{
    std::lock_guard lock(instanceMutex);
    return currentInstance();
}

void DesktopAutopastePlatform::setInstance(std::shared_ptr<DesktopAutopastePlatform> platform)
{
    std::lock_guard lock(instanceMutex);
    currentInstance() = std::move(platform);
}

MethodChannelDesktopAutopaste::MethodChannelDesktopAutopaste(AppChannels* channels)
    : m_channels(channels)
{
}

QCoro::Task<bool> MethodChannelDesktopAutopaste::pasteIntoCursor(QString text)
{
    return invoke(QStringLiteral("pasteIntoCursor"), std::move(text));
}

QCoro::Task<bool> MethodChannelDesktopAutopaste::pasteIntoCursorViaClipboard(QString text)
{
    return invoke(QStringLiteral("pasteIntoCursorViaClipboard"), std::move(text));
}

QCoro::Task<bool> MethodChannelDesktopAutopaste::invoke(QString method, QString text)
{
    const QString channel = QString::fromLatin1(kChannel);
    if (!m_channels)
        throw ChannelError(QStringLiteral("No handler for channel \"%1\" (its plug-in is not loaded)").arg(channel),
            QStringLiteral("NO_HANDLER"));
    EncodableMap arguments { { EncodableValue("text"), EncodableValue(text.toStdString()) } };
    EncodableValue result = co_await m_channels->invokeMethod(channel, method, std::move(arguments));
    if (result.isNull())
        co_return false;
    if (const bool* value = result.getIf<bool>())
        co_return *value;
    throw ChannelError(QStringLiteral("Unexpected reply to %1 on channel \"%2\": %3")
                           .arg(method, channel, QString::fromStdString(describe(result))),
        QStringLiteral("MALFORMED_REPLY"));
}

QCoro::Task<bool> DesktopAutopaste::pasteIntoCursor(QString text)
{
    OwnSyntheticInputScope own;
    auto platform = DesktopAutopastePlatform::instance();
    co_return co_await platform->pasteIntoCursor(std::move(text));
}

QCoro::Task<bool> DesktopAutopaste::pasteIntoCursorViaClipboard(QString text)
{
    OwnSyntheticInputScope own;
    auto platform = DesktopAutopastePlatform::instance();
    co_return co_await platform->pasteIntoCursorViaClipboard(std::move(text));
}

} // namespace talvo
