#pragma once

#include "talvo_native_tools/native/usb_hid_backend.h"

#include <atomic>
#include <mutex>
#include <thread>

struct udev_monitor;

namespace talvo::native_tools {

// hidapi's hidraw backend for enumeration and reports, libudev's monitor for hot-plug.
class LinuxUsbHidBackend : public UsbHidBackend {
public:
    LinuxUsbHidBackend();
    ~LinuxUsbHidBackend() override;

    std::vector<UsbHidDeviceDescription> enumerate() override;
    std::string startMonitor(std::function<void()> onChange) override;
    void stopMonitor() override;
    std::unique_ptr<UsbHidReader> openReports(
        int vendorId, int productId, ReportHandlers handlers, UsbHidOpenError& error) override;
    bool write(int vendorId, int productId, int interfaceNumber, const std::vector<uint8_t>& data,
        UsbHidOpenError& error) override;

private:
    void monitorLoop(::udev_monitor* monitor, int stopFd, std::function<void()> onChange);

    // hidapi keeps global state in open and enumerate; one caller at a time.
    std::mutex m_hidMutex;
    std::thread m_monitorThread;
    int m_stopFd = -1;
};

} // namespace talvo::native_tools
