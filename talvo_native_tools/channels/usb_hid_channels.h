#pragma once

// What the HID half of the native tools and the application say to each other. Plain C++: the plug-in
// and the application's side both include it.
namespace talvo::native_tools {

// Method channel: kListDevicesMethod → list of device maps; kSendDataMethod {kVendorId, kProductId,
// kInterfaceNumber: integers, kData: bytes} → bool.
inline constexpr const char* kUsbHidMethodChannel = "talvo_native_tools/usb_hid_method";
inline constexpr const char* kListDevicesMethod = "listDevices";
inline constexpr const char* kSendDataMethod = "sendData";
// Connection channel: the whole device list once when listening starts and again on every change.
inline constexpr const char* kUsbHidConnectionChannel = "talvo_native_tools/usb_hid_connection";
// Report channel {kVendorId, kProductId}: {kData: [bytes as integers]} per input report, the end of the
// stream when the device goes away.
inline constexpr const char* kUsbHidReportChannel = "talvo_native_tools/usb_hid_report";
// Element-event channel {kVendorId, kProductId}: element event maps.
inline constexpr const char* kUsbHidEventChannel = "talvo_native_tools/usb_hid_event";

// Error codes of a listen on a device: the user may not open it (hidraw nodes are root-only by
// default), or it could not be opened for another reason.
inline constexpr const char* kUsbHidPermissionDenied = "PERMISSION_DENIED";
inline constexpr const char* kUsbHidOpenFailed = "OPEN_FAILED";

// Member names of the arguments, device maps, reports and element events.
namespace hid_keys {
inline constexpr const char* kVendorId = "vendorId";
inline constexpr const char* kProductId = "productId";
inline constexpr const char* kInterfaceNumber = "interfaceNumber";
inline constexpr const char* kData = "data";
// Device map.
inline constexpr const char* kVersionNumber = "versionNumber";
inline constexpr const char* kHidVersionNumber = "hidVersionNumber";
inline constexpr const char* kCountryCode = "countryCode";
inline constexpr const char* kMaxInputReportSize = "maxInputReportSize";
inline constexpr const char* kMaxOutputReportSize = "maxOutputReportSize";
inline constexpr const char* kMaxFeatureReportSize = "maxFeatureReportSize";
inline constexpr const char* kPrimaryUsagePage = "primaryUsagePage";
inline constexpr const char* kPrimaryUsage = "primaryUsage";
inline constexpr const char* kLocationId = "locationId";
inline constexpr const char* kManufacturer = "manufacturer";
inline constexpr const char* kProduct = "product";
inline constexpr const char* kSerialNumber = "serialNumber";
inline constexpr const char* kTransport = "transport";
inline constexpr const char* kDevicePath = "devicePath";
inline constexpr const char* kIsOpen = "isOpen";
// Element event.
inline constexpr const char* kUsage = "usage";
inline constexpr const char* kUsagePage = "usagePage";
inline constexpr const char* kValue = "value";
inline constexpr const char* kTimestamp = "timestamp";
inline constexpr const char* kLogicalMinimum = "logicalMinimum";
inline constexpr const char* kLogicalMaximum = "logicalMaximum";
inline constexpr const char* kPhysicalMinimum = "physicalMinimum";
inline constexpr const char* kPhysicalMaximum = "physicalMaximum";
inline constexpr const char* kUnit = "unit";
inline constexpr const char* kUnitExponent = "unitExponent";
inline constexpr const char* kReportSize = "reportSize";
inline constexpr const char* kReportCount = "reportCount";
inline constexpr const char* kElementType = "elementType";
inline constexpr const char* kIsRelative = "isRelative";
inline constexpr const char* kIsWrapping = "isWrapping";
inline constexpr const char* kIsLinear = "isLinear";
} // namespace hid_keys

} // namespace talvo::native_tools
