#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talvo::native_tools {

// One HID interface as the system lists it (a composite device appears once per interface).
struct UsbHidDeviceDescription {
    int vendorId = 0;
    int productId = 0;
    int versionNumber = 0; // the device's release number
    int usagePage = 0;
    int usage = 0;
    int interfaceNumber = -1;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    std::string transport; // "USB", "Bluetooth", "I2C", "SPI" or empty
    std::string path;
    bool operator==(const UsbHidDeviceDescription&) const = default;
};

// Reads a device's input reports until destroyed; destroying it waits for its thread(s).
class UsbHidReader {
public:
    virtual ~UsbHidReader() = default;
};

// Why a device could not be opened. `permissionDenied` marks the case the user fixes with the udev rule.
struct UsbHidOpenError {
    std::string message;
    bool permissionDenied = false;
};

// HID access of one platform. Callbacks come from the backend's own threads, never the caller's.
class UsbHidBackend {
public:
    struct ReportHandlers {
        std::function<void(const std::vector<uint8_t>& report)> onReport;
        // The device went away (or failed) while being read; nothing is reported afterwards.
        std::function<void()> onEnd;
    };

    virtual ~UsbHidBackend() = default;

    virtual std::vector<UsbHidDeviceDescription> enumerate() = 0;
    // Hot-plug: `onChange` runs on the monitor's thread after a HID device came or went. Returns an
    // empty text, or why the system offers no hot-plug notices.
    virtual std::string startMonitor(std::function<void()> onChange) = 0;
    // Ends the monitor's thread; `onChange` is not called afterwards.
    virtual void stopMonitor() = 0;
    // Reads the input reports of every interface of the device. Null with `error` set when none opens.
    virtual std::unique_ptr<UsbHidReader> openReports(
        int vendorId, int productId, ReportHandlers handlers, UsbHidOpenError& error)
        = 0;
    // Sends `data` (report id first) as one output report to that interface; true when all of it went out.
    virtual bool write(
        int vendorId, int productId, int interfaceNumber, const std::vector<uint8_t>& data, UsbHidOpenError& error)
        = 0;
};

std::unique_ptr<UsbHidBackend> createPlatformUsbHidBackend();

} // namespace talvo::native_tools
