#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace talvo {

enum class HidDeviceType { speechMike };

// A USB dictation microphone whose buttons Talvo decodes.
struct SupportedHidDevice {
    int vendorId = 0;
    int productId = 0;
    QString name;
    QString description;
    HidDeviceType type = HidDeviceType::speechMike;

    // "0x" + upper-case hex without leading zeros.
    QString vendorIdHex() const;
    QString productIdHex() const;
    // name + " (" + vendorIdHex + ":" + productIdHex + ")"
    QString toString() const;
};

// Key under which a device is tracked: vendor and product id in decimal, joined by ":".
QString hidDeviceKey(int vendorId, int productId);

class SupportedHidDevices {
public:
    static const std::vector<SupportedHidDevice>& all();
    static bool isSupported(int vendorId, int productId);
    static std::optional<SupportedHidDevice> getDevice(int vendorId, int productId);
};

} // namespace talvo
