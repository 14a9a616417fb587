/*
 * Gives the process one replaceable platform object for hotkey listening, and implements the kind
 * that forwards to AppChannels. A caller fetches the object with instance(), may clear earlier
 * listeners, then listens for key codes and keeps the returned subscription so that it can cancel.
 * Without channels both calls still answer with a NO_HANDLER error: clearing throws it, while
 * listening hands it to onError on a later turn of the event loop.
 */
#include "talvo_native_tools_platform.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace talvo {

namespace {

std::mutex instanceMutex;

std::shared_ptr<TalvoNativeToolsPlatform>& currentInstance()
{
    static std::shared_ptr<TalvoNativeToolsPlatform> platform
        = std::make_shared<MethodChannelTalvoNativeTools>(nullptr);
    return platform;
}

ChannelError noHandler(const char* channel)
{
    return ChannelError(
        QStringLiteral("No handler for channel \"%1\" (its plug-in is not loaded)").arg(QString::fromLatin1(channel)),
        QStringLiteral("NO_HANDLER"));
}

// The flag is shared because the queued error report can run after this object is gone; the report
// holds its own reference and checks it first.
class NoSubscription : public EventSubscription {
public:
    void cancel() override { *active = false; }
    std::shared_ptr<bool> active = std::make_shared<bool>(true);
};

} // namespace

// Returns a copy of the pointer made under the lock, so a caller's platform stays alive even if
// setInstance() replaces it meanwhile.
std::shared_ptr<TalvoNativeToolsPlatform> TalvoNativeToolsPlatform::instance()
{
    std::lock_guard lock(instanceMutex);
    return currentInstance();
}

void TalvoNativeToolsPlatform::setInstance(std::shared_ptr<TalvoNativeToolsPlatform> platform)
{
    std::lock_guard lock(instanceMutex);
    currentInstance() = std::move(platform);
}

MethodChannelTalvoNativeTools::MethodChannelTalvoNativeTools(AppChannels* channels)
    : m_channels(channels)
{
}

QCoro::Task<void> MethodChannelTalvoNativeTools::clearHotkeyListeners()
{
    // In a coroutine this throw is stored in the task and reaches the caller when the task is
    // awaited.
    if (!m_channels)
        throw noHandler(kKeyboardMethodChannel);
    auto calling
        = m_channels->invokeMethod(QString::fromLatin1(kKeyboardMethodChannel), QStringLiteral("clearHotkeyListeners"));
    co_await std::move(calling);
}

std::unique_ptr<EventSubscription> MethodChannelTalvoNativeTools::listenHotkeys(
    std::vector<int> keyCodes, EventHandlers handlers)
{
    if (!m_channels) {
        auto subscription = std::make_unique<NoSubscription>();
        // Reported later, never from inside the listen.
        if (auto onError = handlers.onError; onError && QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [onError, active = subscription->active] {
                    if (*active)
                        onError(noHandler(kKeyboardEventChannel));
                },
                Qt::QueuedConnection);
        return subscription;
    }
    EncodableList codes;
    for (int code : keyCodes)
        codes.emplace_back(static_cast<int32_t>(code));
    EncodableMap arguments { { EncodableValue("keyCodes"), EncodableValue(std::move(codes)) } };
    return m_channels->listen(QString::fromLatin1(kKeyboardEventChannel), std::move(arguments), std::move(handlers));
}

} // namespace talvo
