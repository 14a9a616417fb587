/*
 * Stands in for real HID devices in tests. The test side sets the device list, plays or ends
 * report streams and reads back the record, while the code under test uses the overridden backend
 * methods. Both sides meet in the state guarded by m_mutex: opening stores the handlers under the
 * vendor and product id, a replay looks them up there, and destroying the returned reader removes
 * them. The backend has to outlive its readers, because they reach back into it.
 */
#pragma once

#include "talvo_native_tools/native/usb_hid_backend.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::native_tools {

// HID access without hardware: a device list the test sets, report sequences replayed from a thread
// of their own (as a device's reader would deliver them), and a record of what was asked
// ("open 0911:0c1c", "close 0911:0c1c", "write 0911:0c1c:4 02 00 …", "startMonitor", "stopMonitor").
class FakeUsbHidBackend : public UsbHidBackend {
public:
    // Delays add up, since each one starts after the previous report: steps of 10 ms and 20 ms
    // arrive about 10 ms and 30 ms after the replay starts.
    struct Step {
        std::chrono::milliseconds delay; // before this report
        std::vector<uint8_t> report;
    };

    ~FakeUsbHidBackend() override
    {
        // The replay thread uses the mutex and the reader map, so it must be finished before any
        // member is destroyed; destroying a joinable std::thread would also terminate the process.
        waitForReplay();
        stopMonitor();
    }

    // Replaces the connected devices; a running monitor notices it.
    void setDevices(std::vector<UsbHidDeviceDescription> devices)
    {
        std::function<void()> notify;
        {
            std::lock_guard lock(m_mutex);
            m_devices = std::move(devices);
            notify = m_onChange;
        }
        // Called on a copy after the lock is released, so that the callback can call enumerate()
        // or openReports() without deadlocking on m_mutex.
        if (notify)
            notify();
    }
    // Opening this device fails as a root-only hidraw node does.
    void denyAccess(bool denied)
    {
        std::lock_guard lock(m_mutex);
        m_denied = denied;
    }
    void setWriteResult(bool sent)
    {
        std::lock_guard lock(m_mutex);
        m_writeResult = sent;
    }

