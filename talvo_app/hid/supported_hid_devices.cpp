/*
 * Holds the fixed table of supported microphones, finds entries by vendor and product id, and
 * formats ids for display and for use as keys.
 */
#include "talvo_app/hid/supported_hid_devices.h"

namespace talvo {

namespace {
QString hex(int id)
{
    // toUpper applies to the digits alone, so the prefix stays lower-case: 0x0C1C becomes "0xC1C".
    return QStringLiteral("0x") + QString::number(id, 16).toUpper();
}
} // namespace

QString SupportedHidDevice::vendorIdHex() const
{
    return hex(vendorId);
}
QString SupportedHidDevice::productIdHex() const
{
    return hex(productId);
}
QString SupportedHidDevice::toString() const
{
    return name + QStringLiteral(" (") + vendorIdHex() + QLatin1Char(':') + productIdHex() + QLatin1Char(')');
}

QString hidDeviceKey(int vendorId, int productId)
{
    // Ids 0x0911 and 0x0C1C give "2321:3100".
    return QString::number(vendorId) + QLatin1Char(':') + QString::number(productId);
}

const std::vector<SupportedHidDevice>& SupportedHidDevices::all()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<SupportedHidDevice> devices {
        { 0x0911, 0x0C1C, QStringLiteral("Philips SpeechMike III"),
            QStringLiteral("Professional dictation microphone with buttons"), HidDeviceType::speechMike },
    };
    return devices;
}

bool SupportedHidDevices::isSupported(int vendorId, int productId)
{
    return getDevice(vendorId, productId).has_value();
}

std::optional<SupportedHidDevice> SupportedHidDevices::getDevice(int vendorId, int productId)
{
    // The match needs both ids and is returned as a copy; an unknown pair gives nullopt.
    for (const auto& device : all()) {
        if (device.vendorId == vendorId && device.productId == productId)
            return device;
    }
    return std::nullopt;
}

} // namespace talvo
