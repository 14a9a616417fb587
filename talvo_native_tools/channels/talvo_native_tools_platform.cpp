/*
 * Turns typed calls into channel messages and keeps the process-wide platform that the application
 * makes them through. One-off requests go through invokeMethod() and are awaited, while event
 * streams go through listenOn(). Both check for missing channels first: requests then throw from
 * their task, and listens report through onError later. Replies and events are passed on without
 * being read here.
 */
#include "talvo_native_tools/channels/talvo_native_tools_platform.h"

#include "talvo_native_tools/channels/keyboard_listener_channels.h"
#include "talvo_native_tools/channels/usb_hid_channels.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace talvo {

using namespace native_tools;

namespace {

// Guards the shared pointer only; calls on the platform itself run outside the lock.
std::mutex instanceMutex;

// Built on first use, so it is ready even for callers that run during static initialization. Use
// the returned reference only while holding instanceMutex.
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

// Stands in for a listen that could not begin. The flag is shared with the queued error, which may
// run after this object is gone.
class NoSubscription : public EventSubscription {
public:
    void cancel() override { *active = false; }
    std::shared_ptr<bool> active = std::make_shared<bool>(true);
};

} // namespace

std::shared_ptr<TalvoNativeToolsPlatform> TalvoNativeToolsPlatform::instance()
{
    std::lock_guard lock(instanceMutex);
    // Returns a copy, so a caller's platform stays alive even if another one is installed
    // meanwhile.
    return currentInstance();
}

void TalvoNativeToolsPlatform::setInstance(std::shared_ptr<TalvoNativeToolsPlatform> platform)
{
    std::lock_guard lock(instanceMutex);
    // If nobody else holds the old platform, it is destroyed here under the lock, so its
    // destructor must not call instance() or setInstance().
    currentInstance() = std::move(platform);
}

MethodChannelTalvoNativeTools::MethodChannelTalvoNativeTools(AppChannels* channels)
    : m_channels(channels)
{
}

QCoro::Task<void> MethodChannelTalvoNativeTools::clearHotkeyListeners()
{
    // Thrown inside a coroutine, so the error reaches the caller when it awaits the task, not at
    // the call.
    if (!m_channels)
        throw noHandler(kKeyboardMethodChannel);
    auto calling = m_channels->invokeMethod(
        QString::fromLatin1(kKeyboardMethodChannel), QString::fromLatin1(kClearHotkeyListenersMethod));
    co_await std::move(calling);
}

std::unique_ptr<EventSubscription> MethodChannelTalvoNativeTools::listenOn(
    const char* channel, EncodableValue arguments, EventHandlers handlers)
{
    if (!m_channels) {
        // The caller gets a subscription in this case too and needs no null check. Without an
        // onError handler or an application object, nothing is reported.
        auto subscription = std::make_unique<NoSubscription>();
        // Reported later, never from inside the listen.
        if (auto onError = handlers.onError; onError && QCoreApplication::instance())
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [onError, channel, active = subscription->active] {
                    // Checked at delivery, so cancelling before the event loop gets here
                    // suppresses the error. The channel name is captured as a bare pointer and
                    // must still be valid then, as a string literal is.
                    if (*active)
                        onError(noHandler(channel));
                },
                Qt::QueuedConnection);
        return subscription;
    }
    return m_channels->listen(QString::fromLatin1(channel), std::move(arguments), std::move(handlers));
}

std::unique_ptr<EventSubscription> MethodChannelTalvoNativeTools::listenHotkeys(
    std::vector<int> keyCodes, EventHandlers handlers)
{
    EncodableList codes;
    for (int code : keyCodes)
        codes.emplace_back(static_cast<int32_t>(code));
    // Key codes 30 and 48 are sent as {"keyCodes": [30, 48]}.
    EncodableMap arguments { { EncodableValue(kKeyCodesArgument), EncodableValue(std::move(codes)) } };
    return listenOn(kKeyboardEventChannel, std::move(arguments), std::move(handlers));
}

namespace {
// Both ids go out as 32-bit integers, and each call for a single device starts from this same map.
EncodableMap deviceArguments(int vendorId, int productId)
{
    return EncodableMap {
        { EncodableValue(hid_keys::kVendorId), EncodableValue(static_cast<int32_t>(vendorId)) },
        { EncodableValue(hid_keys::kProductId), EncodableValue(static_cast<int32_t>(productId)) },
    };
}
} // namespace

QCoro::Task<EncodableValue> MethodChannelTalvoNativeTools::listUsbHidDevices()
{
    if (!m_channels)
        throw noHandler(kUsbHidMethodChannel);
    auto calling
        = m_channels->invokeMethod(QString::fromLatin1(kUsbHidMethodChannel), QString::fromLatin1(kListDevicesMethod));
    co_return co_await std::move(calling);
}

std::unique_ptr<EventSubscription> MethodChannelTalvoNativeTools::watchUsbHidDevices(EventHandlers handlers)
{
    return listenOn(kUsbHidConnectionChannel, {}, std::move(handlers));
}

std::unique_ptr<EventSubscription> MethodChannelTalvoNativeTools::listenUsbHid(
    int vendorId, int productId, EventHandlers handlers)
{
    return listenOn(kUsbHidEventChannel, deviceArguments(vendorId, productId), std::move(handlers));
}

std::unique_ptr<EventSubscription> MethodChannelTalvoNativeTools::listenUsbHidReports(
    int vendorId, int productId, EventHandlers handlers)
{
    return listenOn(kUsbHidReportChannel, deviceArguments(vendorId, productId), std::move(handlers));
}

QCoro::Task<EncodableValue> MethodChannelTalvoNativeTools::sendUsbHidData(
    int vendorId, int productId, int interfaceNumber, std::vector<uint8_t> data)
{
    if (!m_channels)
        throw noHandler(kUsbHidMethodChannel);
    // Extends the map that names the device with the interface and the report's bytes.
    auto arguments = deviceArguments(vendorId, productId);
    arguments[EncodableValue(hid_keys::kInterfaceNumber)] = EncodableValue(static_cast<int32_t>(interfaceNumber));
    arguments[EncodableValue(hid_keys::kData)] = EncodableValue(std::move(data)); // a byte array
    auto calling = m_channels->invokeMethod(
        QString::fromLatin1(kUsbHidMethodChannel), QString::fromLatin1(kSendDataMethod), std::move(arguments));
    co_return co_await std::move(calling);
}

} // namespace talvo
