/*
 * Wraps the native HID channel calls in typed results, so callers get device lists, key events and
 * input reports instead of raw channel values. One-shot requests are coroutines that await the
 * platform's reply and then convert it; streams pass their handlers through typed(), which
 * converts a value before handing it on. A value that can't be read goes to a stream's onError,
 * but is thrown out of a one-shot request. UsbHidService has no fields, so one shared instance can
 * serve the callers of usbHid().
 */
#include "talvo_app/hid/usb_hid_service.h"

#include "talvo_app/hotkeys/hotkey_service.h"
#include "talvo_app/hid/speech_mike_decoder.h"
#include "talvo_native_tools/channels/talvo_native_tools_platform.h"

namespace talvo {

namespace {

// Turns raw channel values into T; a value that does not read is an error, not the end.
template <typename T, typename Read> EventHandlers typed(UsbHidHandlers<T> handlers, Read read)
{
    EventHandlers raw;
    raw.onEvent = [handlers, read](const EncodableValue& value) {
        // Only the read sits inside the try: an Error thrown by the caller's own onEvent is not
        // mistaken for a malformed value and sent to onError.
        std::optional<T> event;
        try {
            event.emplace(read(value));
        } catch (const Error& e) {
            if (handlers.onError)
                handlers.onError(e);
            return;
        }
        if (handlers.onEvent)
            handlers.onEvent(*event);
    };
    raw.onError = [handlers](const ChannelError& e) {
        if (handlers.onError)
            handlers.onError(e);
    };
    raw.onDone = handlers.onDone;
    return raw;
}

} // namespace

QCoro::Task<std::vector<UsbHidDeviceInfo>> UsbHidService::listDevices()
{
    auto listing = TalvoNativeToolsPlatform::instance()->listUsbHidDevices();
    const EncodableValue list = co_await std::move(listing);
    // The conversion runs inside the coroutine, so a malformed map surfaces as an Error at the
    // caller's co_await.
    co_return UsbHidDeviceInfo::listFrom(list);
}

std::unique_ptr<EventSubscription> UsbHidService::watchDevices(UsbHidHandlers<std::vector<UsbHidDeviceInfo>> handlers)
{
    return TalvoNativeToolsPlatform::instance()->watchUsbHidDevices(
        typed(std::move(handlers), [](const EncodableValue& v) { return UsbHidDeviceInfo::listFrom(v); }));
}

std::unique_ptr<EventSubscription> UsbHidService::listen(
    int vendorId, int productId, UsbHidHandlers<UsbHidKeyEvent> handlers)
{
    return TalvoNativeToolsPlatform::instance()->listenUsbHid(vendorId, productId,
        typed(std::move(handlers), [](const EncodableValue& v) { return UsbHidKeyEvent::fromEvent(v); }));
}

std::unique_ptr<EventSubscription> UsbHidService::listenReports(
    int vendorId, int productId, UsbHidHandlers<UsbHidReportEvent> handlers)
{
    return TalvoNativeToolsPlatform::instance()->listenUsbHidReports(vendorId, productId,
        typed(std::move(handlers), [](const EncodableValue& v) { return UsbHidReportEvent::fromEvent(v); }));
}

QCoro::Task<bool> UsbHidService::sendData(std::vector<uint8_t> data)
{
    auto sending = TalvoNativeToolsPlatform::instance()->sendUsbHidData(
        kSpeechMikeVendorId, kSpeechMikeProductId, kSpeechMikeInterface, std::move(data));
    const EncodableValue sent = co_await std::move(sending);
    // Three outcomes: null counts as not sent, a bool is the answer itself, and another type, say
    // a number, throws with the value described in the message.
    if (sent.isNull())
        co_return false;
    if (const auto* value = sent.getIf<bool>())
        co_return *value;
    throw Error(QStringLiteral("Malformed reply to sendData: ") + QString::fromStdString(describe(sent)));
}

QCoro::Task<bool> SpeechMikeDecoder::sendLedCommand(LedMode mode)
{
    auto sending = TalvoNativeTools::usbHid()->sendData(ledCommand(mode));
    co_return co_await std::move(sending);
}

std::shared_ptr<UsbHidService> TalvoNativeTools::usbHid()
{
    // Created on the first call; later calls return the same instance.
    static auto service = std::make_shared<UsbHidService>();
    return service;
}

} // namespace talvo
