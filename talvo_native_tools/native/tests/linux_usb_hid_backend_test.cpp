#include "talvo_native_tools/native/linux/linux_usb_hid_backend.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

using namespace talvo::native_tools;

namespace {
// What the kernel lists as hidraw nodes; hidapi's enumeration reads the same.
size_t hidrawNodes()
{
    size_t count = 0;
    if (DIR* dir = opendir("/sys/class/hidraw")) {
        while (dirent* entry = readdir(dir))
            count += std::string(entry->d_name).rfind("hidraw", 0) == 0;
        closedir(dir);
    }
    return count;
}
} // namespace

TEST(LinuxUsbHidBackend, EnumeratesWhatTheKernelListsAndNothingWithoutDevices)
{
    LinuxUsbHidBackend backend;
    const auto devices = backend.enumerate();
    if (hidrawNodes() == 0)
        EXPECT_TRUE(devices.empty());
    // A node with several top-level collections is listed once per collection.
    EXPECT_GE(devices.size(), hidrawNodes());
    for (const auto& device : devices)
        EXPECT_EQ(device.path.rfind("/dev/hidraw", 0), 0u) << device.path;
}

TEST(LinuxUsbHidBackend, MonitorStartsAndStopsCleanlyAgainAndAgain)
{
    LinuxUsbHidBackend backend;
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(backend.startMonitor([] {}), "");
        backend.stopMonitor();
    }
    // Started and never stopped: the destructor ends it.
    EXPECT_EQ(backend.startMonitor([] {}), "");
}

TEST(LinuxUsbHidBackend, AbsentDeviceIsNeitherOpenedNorWritten)
{
    LinuxUsbHidBackend backend;
    UsbHidOpenError error;
    // Vendor 0xFFFE is reserved, so no real device answers.
    auto reader = backend.openReports(0xFFFE, 0x0001, {}, error);
    EXPECT_EQ(reader, nullptr);
    EXPECT_FALSE(error.permissionDenied);
    EXPECT_FALSE(error.message.empty());

    UsbHidOpenError writeError;
    EXPECT_FALSE(backend.write(0xFFFE, 0x0001, 4, { 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0 }, writeError));
    EXPECT_FALSE(writeError.message.empty());
}
