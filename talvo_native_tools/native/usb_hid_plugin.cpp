/*
 * Serves HID requests that arrive on one method channel and three event channels, passing device
 * work to a shared UsbHidBackend. The constructor ties each channel to a private method: a listen
 * stores the caller's sink, a cancel drops it, and backend callbacks write to whichever sink is
 * current. Connection, report and element sinks each have their own mutex, since reports and
 * hot-plug notices arrive on backend threads. Listening for reports also sets m_readDevice, from
 * which device lists take their open flag.
 */
#include "talvo_native_tools/native/usb_hid_plugin.h"

#include <cstdio>

namespace talvo::native_tools {

namespace {

// The result points into the caller's arguments and must not outlive them. Null means either that
// the arguments are no map or that the key is missing.
const EncodableValue* member(const EncodableValue& arguments, const char* name)
{
    const auto* map = arguments.getIf<EncodableMap>();
    if (!map)
        return nullptr;
    auto it = map->find(EncodableValue(name));
    return it == map->end() ? nullptr : &it->second;
}

// Out-of-range numbers look the same as missing ones: 0 and 65535 pass, while -1 and 65536 give
// nullopt.
std::optional<int> intMember(const EncodableValue& arguments, const char* name)
{
    const auto* value = member(arguments, name);
    const auto number = value ? value->integer() : std::nullopt;
    if (!number || *number < 0 || *number > 0xFFFF)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::unique_ptr<StreamHandlerError> badDeviceArguments()
{
    return std::make_unique<StreamHandlerError>(
        StreamHandlerError { "BAD_ARGS", "Expected {\"vendorId\": integer, \"productId\": integer}", {} });
}

std::string deviceText(int vendorId, int productId)
{
    // With IDs that passed intMember the longest text is "ffff:ffff", nine characters and a
    // terminator. Shorter IDs are padded, so 0x1 and 0x2a give "0001:002a".
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
    return text;
}

} // namespace

void UsbHidPlugin::registerWithRegistrar(PluginRegistrar* registrar, std::shared_ptr<UsbHidBackend> backend)
{
    registrar->addPlugin(std::make_unique<UsbHidPlugin>(registrar->messenger(), std::move(backend)));
}

UsbHidPlugin::UsbHidPlugin(BinaryMessenger* messenger, std::shared_ptr<UsbHidBackend> backend)
    : m_backend(std::move(backend))
{
    // The handlers set here capture this as a plain pointer, so the plugin must outlive every call
    // made through them.
    MethodChannel(messenger, kUsbHidMethodChannel).setMethodCallHandler([this](const MethodCall& call, auto result) {
        handleMethod(call, std::move(result));
    });
    EventChannel(messenger, kUsbHidConnectionChannel)
        .setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [this](const EncodableValue&, std::unique_ptr<EventSink> events) {
                return listenConnection(std::move(events));
            },
            [this](const EncodableValue&) {
                cancelConnection();
                return std::unique_ptr<StreamHandlerError>();
            }));
    EventChannel(messenger, kUsbHidReportChannel)
        .setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [this](const EncodableValue& arguments, std::unique_ptr<EventSink> events) {
                return listenReports(arguments, std::move(events));
            },
            [this](const EncodableValue&) {
                cancelReports();
                return std::unique_ptr<StreamHandlerError>();
            }));
    EventChannel(messenger, kUsbHidEventChannel)
        .setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [this](const EncodableValue& arguments, std::unique_ptr<EventSink> events) {
                return listenElements(arguments, std::move(events));
            },
            [this](const EncodableValue&) {
                cancelElements();
                return std::unique_ptr<StreamHandlerError>();
            }));
}

// The monitor callback and the report handlers use this, so the monitor is stopped and the reader
// destroyed before the members go away.
UsbHidPlugin::~UsbHidPlugin()
{
    cancelConnection();
    cancelReports();
    cancelElements();
}

EncodableMap UsbHidPlugin::deviceMap(const UsbHidDeviceDescription& device, bool isOpen)
{
    return EncodableMap {
        { EncodableValue(hid_keys::kVendorId), EncodableValue(static_cast<int32_t>(device.vendorId)) },
        { EncodableValue(hid_keys::kProductId), EncodableValue(static_cast<int32_t>(device.productId)) },
        { EncodableValue(hid_keys::kVersionNumber), EncodableValue(static_cast<int32_t>(device.versionNumber)) },
        { EncodableValue(hid_keys::kPrimaryUsagePage), EncodableValue(static_cast<int32_t>(device.usagePage)) },
        { EncodableValue(hid_keys::kPrimaryUsage), EncodableValue(static_cast<int32_t>(device.usage)) },
        { EncodableValue(hid_keys::kInterfaceNumber), EncodableValue(static_cast<int32_t>(device.interfaceNumber)) },
        { EncodableValue(hid_keys::kManufacturer), EncodableValue(device.manufacturer) },
        { EncodableValue(hid_keys::kProduct), EncodableValue(device.product) },
        { EncodableValue(hid_keys::kSerialNumber), EncodableValue(device.serialNumber) },
        { EncodableValue(hid_keys::kTransport), EncodableValue(device.transport) },
        { EncodableValue(hid_keys::kDevicePath), EncodableValue(device.path) },
        { EncodableValue(hid_keys::kIsOpen), EncodableValue(isOpen) },
    };
}

