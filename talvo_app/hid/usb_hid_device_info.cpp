#include "usb_hid_device_info.h"

#include "error.h"
#include "supported_hid_devices.h"

#include <QStringList>

#include <initializer_list>

namespace talvo {

namespace {

enum class Kind { integer, text, boolean };

QString shown(const EncodableValue& value)
{
    return QString::fromStdString(describe(value));
}

const EncodableMap& mapOf(const EncodableValue& value, const char* what)
{
    const auto* map = value.getIf<EncodableMap>();
    if (!map)
        throw Error(QStringLiteral("Malformed %1: %2").arg(QString::fromLatin1(what), shown(value)));
    return *map;
}

const EncodableValue* member(const EncodableMap& map, const char* name)
{
    auto it = map.find(EncodableValue(name));
    return it == map.end() ? nullptr : &it->second;
}

int64_t requiredInteger(const EncodableMap& map, const char* name, const char* what)
{
    const auto* value = member(map, name);
    const auto number = value ? value->integer() : std::nullopt;
    if (!number)
        throw Error(QStringLiteral("%1 member \"%2\" must be an integer, got %3")
                        .arg(QString::fromLatin1(what), QString::fromLatin1(name),
                            value ? shown(*value) : QStringLiteral("nothing")));
    return *number;
}

// Optional members may be absent or null; present ones must have their type.
void checkOptional(const EncodableMap& map, std::initializer_list<const char*> names, Kind kind, const char* what)
{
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

UsbHidDeviceInfo UsbHidDeviceInfo::fromMap(const EncodableValue& value)
{
    static constexpr const char* what = "Device map";
    const auto& map = mapOf(value, "device map");
    UsbHidDeviceInfo info;
    info.vendorId = static_cast<int>(requiredInteger(map, "vendorId", what));
    info.productId = static_cast<int>(requiredInteger(map, "productId", what));
    checkOptional(map, { "devicePath" }, Kind::text, what);
    if (const auto* path = member(map, "devicePath"))
        if (const auto* text = path->getIf<std::string>())
            info.devicePath = QString::fromStdString(*text);
    checkOptional(map,
        { "versionNumber", "hidVersionNumber", "countryCode", "maxInputReportSize", "maxOutputReportSize",
            "maxFeatureReportSize", "primaryUsagePage", "primaryUsage", "locationId" },
        Kind::integer, what);
    checkOptional(map, { "manufacturer", "product", "serialNumber", "transport", "devicePath" }, Kind::text, what);
    checkOptional(map, { "isOpen" }, Kind::boolean, what);
    return info;
}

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
    for (int byte : data)
        bytes << QString::number(byte);
    return QStringLiteral("UsbHidReportEvent{data: [") + bytes.join(QStringLiteral(", ")) + QStringLiteral("]}");
}

UsbHidReportEvent UsbHidReportEvent::fromEvent(const EncodableValue& value)
{
    const auto& map = mapOf(value, "report event");
    const auto* data = member(map, "data");
    UsbHidReportEvent event;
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
    event.usage = static_cast<int>(requiredInteger(map, "usage", what));
    event.usagePage = static_cast<int>(requiredInteger(map, "usagePage", what));
    event.value = requiredInteger(map, "value", what);
    checkOptional(map,
        { "timestamp", "logicalMinimum", "logicalMaximum", "physicalMinimum", "physicalMaximum", "unit", "unitExponent",
            "reportSize", "reportCount" },
        Kind::integer, what);
    checkOptional(map, { "elementType" }, Kind::text, what);
    checkOptional(map, { "isRelative", "isWrapping", "isLinear" }, Kind::boolean, what);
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
