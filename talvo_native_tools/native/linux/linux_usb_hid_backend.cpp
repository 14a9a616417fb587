/*
 * Lists, reads and writes HID devices through hidapi and watches for hot-plug through libudev.
 * Opening and writing both start from a fresh enumeration to turn vendor and product ids into
 * device paths. An opened device is read by threads that own their handles and call the report
 * handlers directly, while one separate thread waits for udev events until an eventfd wakes it to
 * stop. Hidapi's enumerate and open calls run under m_hidMutex; the reading threads do not take
 * it, so a blocked read never holds up the rest.
 */
#include "talvo_native_tools/native/linux/linux_usb_hid_backend.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace talvo::native_tools {

namespace {

// Converts to the multibyte encoding of the current locale. A character the locale cannot express
// becomes a question mark, so "Müller" may come out as "M?ller"; a null pointer, which hidapi
// gives for a missing string, becomes an empty text.
std::string narrow(const wchar_t* text)
{
    if (!text)
        return {};
    std::string out;
    std::mbstate_t state {};
    char buffer[MB_LEN_MAX];
    for (; *text; ++text) {
        const size_t n = std::wcrtomb(buffer, *text, &state);
        if (n == static_cast<size_t>(-1))
            out += '?';
        else
            out.append(buffer, n);
    }
    return out;
}

std::string transportName(hid_bus_type bus)
{
    switch (bus) {
    case HID_API_BUS_USB:
        return "USB";
    case HID_API_BUS_BLUETOOTH:
        return "Bluetooth";
    case HID_API_BUS_I2C:
        return "I2C";
    case HID_API_BUS_SPI:
        return "SPI";
    default:
        return {};
    }
}

// One thread per opened interface; the device's stream ends once every interface has ended.
class LinuxReader : public UsbHidReader {
public:
    // The counter gets its full value before the first thread starts. If it grew with each thread,
    // one that failed at once could bring it to zero and report the end while others were still to
    // come. Reports may arrive before the constructor has returned, and with several handles
    // onReport can run on several threads at once.
    LinuxReader(std::vector<hid_device*> handles, UsbHidBackend::ReportHandlers handlers)
        : m_handlers(std::move(handlers))
        , m_running(static_cast<int>(handles.size()))
    {
        for (hid_device* handle : handles)
            m_threads.emplace_back([this, handle] { read(handle); });
    }
    // Blocks until every thread has noticed the flag, normally within one read time-out. It must
    // not run inside onReport or onEnd, since a thread cannot join itself.
    ~LinuxReader() override
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    void read(hid_device* handle)
    {
        std::vector<uint8_t> buffer(256);
        while (!m_stop) {
            // A short time-out so that a cancel is noticed soon; a vanished device fails the read at once.
            const int n = hid_read_timeout(handle, buffer.data(), buffer.size(), 200);
            if (n < 0) {
                m_failed = true;
                break;
            }
            // Zero means the time-out passed without a report, so the loop just checks m_stop
            // again.
            if (n > 0 && m_handlers.onReport)
                m_handlers.onReport(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
        }
        // Each thread closes its own handle, so no handle is closed while another thread is
        // reading it.
        hid_close(handle);
        // The atomic decrement lets exactly one thread see zero. With two handles, the first
        // failure takes the count from 2 to 1 and stays silent, and the second takes it to 0 and
        // calls onEnd. A requested stop is not reported as an end.
        if (--m_running == 0 && m_failed && !m_stop && m_handlers.onEnd)
            m_handlers.onEnd();
    }

    UsbHidBackend::ReportHandlers m_handlers;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_failed { false };
    std::atomic<int> m_running;
    std::vector<std::thread> m_threads;
};

} // namespace

LinuxUsbHidBackend::LinuxUsbHidBackend()
{
    hid_init();
}

LinuxUsbHidBackend::~LinuxUsbHidBackend()
{
    stopMonitor();
}

std::vector<UsbHidDeviceDescription> LinuxUsbHidBackend::enumerate()
{
    std::lock_guard lock(m_hidMutex);
    std::vector<UsbHidDeviceDescription> devices;
    // Zero for both ids matches every device. The list belongs to hidapi, so its strings are
    // copied before it is freed below.
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* info = all; info; info = info->next) {
        UsbHidDeviceDescription device;
        device.vendorId = info->vendor_id;
        device.productId = info->product_id;
        device.versionNumber = info->release_number;
        device.usagePage = info->usage_page;
        device.usage = info->usage;
        device.interfaceNumber = info->interface_number;
        device.manufacturer = narrow(info->manufacturer_string);
        device.product = narrow(info->product_string);
        device.serialNumber = narrow(info->serial_number);
        device.transport = transportName(info->bus_type);
        device.path = info->path ? info->path : "";
        devices.push_back(std::move(device));
    }
    hid_free_enumeration(all);
    return devices;
}