std::string UsbHidPlugin::permissionHint(int vendorId, int productId)
{
    return "No permission to open the HID device " + deviceText(vendorId, productId)
        + ". Install the udev rule 70-talvo-dictation-microphone.rules as " + kUdevRulePath
        + ", then run \"sudo udevadm control --reload && sudo udevadm trigger\" and reconnect the microphone.";
}

EncodableList UsbHidPlugin::deviceList()
{
    // The open device is copied under the lock, which is released again before enumerating, so a
    // slow enumeration does not hold up incoming reports.
    std::optional<std::pair<int, int>> open;
    {
        std::lock_guard lock(m_reportMutex);
        open = m_readDevice;
    }
    EncodableList list;
    // Only vendor and product are compared. If the open device shows up as two interfaces, both
    // entries are marked open.
    for (const auto& device : m_backend->enumerate())
        list.emplace_back(
            deviceMap(device, open && open->first == device.vendorId && open->second == device.productId));
    return list;
}

void UsbHidPlugin::handleMethod(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    if (call.method == kListDevicesMethod) {
        result->success(deviceList());
    } else if (call.method == kSendDataMethod) {
        const auto vendorId = intMember(call.arguments, hid_keys::kVendorId);
        const auto productId = intMember(call.arguments, hid_keys::kProductId);
        const auto interfaceNumber = intMember(call.arguments, hid_keys::kInterfaceNumber);
        const auto* data = member(call.arguments, hid_keys::kData);
        const auto* bytes = data ? data->getIf<std::vector<uint8_t>>() : nullptr;
        // An empty byte vector is refused like a missing one, so the backend is never asked to
        // write nothing.
        if (!vendorId || !productId || !interfaceNumber || !bytes || bytes->empty()) {
            result->error("BAD_ARGS",
                "Expected {\"vendorId\", \"productId\", \"interfaceNumber\": integers, \"data\": non-empty bytes}");
            return;
        }
        UsbHidOpenError error;
        const bool sent = m_backend->write(*vendorId, *productId, *interfaceNumber, *bytes, error);
        // The insert comes last in the condition, so a device is recorded only on a permission
        // failure, and second is true only the first time. The "write " prefix keeps these entries
        // apart from the "read " ones of listenReports.
        if (!sent && error.permissionDenied
            && m_permissionLogged.insert("write " + deviceText(*vendorId, *productId)).second) {
            std::printf("Cannot send to the dictation microphone: %s\n", permissionHint(*vendorId, *productId).c_str());
            std::fflush(stdout);
        }
        // A failed write is still a successful reply, carrying false. Error replies are kept for
        // bad arguments.
        result->success(EncodableValue(sent));
    } else {
        result->notImplemented();
    }
}

std::unique_ptr<StreamHandlerError> UsbHidPlugin::listenConnection(std::unique_ptr<EventSink> events)
{
    {
        std::lock_guard lock(m_connectionMutex);
        m_connectionSink = std::move(events);
        // Forgetting the last list makes sure a new listener gets a first list, even if it equals
        // the one sent to the listener before.
        m_lastSentList.reset();
    }
    // A repeated listen must not start a second monitor. After a failed start the flag stays
    // false, so the next listen tries again.
    if (!m_monitoring) {
        const std::string unavailable = m_backend->startMonitor([this] { sendDeviceListIfChanged(); });
        m_monitoring = unavailable.empty();
        if (!m_monitoring) {
            // The first list still goes out; only later changes go unnoticed.
            std::printf("USB HID hot-plug not available: %s\n", unavailable.c_str());
            std::fflush(stdout);
        }
    }
    // Sent after the monitor has started, so that a device plugged in meanwhile is in this list or
    // brings a notice of its own. If both happen, the comparison drops the duplicate.
    sendDeviceListIfChanged();
    return nullptr;
}

void UsbHidPlugin::cancelConnection()
{
    // The monitor's thread may be waiting for the lock below: stop it first, outside the lock.
    if (m_monitoring) {
        m_backend->stopMonitor();
        m_monitoring = false;
    }
    std::lock_guard lock(m_connectionMutex);
    m_connectionSink.reset();
}

