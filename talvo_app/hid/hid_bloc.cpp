/*
 * Follows the connected HID devices, keeps one listen per vendor and product id, and turns the
 * record button into dictation start and stop. start() subscribes to device lists and then loads
 * the current one; both paths lead through listenToDevice to open. Reports of devices with a
 * decoder go through onReport into pressedButtons, whose listener onButtons compares each state
 * with the one before; other devices feed lastKeyEvent. When a reader ends, onEnded schedules a
 * reopening, and each new device list brings m_listens in line with what is connected.
 */
#include "talvo_app/hid/hid_bloc.h"

#include "pemra_utils/async.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/dictation/dictation_recording_controller.h"
#include "pemra_utils/error_reporter.h"
#include "pemra_utils/log.h"
#include "pemra_components/toast.h"
#include "talvo_native_tools/channels/usb_hid_channels.h"

#include <QStringList>

#include <set>

namespace talvo {

namespace {
using native_tools::kUsbHidPermissionDenied;
// The native side could not open the device (yet): its node is not there or not ready.
using native_tools::kUsbHidOpenFailed;

// The nodes of the interfaces of the device under `key`, sorted, each once.
QStringList pathsOf(const std::vector<UsbHidDeviceInfo>& devices, const QString& key)
{
    QStringList paths;
    for (const auto& device : devices)
        if (device.key() == key)
            paths << device.devicePath;
    // Sorted so that two lists naming the same nodes in a different order compare equal;
    // onDeviceList takes a difference for a reconnect. Nodes B, A, A become A, B.
    paths.sort();
    paths.removeDuplicates();
    return paths;
}
} // namespace

// The triggers hold dictation by reference, so it must outlive every call made through them.
HidBloc::HidBloc(DictationBloc& dictation, NavigationBloc& navigation)
    : HidBloc(Triggers {
        [&dictation] { return dictation.startRecording(); },
        [&dictation](bool isKeyUpEvent) { return dictation.stopRecording(isKeyUpEvent); },
        [&dictation] { return dictation.controller().dictationController().isRecording().value(); },
    })
{
    // A delegating constructor cannot initialize members as well, so this is set in the body.
    m_navigation = &navigation;
}

HidBloc::HidBloc(Triggers triggers, std::shared_ptr<UsbHidService> service)
    : m_triggers(std::move(triggers))
    , m_service(std::move(service))
{
}

// The flag is shared with start(), which may still be suspended and tests it before touching
// members again.
HidBloc::~HidBloc()
{
    *m_alive = false;
    m_buttonsSubscription.cancel();
    if (m_watch)
        m_watch->cancel();
    for (auto& [key, listen] : m_listens) {
        if (listen.subscription)
            listen.subscription->cancel();
    }
}

QCoro::Task<void> HidBloc::start()
{
    // The coroutine keeps its own copy, since the bloc and its m_alive member can be gone when the
    // co_await resumes.
    auto alive = m_alive;
    // Watching begins before the listing is requested, so a change that happens meanwhile still
    // reaches onDeviceList.
    m_watch = m_service->watchDevices({
        [this](const std::vector<UsbHidDeviceInfo>& devices) { onDeviceList(devices); },
        // A malformed list is dropped; later lists still arrive.
        [](const Error& error) { ErrorReporter::report(error.text(), QStringLiteral("USB HID devices")); },
        {},
    });

    try {
        auto listing = m_service->listDevices();
        auto devices = co_await std::move(listing);
        if (!*alive)
            co_return;
        // These devices become the previous list of the next onDeviceList, so those still present
        // then are not announced as newly connected.
        connectedDevices.add(devices);
        for (const auto& device : devices)
            listenToDevice(device, pathsOf(devices, device.key()));
    } catch (...) {
        // The lists then come from watching alone.
    }
    if (!*alive)
        co_return;
    m_buttonsSubscription = pressedButtons.listen([this](const SpeechMikeButtons& buttons) { onButtons(buttons); });
}

void HidBloc::onDeviceList(const std::vector<UsbHidDeviceInfo>& devices)
{
    // Copied before add replaces it, because the passes below compare both lists.
    const auto previous = connectedDevices.value();
    connectedDevices.add(devices);

    QMap<QString, bool> keys;
    for (const auto& device : devices)
        keys.insert(device.key(), true);
    connectedDeviceKeys.add(keys);

    // Compares ids and not nodes, so a device that merely moved to another node counts as one that
    // stayed.
    auto contains = [](const std::vector<UsbHidDeviceInfo>& list, const UsbHidDeviceInfo& device) {
        for (const auto& other : list) {
            if (other.vendorId == device.vendorId && other.productId == device.productId)
                return true;
        }
        return false;
    };
    // A composite device is listed once per interface; it comes and goes once.
    std::set<QString> seen;
    // The first entry of a device acts and seen skips the others: three entries with one key give
    // one status and one listen, while pathsOf still collects the nodes of all three.
    for (const auto& device : devices) {
        if (contains(previous, device) || !seen.insert(device.key()).second)
            continue;
        connectionStatus.add(HidDeviceConnectionStatus { device, true });
        listenToDevice(device, pathsOf(devices, device.key()));
    }
    seen.clear();
    for (const auto& device : previous) {
        if (contains(devices, device) || !seen.insert(device.key()).second)
            continue;
        connectionStatus.add(HidDeviceConnectionStatus { device, false });
        drop(device.key());
    }

    // Devices that stayed: one at another node was reconnected (a USB reset, a resume) and is opened
    // anew; one whose reader ended is opened again now, even when the list is the same as before.
    seen.clear();
    for (const auto& device : devices) {
        const QString key = device.key();
        if (!contains(previous, device) || !seen.insert(key).second)
            continue;
        const QStringList paths = pathsOf(devices, key);
        auto it = m_listens.find(key);
        if (it == m_listens.end()) {
            listenToDevice(device, paths);
            continue;
        }
        if (it->second.paths != paths) {
            logLine(QStringLiteral("HID device %1 reconnected at %2").arg(key, paths.join(QStringLiteral(", "))));
            // Listeners see a reconnect as a disconnect followed by a connect.
            connectionStatus.add(HidDeviceConnectionStatus { device, false });
            connectionStatus.add(HidDeviceConnectionStatus { device, true });
            // The drop has to come first, as listenToDevice returns at once for a key it still
            // finds in m_listens.
            drop(key);
            listenToDevice(device, paths);
        } else if (it->second.ended) {
            // A new list grants the full run of attempts again; open also stops a reopening that
            // is still pending.
            it->second.attempts = 0;
            open(it->second);
        }
    }
}

// Forgets the device with its decoder. Erasing the entry destroys its timer too, so a pending
// reopening no longer fires.
void HidBloc::drop(const QString& key)
{
    if (auto it = m_listens.find(key); it != m_listens.end()) {
        if (it->second.subscription)
            it->second.subscription->cancel();
        m_listens.erase(it);
    }
    m_decoders.erase(key);
}

// Does nothing for a key that already has a listen, so callers may pass a device once per
// interface or repeat it.
void HidBloc::listenToDevice(const UsbHidDeviceInfo& device, QStringList paths)
{
    const QString key = device.key();
    if (m_listens.count(key))
        return;
    auto& listen = m_listens[key];
    listen.device = device;
    listen.paths = std::move(paths);
    // The decoder must be in place before open runs, which chooses between raw reports and key
    // events by its presence.
    if (auto supported = SupportedHidDevices::getDevice(device.vendorId, device.productId))
        m_decoders[key] = HidDeviceDecoderFactory::create(*supported);
    open(listen);
}

void HidBloc::open(DeviceListen& listen)
{
    if (listen.reopen)
        listen.reopen->stop();
    // The ended listen goes first: its cancel must not end the new one on the shared channel.
    if (listen.subscription)
        listen.subscription->cancel();
    listen.subscription.reset();
    listen.ended = false;
    // The callbacks carry the number they were opened with, so a late end of an earlier listen on
    // this entry does not match and onEnded ignores it.
    const int generation = ++listen.generation;
    const UsbHidDeviceInfo device = listen.device;
    const QString key = device.key();
    auto onError = [this, key, generation](const Error& error) { onDeviceError(key, generation, error); };
    auto onDone = [this, key, generation] { onEnded(key, generation, QStringLiteral("its reader ended")); };
    if (m_decoders.count(key)) {
        listen.subscription = m_service->listenReports(device.vendorId, device.productId,
            {
                [this, device, key, generation](const UsbHidReportEvent& report) {
                    // Reading again: a later end starts the pauses from the shortest.
                    if (auto it = m_listens.find(key); it != m_listens.end() && it->second.generation == generation)
                        it->second.attempts = 0;
                    onReport(device, report);
                },
                onError,
                onDone,
            });
    } else {
        listen.subscription = m_service->listen(device.vendorId, device.productId,
            {
                [this](const UsbHidKeyEvent& event) { lastKeyEvent.add(event); },
                onError,
                onDone,
            });
    }
}

// An open failure and the end of the reader both lead here. The ended flag lets only the first of
// them count, so one failed listen uses up one attempt.
void HidBloc::onEnded(const QString& key, int generation, const QString& why)
{
    auto it = m_listens.find(key);
    if (it == m_listens.end() || it->second.generation != generation || it->second.ended)
        return;
    auto& listen = it->second;
    listen.ended = true;
    if (listen.attempts >= kReopenAttempts) {
        logLine(QStringLiteral("HID device %1 is not read any more (%2); it is opened again when it reconnects")
                    .arg(key, why));
        return;
    }
    // Attempts 0 to 5 wait 250, 500, 1000, 2000, 4000 and 8000 ms; 6 and 7 would give 16000 and
    // 32000 and are held at 8000. The ninth end without a reset of attempts gives up above.
    const auto delay = std::min(kFirstReopenDelay * (1 << listen.attempts), kLongestReopenDelay);
    ++listen.attempts;
    logLine(QStringLiteral("HID device %1: %2; opening it again in %3 ms").arg(key, why).arg(delay.count()));
    if (!listen.reopen) {
        listen.reopen = std::make_unique<QTimer>();
        listen.reopen->setSingleShot(true);
        // Looks the entry up by key and opens it only if it is still ended. With the timer as
        // context object, the connection goes away together with the timer.
        QObject::connect(listen.reopen.get(), &QTimer::timeout, listen.reopen.get(), [this, key] {
            if (auto it = m_listens.find(key); it != m_listens.end() && it->second.ended)
                open(it->second);
        });
    }
    listen.reopen->start(delay);
}

void HidBloc::onReport(const UsbHidDeviceInfo& device, const UsbHidReportEvent& report)
{
    QStringList bytes;
    for (int byte : report.data)
        bytes << QString::number(byte);
    logLine(QStringLiteral("Received HID report from %1:%2 - Data: [%3]")
                .arg(device.vendorId)
                .arg(device.productId)
                .arg(bytes.join(QStringLiteral(", "))));
    // Without a decoder, or with a report of another shape, the last button state stays as it was.
    auto it = m_decoders.find(device.key());
    if (it == m_decoders.end() || !it->second->isValidReport(report.data))
        return;
    pressedButtons.add(it->second->decodeButtons(report.data));
}

// Presses and releases are the differences to the previous state. From {record} to {record, play}
// only play is new, so nothing happens; going on to {play} releases record, turns the LED off and
// stops a running dictation.
void HidBloc::onButtons(const SpeechMikeButtons& buttons)
{
    SpeechMikeButtons pressed;
    SpeechMikeButtons released;
    for (auto button : buttons) {
        if (!m_previousButtons.count(button))
            pressed.insert(button);
    }
    for (auto button : m_previousButtons) {
        if (!buttons.count(button))
            released.insert(button);
    }
    m_previousButtons = buttons;

    if (pressed.count(SpeechMikeButton::record)) {
        sendLed(LedMode::blinkFast);
        // The dictation's own state decides, so a press while it is already recording does not
        // start it a second time.
        if (!m_triggers.isRecording())
            startDetached(m_triggers.startRecording(), QStringLiteral("dictation microphone start"));
    }
    if (released.count(SpeechMikeButton::record)) {
        sendLed(LedMode::off);
        if (m_triggers.isRecording())
            startDetached(m_triggers.stopRecording(true), QStringLiteral("dictation microphone stop"));
    }
}

void HidBloc::sendLed(LedMode mode)
{
    // A failed LED command changes nothing; it only leaves a log line.
    auto sending = [](LedMode mode) -> QCoro::Task<void> {
        try {
            auto command = SpeechMikeDecoder::sendLedCommand(mode);
            if (!co_await std::move(command))
                logLine(QStringLiteral("LED command not sent"));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("LED command failed: ") + errorText(e));
        }
    };
    // As an argument, mode is copied into the coroutine frame; a capture would sit in the lambda
    // object, which is gone once this method returns.
    startDetached(sending(mode), QStringLiteral("LED command"));
}

