#pragma once

#include "plugin_host/app_channels.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace talvo {

// The application side of the native tools component: the keyboard listener's and the HID channels.
// Replaceable (a recording fake in tests); the real one talks over the window host's channels.
class TalvoNativeToolsPlatform {
public:
    virtual ~TalvoNativeToolsPlatform() = default;

    // Stops every earlier listen on the native side.
    virtual QCoro::Task<void> clearHotkeyListeners() = 0;
    // Listens for presses and releases of `keyCodes`; events arrive as the channel's raw maps.
    virtual std::unique_ptr<EventSubscription> listenHotkeys(std::vector<int> keyCodes, EventHandlers handlers) = 0;

    // HID: the raw channel values; UsbHidService reads them.
    // The method's list of device maps (or null).
    virtual QCoro::Task<EncodableValue> listUsbHidDevices() = 0;
    // Connection lists: the whole list of device maps on every change.
    virtual std::unique_ptr<EventSubscription> watchUsbHidDevices(EventHandlers handlers) = 0;
    // Element events of one device.
    virtual std::unique_ptr<EventSubscription> listenUsbHid(int vendorId, int productId, EventHandlers handlers) = 0;
    // Input reports of one device.
    virtual std::unique_ptr<EventSubscription> listenUsbHidReports(int vendorId, int productId, EventHandlers handlers)
        = 0;
    // One output report on that interface; the reply value as it came (true, false or null).
    virtual QCoro::Task<EncodableValue> sendUsbHidData(
        int vendorId, int productId, int interfaceNumber, std::vector<uint8_t> data)
        = 0;

    // The process-wide instance; until one is installed, a MethodChannelTalvoNativeTools without
    // channels, whose calls fail with "No handler".
    static std::shared_ptr<TalvoNativeToolsPlatform> instance();
    static void setInstance(std::shared_ptr<TalvoNativeToolsPlatform> platform);
};

// Owns the channels of the native tools component on the window host.
class MethodChannelTalvoNativeTools : public TalvoNativeToolsPlatform {
public:
    explicit MethodChannelTalvoNativeTools(AppChannels* channels);

    QCoro::Task<void> clearHotkeyListeners() override;
    std::unique_ptr<EventSubscription> listenHotkeys(std::vector<int> keyCodes, EventHandlers handlers) override;

    QCoro::Task<EncodableValue> listUsbHidDevices() override;
    std::unique_ptr<EventSubscription> watchUsbHidDevices(EventHandlers handlers) override;
    std::unique_ptr<EventSubscription> listenUsbHid(int vendorId, int productId, EventHandlers handlers) override;
    std::unique_ptr<EventSubscription> listenUsbHidReports(
        int vendorId, int productId, EventHandlers handlers) override;
    QCoro::Task<EncodableValue> sendUsbHidData(
        int vendorId, int productId, int interfaceNumber, std::vector<uint8_t> data) override;

private:
    std::unique_ptr<EventSubscription> listenOn(const char* channel, EncodableValue arguments, EventHandlers handlers);

    AppChannels* m_channels;
};

} // namespace talvo
