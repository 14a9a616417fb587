#pragma once

#include "plugin_client/event_channel.h"
#include "plugin_client/method_channel.h"
#include "plugin_client/plugin_registrar.h"
#include "talvo_native_tools/native/usb_hid_backend.h"
#include "talvo_native_tools/channels/usb_hid_channels.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace talvo::native_tools {

// Where the rule that grants the signed-in user access to the dictation microphone belongs.
inline constexpr const char* kUdevRulePath = "/etc/udev/rules.d/70-talvo-dictation-microphone.rules";

// The HID half of the native tools (usb_hid_channels.h says what it answers). The element-event channel
// is accepted; this backend reports no element events.
// Channel calls run on the host's platform thread; reports and hot-plug notices come from the
// backend's threads.
class UsbHidPlugin : public Plugin {
public:
    static void registerWithRegistrar(PluginRegistrar* registrar, std::shared_ptr<UsbHidBackend> backend);

    UsbHidPlugin(BinaryMessenger* messenger, std::shared_ptr<UsbHidBackend> backend);
    ~UsbHidPlugin() override;

    // The device map of one interface.
    static EncodableMap deviceMap(const UsbHidDeviceDescription& device, bool isOpen);
    // The hint that goes with a permission failure.
    static std::string permissionHint(int vendorId, int productId);

private:
    EncodableList deviceList();
    void handleMethod(const MethodCall& call, std::unique_ptr<MethodResult> result);
    std::unique_ptr<StreamHandlerError> listenConnection(std::unique_ptr<EventSink> events);
    void cancelConnection();
    void sendDeviceListIfChanged();
    std::unique_ptr<StreamHandlerError> listenReports(
        const EncodableValue& arguments, std::unique_ptr<EventSink> events);
    void cancelReports();
    std::unique_ptr<StreamHandlerError> listenElements(
        const EncodableValue& arguments, std::unique_ptr<EventSink> events);
    void cancelElements();

    std::shared_ptr<UsbHidBackend> m_backend;

    std::mutex m_connectionMutex;
    std::unique_ptr<EventSink> m_connectionSink;
    std::optional<EncodableList> m_lastSentList;
    bool m_monitoring = false;

    // The report stream: one device at a time, like every event channel.
    std::mutex m_reportMutex;
    std::unique_ptr<EventSink> m_reportSink;
    uint64_t m_reportGeneration = 0;
    std::optional<std::pair<int, int>> m_readDevice;
    std::unique_ptr<UsbHidReader> m_reader; // touched on the platform thread only

    std::mutex m_elementMutex;
    std::unique_ptr<EventSink> m_elementSink;

    std::set<std::string> m_permissionLogged;
};

} // namespace talvo::native_tools