std::string LinuxUsbHidBackend::startMonitor(std::function<void()> onChange)
{
    // A running monitor is ended first, since there is only one thread and one stop descriptor to
    // hold it.
    stopMonitor();
    udev* context = udev_new();
    if (!context)
        return "udev is not available";
    // The "udev" source delivers events after the udev rules have been applied, so a new node
    // already has its access rights when onChange runs; "kernel" would be earlier.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        udev_unref(context);
        return "cannot create a udev monitor";
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return "cannot listen to udev events";
    }
    // A negative value means no monitor is running. It is only set once the udev setup has
    // succeeded, so after any failed start stopMonitor() has nothing to do.
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return std::string("eventfd: ") + std::strerror(errno);
    }
    const int stopFd = m_stopFd;
    // From here the thread owns the udev objects and releases them when its loop ends. It gets its
    // own copy of the descriptor and so never reads m_stopFd, which stopMonitor() changes.
    m_monitorThread = std::thread([this, context, monitor, stopFd, onChange = std::move(onChange)] {
        monitorLoop(monitor, stopFd, onChange);
        udev_monitor_unref(monitor);
        udev_unref(context);
    });
    return {};
}

void LinuxUsbHidBackend::monitorLoop(udev_monitor* monitor, int stopFd, std::function<void()> onChange)
{
    pollfd fds[2] = { { udev_monitor_get_fd(monitor), POLLIN, 0 }, { stopFd, POLLIN, 0 } };
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            // A signal interrupting the wait is no reason to stop watching.
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the udev events, so when both are ready the stop wins and onChange is not
        // called.
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN) {
            bool changed = false;
            // Drain everything queued: one plug-in brings several nodes.
            while (udev_device* device = udev_monitor_receive_device(monitor)) {
                const char* action = udev_device_get_action(device);
                changed = changed || (action && (!std::strcmp(action, "add") || !std::strcmp(action, "remove")));
                udev_device_unref(device);
            }
            // Called once for the whole batch: three nodes added together and read in one drain
            // give one call. Other actions, such as "change", do not count.
            if (changed && onChange)
                onChange();
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return;
        }
    }
}

void LinuxUsbHidBackend::stopMonitor()
{
    if (m_stopFd < 0)
        return;
    // An eventfd takes exactly eight bytes, and any non-zero value makes it readable, which ends
    // the wait in monitorLoop().
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof one);
    // Joined before the descriptor is closed, because a closed number could be reused while the
    // thread still polls it. For the same reason as any join, this must not be called from within
    // onChange.
    if (m_monitorThread.joinable())
        m_monitorThread.join();
    ::close(m_stopFd);
    m_stopFd = -1;
}

std::unique_ptr<UsbHidReader> LinuxUsbHidBackend::openReports(
    int vendorId, int productId, ReportHandlers handlers, UsbHidOpenError& error)
{
    std::vector<hid_device*> handles;
    bool denied = false;
    std::string failure;
    // enumerate() takes m_hidMutex itself and has released it by the time the loop body runs;
    // locking before this call would deadlock.
    for (const auto& device : enumerate()) {
        if (device.vendorId != vendorId || device.productId != productId)
            continue;
        std::lock_guard lock(m_hidMutex);
        // hidapi gives no reason on failure; ask the node itself so that a missing rule is named as such.
        if (::access(device.path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
            denied = true;
            failure = device.path + ": " + std::strerror(EACCES);
            continue;
        }
        hid_device* handle = hid_open_path(device.path.c_str());
        if (!handle) {
            failure = device.path + ": " + narrow(hid_error(nullptr));
            continue;
        }
        handles.push_back(handle);
    }
    // One opened node is enough for success, and failures of the others are then not reported. If
    // none opened, the message describes the last failure, while permissionDenied is set if any
    // matching node was refused.
    if (handles.empty()) {
        error.permissionDenied = denied;
        error.message = failure.empty() ? "the device is not connected" : failure;
        return nullptr;
    }
    return std::make_unique<LinuxReader>(std::move(handles), std::move(handlers));
}

bool LinuxUsbHidBackend::write(
    int vendorId, int productId, int interfaceNumber, const std::vector<uint8_t>& data, UsbHidOpenError& error)
{
    for (const auto& device : enumerate()) {
        // The first entry with this interface number decides the outcome: unlike openReports(), a
        // failure here returns at once instead of trying further entries.
        if (device.vendorId != vendorId || device.productId != productId || device.interfaceNumber != interfaceNumber)
            continue;
        std::lock_guard lock(m_hidMutex);
        if (::access(device.path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
            error.permissionDenied = true;
            error.message = device.path + ": " + std::strerror(EACCES);
            return false;
        }
        // Opened just for this one report, independently of any reader that has the same node
        // open.
        hid_device* handle = hid_open_path(device.path.c_str());
        if (!handle) {
            error.message = device.path + ": " + narrow(hid_error(nullptr));
            return false;
        }
        const int sent = hid_write(handle, data.data(), data.size());
        hid_close(handle);
        // hid_write returns -1 on failure, so an error and a short write both come out as false.
        return sent == static_cast<int>(data.size());
    }
    error.message = "no such interface";
    return false;
}

std::unique_ptr<UsbHidBackend> createPlatformUsbHidBackend()
{
    return std::make_unique<LinuxUsbHidBackend>();
}

} // namespace talvo::native_tools
