#pragma once

#include "plugin_client/encodable_value.h"

#include <QString>

#include <vector>

namespace talvo {

// A HID device as the native side lists it: the two ids, and the node it is read through (a device
// that comes back at another node was reconnected).
struct UsbHidDeviceInfo {
    int vendorId = 0;
    int productId = 0;
    QString devicePath;

    bool operator==(const UsbHidDeviceInfo&) const = default;
    // vendorId + ":" + productId in decimal.
    QString key() const;
    QString toString() const;

    // Reads one device map; every known member must have its type (ids required). Throws Error.
    static UsbHidDeviceInfo fromMap(const EncodableValue& map);
    // A list of device maps; null reads as empty. Throws Error when any map is malformed.
    static std::vector<UsbHidDeviceInfo> listFrom(const EncodableValue& list);
};

// The bytes of one input report.
struct UsbHidReportEvent {
    std::vector<int> data;

    bool operator==(const UsbHidReportEvent&) const = default;
    // "UsbHidReportEvent{data: [128, 0, …]}"
    QString toString() const;
    // Reads {"data": list of integers or byte array}. Throws Error.
    static UsbHidReportEvent fromEvent(const EncodableValue& event);
};

// One element event of a device that is not supported; kept only as the last one seen.
struct UsbHidKeyEvent {
    int usage = 0;
    int usagePage = 0;
    int64_t value = 0;

    bool operator==(const UsbHidKeyEvent&) const = default;
    // Reads the event map ("usage", "usagePage", "value" required; the optional members type-checked).
    static UsbHidKeyEvent fromEvent(const EncodableValue& event);
};

struct HidDeviceConnectionStatus {
    UsbHidDeviceInfo device;
    bool isConnected = false;

    bool operator==(const HidDeviceConnectionStatus&) const = default;
    // "HidDeviceConnectionStatus(device: 2321:3100, isConnected: true)"
    QString toString() const;
};

} // namespace talvo