    // Plays `steps` into the current reader of the device, from another thread.
    void replay(int vendorId, int productId, std::vector<Step> steps)
    {
        // One replay at a time: assigning to a std::thread that is still joinable terminates the
        // process, so a second call blocks until the first sequence has played out.
        waitForReplay();
        m_replay = std::thread([this, vendorId, productId, steps = std::move(steps)] {
            for (const auto& step : steps) {
                std::this_thread::sleep_for(step.delay);
                // Taken after the sleep, so other calls get through between reports. It is held
                // during onReport, which makes closing a reader wait for a running callback; the
                // handler itself must not call back into this backend or destroy its reader, as
                // the mutex is not recursive.
                std::lock_guard lock(m_mutex);
                // Looked up anew for each step: a report that finds no open reader is dropped, and
                // a reader opened midway receives the remaining ones.
                auto it = m_readers.find({ vendorId, productId });
                if (it != m_readers.end() && it->second.onReport)
                    it->second.onReport(step.report);
            }
        });
    }
    void waitForReplay()
    {
        if (m_replay.joinable())
            m_replay.join();
    }
    // The device vanishes while being read: its reader ends.
    void vanishWhileReading(int vendorId, int productId)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_readers.find({ vendorId, productId });
        if (it == m_readers.end())
            return;
        // The entry is removed before onEnd runs, so a replay still in progress finds no reader
        // and nothing is reported after the end. onEnd runs on the calling thread with m_mutex
        // held, so it must not call back into the backend.
        auto handlers = std::move(it->second);
        m_readers.erase(it);
        if (handlers.onEnd)
            handlers.onEnd();
    }
    bool reading(int vendorId, int productId)
    {
        std::lock_guard lock(m_mutex);
        return m_readers.count({ vendorId, productId }) > 0;
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The bytes of every write, in order.
    std::vector<std::vector<uint8_t>> writes()
    {
        std::lock_guard lock(m_mutex);
        return m_writes;
    }

    std::vector<UsbHidDeviceDescription> enumerate() override
    {
        std::lock_guard lock(m_mutex);
        return m_devices;
    }
    std::string startMonitor(std::function<void()> onChange) override
    {
        std::lock_guard lock(m_mutex);
        m_onChange = std::move(onChange);
        m_calls.push_back("startMonitor");
        return {};
    }
    void stopMonitor() override
    {
        std::lock_guard lock(m_mutex);
        // An empty callback means no monitor is running, so repeated stops, including the one from
        // the destructor, add no further "stopMonitor" to the record.
        if (!m_onChange)
            return;
        m_onChange = nullptr;
        m_calls.push_back("stopMonitor");
    }
    std::unique_ptr<UsbHidReader> openReports(
        int vendorId, int productId, ReportHandlers handlers, UsbHidOpenError& error) override
    {
        std::lock_guard lock(m_mutex);
        bool connected = false;
        for (const auto& device : m_devices)
            connected = connected || (device.vendorId == vendorId && device.productId == productId);
        // Absence wins over denial: a device that is not in the list is reported as not connected
        // even while access is denied. Failed attempts are not recorded as "open".
        if (!connected || m_denied) {
            error.permissionDenied = connected && m_denied;
            error.message = connected ? "/dev/hidraw0: Permission denied" : "the device is not connected";
            return nullptr;
        }
        m_calls.push_back("open " + text(vendorId, productId));
        m_readers[{ vendorId, productId }] = std::move(handlers);
        // The reader holds only the ids; its lifetime is what keeps the handlers registered.
        return std::make_unique<Reader>(this, vendorId, productId);
    }
    bool write(int vendorId, int productId, int interfaceNumber, const std::vector<uint8_t>& data,
        UsbHidOpenError& error) override
    {
        std::lock_guard lock(m_mutex);
        std::string line = "write " + text(vendorId, productId) + ":" + std::to_string(interfaceNumber);
        for (uint8_t byte : data) {
            // Room for a space, two hex digits and the terminator: byte 0x02 becomes " 02".
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            line += hex;
        }
        // Recorded before the result is looked at, so refused writes also show up in calls() and
        // writes().
        m_calls.push_back(line);
        m_writes.push_back(data);
        if (!m_writeResult)
            error.message = "write refused";
        return m_writeResult;
    }

private:
    class Reader : public UsbHidReader {
    public:
        Reader(FakeUsbHidBackend* owner, int vendorId, int productId)
            : m_owner(owner)
            , m_device(vendorId, productId)
        {
        }
        ~Reader() override
        {
            std::lock_guard lock(m_owner->m_mutex);
            // After vanishWhileReading() the entry is already gone and this erases nothing, but
            // the close is still recorded.
            m_owner->m_readers.erase(m_device);
            m_owner->m_calls.push_back("close " + text(m_device.first, m_device.second));
        }

    private:
        FakeUsbHidBackend* m_owner;
        std::pair<int, int> m_device;
    };

    static std::string text(int vendorId, int productId)
    {
        char buffer[16];
        // Zero-padded to four digits: 0x0911 and 0x0c1c give "0911:0c1c".
        std::snprintf(buffer, sizeof buffer, "%04x:%04x", vendorId, productId);
        return buffer;
    }

    std::mutex m_mutex;
    std::vector<UsbHidDeviceDescription> m_devices;
    std::function<void()> m_onChange;
    std::map<std::pair<int, int>, ReportHandlers> m_readers;
    std::vector<std::string> m_calls;
    std::vector<std::vector<uint8_t>> m_writes;
    bool m_denied = false;
    bool m_writeResult = true;
    std::thread m_replay;
};

} // namespace talvo::native_tools
