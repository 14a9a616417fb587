/*
 * Turns the loosely typed values of the native side into device, report and key event objects, and
 * throws an Error describing the offending part when a value does not fit. Device maps and key
 * events share one path: mapOf demands a map, requiredInteger fetches what must be there, and
 * checkOptional tests the types of the rest. Apart from the device path, optional members are
 * checked but not kept, so a wrong type in one of them still rejects the whole value.
 */
#include "talvo_app/hid/usb_hid_device_info.h"

#include "pemra_utils/error.h"
#include "talvo_app/hid/supported_hid_devices.h"
#include "talvo_native_tools/channels/usb_hid_channels.h"

#include <QStringList>

#include <initializer_list>

namespace talvo {

namespace {

namespace keys = native_tools::hid_keys;

enum class Kind { integer, text, boolean };

QString shown(const EncodableValue& value)
{
    return QString::fromStdString(describe(value));
}

// The reference points into value and is good only as long as value lives. The what text names the
// expected thing in the error.
const EncodableMap& mapOf(const EncodableValue& value, const char* what)
{
    const auto* map = value.getIf<EncodableMap>();
    if (!map)
        throw Error(QStringLiteral("Malformed %1: %2").arg(QString::fromLatin1(what), shown(value)));
    return *map;
}

// A null pointer means the member is absent. A member that is present but holds null gives a
// pointer to that null value, so callers have to test for both.
const EncodableValue* member(const EncodableMap& map, const char* name)
{
    auto it = map.find(EncodableValue(name));
    return it == map.end() ? nullptr : &it->second;
}

int64_t requiredInteger(const EncodableMap& map, const char* name, const char* what)
{
    const auto* value = member(map, name);
    const auto number = value ? value->integer() : std::nullopt;
    // An absent member is reported as "nothing", a wrong one with its content. All texts go into a
    // single arg call, so a percent sign in the shown value is not taken for a placeholder.
    if (!number)
        throw Error(QStringLiteral("%1 member \"%2\" must be an integer, got %3")
                        .arg(QString::fromLatin1(what), QString::fromLatin1(name),
                            value ? shown(*value) : QStringLiteral("nothing")));
    return *number;
}

// Optional members may be absent or null; present ones must have their type.
void checkOptional(const EncodableMap& map, std::initializer_list<const char*> names, Kind kind, const char* what)
{
    // Nothing is stored here. The first member of the wrong type throws, and the names after it
    // are not looked at.
    for (const char* name : names) {
        const auto* value = member(map, name);
        if (!value || value->isNull())
            continue;
        bool ok = false;
        const char* expected = "";
        switch (kind) {
        case Kind::integer:
            ok = value->integer().has_value();
            expected = "an integer";
            break;
        case Kind::text:
            ok = value->getIf<std::string>() != nullptr;
            expected = "a text";
            break;
        case Kind::boolean:
            ok = value->getIf<bool>() != nullptr;
            expected = "a truth value";
            break;
        }
        if (!ok)
            throw Error(QStringLiteral("%1 member \"%2\" must be %3, got %4")
                            .arg(QString::fromLatin1(what), QString::fromLatin1(name), QString::fromLatin1(expected),
                                shown(*value)));
    }
}

} // namespace

QString UsbHidDeviceInfo::key() const
{
    return hidDeviceKey(vendorId, productId);
}

QString UsbHidDeviceInfo::toString() const
{
    return QStringLiteral("UsbHidDeviceInfo(vendorId: %1, productId: %2)").arg(vendorId).arg(productId);
}

// The two ids are required, since key() is made from them. An Error from any member leaves before
// info is returned, so there is no half-filled device.
UsbHidDeviceInfo UsbHidDeviceInfo::fromMap(const EncodableValue& value)
{
    static constexpr const char* what = "Device map";
    const auto& map = mapOf(value, "device map");
    UsbHidDeviceInfo info;
    info.vendorId = static_cast<int>(requiredInteger(map, keys::kVendorId, what));
    info.productId = static_cast<int>(requiredInteger(map, keys::kProductId, what));
    checkOptional(map, { keys::kDevicePath }, Kind::text, what);
    // The type was checked just above, so text is null only for a path that holds null; devicePath
    // then keeps its default, as it does when the member is absent.
    if (const auto* path = member(map, keys::kDevicePath))
        if (const auto* text = path->getIf<std::string>())
            info.devicePath = QString::fromStdString(*text);
    checkOptional(map,
        { keys::kVersionNumber, keys::kHidVersionNumber, keys::kCountryCode, keys::kMaxInputReportSize,
            keys::kMaxOutputReportSize, keys::kMaxFeatureReportSize, keys::kPrimaryUsagePage, keys::kPrimaryUsage,
            keys::kLocationId },
        Kind::integer, what);
    checkOptional(map,
        { keys::kManufacturer, keys::kProduct, keys::kSerialNumber, keys::kTransport, keys::kDevicePath }, Kind::text,
        what);
    checkOptional(map, { keys::kIsOpen }, Kind::boolean, what);
    return info;
}

// Null stands for no devices, while any other value that is not a list is an error. One bad entry
// throws out of the loop, so a partial list is never returned.
std::vector<UsbHidDeviceInfo> UsbHidDeviceInfo::listFrom(const EncodableValue& value)
{
    if (value.isNull())
        return {};
    const auto* list = value.getIf<EncodableList>();
    if (!list)
        throw Error(QStringLiteral("Malformed device list: ") + shown(value));
    std::vector<UsbHidDeviceInfo> devices;
    devices.reserve(list->size());
    for (const auto& map : *list)
        devices.push_back(fromMap(map));
    return devices;
}

QString UsbHidReportEvent::toString() const
{
    QStringList bytes;
    // Bytes are written in decimal, so 0x80 appears as 128.
    for (int byte : data)
        bytes << QString::number(byte);
    return QStringLiteral("UsbHidReportEvent{data: [") + bytes.join(QStringLiteral(", ")) + QStringLiteral("]}");
}

UsbHidReportEvent UsbHidReportEvent::fromEvent(const EncodableValue& value)
{
    const auto& map = mapOf(value, "report event");
    const auto* data = member(map, keys::kData);
    UsbHidReportEvent event;
    // The data may be a byte array or a list of integers. The array needs no range check, as
    // uint8_t holds just 0 to 255, and widening to int keeps 0x80 as 128, which the decoder
    // compares with.
    if (const auto* bytes = data ? data->getIf<std::vector<uint8_t>>() : nullptr) {
        event.data.assign(bytes->begin(), bytes->end());
        return event;
    }
    const auto* list = data ? data->getIf<EncodableList>() : nullptr;
    if (!list)
        throw Error(QStringLiteral("Malformed report event: ") + shown(value));
    event.data.reserve(list->size());
    for (const auto& item : *list) {
        const auto byte = item.integer();
        // 0 and 255 pass, while -1, 256 or a non-integer rejects the whole event. An empty list is
        // accepted and gives an event without bytes.
        if (!byte || *byte < 0 || *byte > 255)
            throw Error(QStringLiteral("Malformed report event: ") + shown(value));
        event.data.push_back(static_cast<int>(*byte));
    }
    return event;
}

UsbHidKeyEvent UsbHidKeyEvent::fromEvent(const EncodableValue& value)
{
    static constexpr const char* what = "HID element event";
    const auto& map = mapOf(value, "HID element event");
    UsbHidKeyEvent event;
    // These three members are required and kept; the checks after them validate further members
    // without storing them.
    event.usage = static_cast<int>(requiredInteger(map, keys::kUsage, what));
    event.usagePage = static_cast<int>(requiredInteger(map, keys::kUsagePage, what));
    event.value = requiredInteger(map, keys::kValue, what);
    checkOptional(map,
        { keys::kTimestamp, keys::kLogicalMinimum, keys::kLogicalMaximum, keys::kPhysicalMinimum,
            keys::kPhysicalMaximum, keys::kUnit, keys::kUnitExponent, keys::kReportSize, keys::kReportCount },
        Kind::integer, what);
    checkOptional(map, { keys::kElementType }, Kind::text, what);
    checkOptional(map, { keys::kIsRelative, keys::kIsWrapping, keys::kIsLinear }, Kind::boolean, what);
    return event;
}

QString HidDeviceConnectionStatus::toString() const
{
    return QStringLiteral("HidDeviceConnectionStatus(device: %1:%2, isConnected: %3)")
        .arg(device.vendorId)
        .arg(device.productId)
        .arg(isConnected ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace talvo