// Open failures count as an end and are retried, a denied permission leads to a hint for the user,
// and other errors are reported while the listen stays as it is.
void HidBloc::onDeviceError(const QString& key, int generation, const Error& error)
{
    const auto* channel = dynamic_cast<const ChannelError*>(&error);
    if (channel && channel->code() == QLatin1String(kUsbHidOpenFailed)) {
        onEnded(key, generation, channel->text());
        return;
    }
    if (channel && channel->code() == QLatin1String(kUsbHidPermissionDenied)) {
        // The text may begin with the code itself: "code: hint" is cut down to "hint", the 2
        // covering the colon and the space.
        QString hint = channel->text();
        if (hint.startsWith(channel->code() + QStringLiteral(": ")))
            hint = hint.mid(channel->code().size() + 2);
        reportPermissionDenied(hint);
        return;
    }
    ErrorReporter::report(error.text(), QStringLiteral("USB HID device"));
}

void HidBloc::reportPermissionDenied(const QString& hint)
{
    static bool toastShown = false;
    if (toastShown)
        return;
    toastShown = true;
    ToastBuilder::showAutoCloseToast(
        QStringLiteral("Dictation microphone not accessible"), hint, ToastType::warning, std::chrono::seconds(12));
}

std::vector<QString> HidBloc::subscribedKeys() const
{
    std::vector<QString> keys;
    for (const auto& [key, listen] : m_listens)
        keys.push_back(key);
    return keys;
}

} // namespace talvo
