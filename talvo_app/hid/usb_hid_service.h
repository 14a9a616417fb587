#pragma once

#include "plugin_host/app_channels.h"
#include "pemra_utils/error.h"
#include "talvo_app/hid/usb_hid_device_info.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace talvo {

template <typename T> struct UsbHidHandlers {
    std::function<void(const T&)> onEvent;
    // Channel failures (ChannelError) and events that do not read as T; the subscription stays open.
    std::function<void(const Error&)> onError;
    // The native side ended the stream (the device went away while being read).
    std::function<void()> onDone;
};

// The HID side of the native tools, reached as TalvoNativeTools::usbHid().
class UsbHidService {
public:
    static constexpr int kSpeechMikeVendorId = 0x0911;
    static constexpr int kSpeechMikeProductId = 0x0C1C;
    static constexpr int kSpeechMikeInterface = 4;

    QCoro::Task<std::vector<UsbHidDeviceInfo>> listDevices();
    std::unique_ptr<EventSubscription> watchDevices(UsbHidHandlers<std::vector<UsbHidDeviceInfo>> handlers);
    std::unique_ptr<EventSubscription> listen(int vendorId, int productId, UsbHidHandlers<UsbHidKeyEvent> handlers);
    std::unique_ptr<EventSubscription> listenReports(
        int vendorId, int productId, UsbHidHandlers<UsbHidReportEvent> handlers);
    // One output report to the dictation microphone (vendor 2321, product 3100, interface 4); null reads as false.
    QCoro::Task<bool> sendData(std::vector<uint8_t> data);
};

} // namespace talvo