// Runs on the platform thread and on the monitor's thread. The list is built before
// m_connectionMutex is taken, so that lock is never held together with m_reportMutex, which
// deviceList uses.
void UsbHidPlugin::sendDeviceListIfChanged()
{
    auto list = deviceList();
    std::lock_guard lock(m_connectionMutex);
    // The maps include the open flag, so a change in that flag alone also makes the list count as
    // new.
    if (!m_connectionSink || (m_lastSentList && *m_lastSentList == list))
        return;
    m_lastSentList = list;
    m_connectionSink->success(EncodableValue(std::move(list)));
}

std::unique_ptr<StreamHandlerError> UsbHidPlugin::listenReports(
    const EncodableValue& arguments, std::unique_ptr<EventSink> events)
{
    const auto vendorId = intMember(arguments, hid_keys::kVendorId);
    const auto productId = intMember(arguments, hid_keys::kProductId);
    // Checked before cancelReports, so a malformed listen leaves a running stream untouched.
    if (!vendorId || !productId)
        return badDeviceArguments();
    cancelReports();

    uint64_t generation;
    {
        std::lock_guard lock(m_reportMutex);
        // The handlers below carry this number and do nothing once it is outdated. The first
        // listen gets 2, as cancelReports has just counted 1; a second listen gets 4, and a late
        // report still carrying 2 is dropped instead of reaching the new sink.
        generation = ++m_reportGeneration;
        // The sink is in place before the reader opens, because a report may arrive before
        // openReports returns.
        m_reportSink = std::move(events);
        m_readDevice = std::make_pair(*vendorId, *productId);
    }
    UsbHidBackend::ReportHandlers handlers;
    handlers.onReport = [this, generation](const std::vector<uint8_t>& report) {
        // The list is built before locking, to hold the mutex only for the check and the send.
        // Each byte becomes an integer from 0 to 255.
        EncodableList data;
        data.reserve(report.size());
        for (uint8_t byte : report)
            data.emplace_back(static_cast<int32_t>(byte));
        std::lock_guard lock(m_reportMutex);
        if (m_reportSink && m_reportGeneration == generation)
            m_reportSink->success(
                EncodableMap { { EncodableValue(hid_keys::kData), EncodableValue(std::move(data)) } });
    };
    handlers.onEnd = [this, generation] {
        std::lock_guard lock(m_reportMutex);
        if (!m_reportSink || m_reportGeneration != generation)
            return;
        m_reportSink->endOfStream();
        m_reportSink.reset();
        // Clearing the device takes the open flag off later lists. m_reader is left alone, since
        // this runs on a backend thread; the next cancelReports destroys it.
        m_readDevice.reset();
    };
    UsbHidOpenError error;
    auto reader = m_backend->openReports(*vendorId, *productId, std::move(handlers), error);
    if (!reader) {
        {
            std::lock_guard lock(m_reportMutex);
            // Takes back what was set before the attempt, so that a device that failed to open is
            // not listed as open.
            m_reportSink.reset();
            m_readDevice.reset();
        }
        if (error.permissionDenied) {
            const std::string hint = permissionHint(*vendorId, *productId);
            // One line per device and run, however often it is plugged in.
            if (m_permissionLogged.insert("read " + deviceText(*vendorId, *productId)).second) {
                std::printf("Cannot read the dictation microphone: %s (%s)\n", hint.c_str(), error.message.c_str());
                std::fflush(stdout);
            }
            // The caller gets this error on every refused attempt, even when the log line was left
            // out.
            return std::make_unique<StreamHandlerError>(StreamHandlerError { kUsbHidPermissionDenied, hint, {} });
        }
        return std::make_unique<StreamHandlerError>(StreamHandlerError { kUsbHidOpenFailed, error.message, {} });
    }
    m_reader = std::move(reader);
    return nullptr;
}

void UsbHidPlugin::cancelReports()
{
    {
        std::lock_guard lock(m_reportMutex);
        // Outdates the handlers of the current reader, so a callback already waiting for the lock
        // finds neither its sink nor its number when it gets in.
        ++m_reportGeneration;
        m_reportSink.reset();
        m_readDevice.reset();
    }
    // Outside the lock: the reader's threads may be waiting for it while we wait for them.
    m_reader.reset();
}

std::unique_ptr<StreamHandlerError> UsbHidPlugin::listenElements(
    const EncodableValue& arguments, std::unique_ptr<EventSink> events)
{
    // The IDs are only checked, not used, so that bad arguments get the same answer here as on the
    // report stream.
    if (!intMember(arguments, hid_keys::kVendorId) || !intMember(arguments, hid_keys::kProductId))
        return badDeviceArguments();
    // Element events would mean reading every keyboard's and mouse's input; nothing here needs them.
    std::lock_guard lock(m_elementMutex);
    m_elementSink = std::move(events);
    return nullptr;
}

void UsbHidPlugin::cancelElements()
{
    std::lock_guard lock(m_elementMutex);
    m_elementSink.reset();
}

} // namespace talvo::native_tools
