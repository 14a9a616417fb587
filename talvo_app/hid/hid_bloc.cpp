#include "hid_bloc.h"

#include "async.h"
#include "dictation_bloc.h"
#include "dictation_recording_controller.h"
#include "error_reporter.h"
#include "log.h"
#include "toast.h"

#include <QStringList>

#include <set>

namespace talvo {

namespace {
constexpr const char* kPermissionDeniedCode = "PERMISSION_DENIED";
}

HidBloc::HidBloc(DictationBloc& dictation, NavigationBloc& navigation)
    : HidBloc(Triggers {
        [&dictation] { return dictation.startRecording(); },
        [&dictation](bool isKeyUpEvent) { return dictation.stopRecording(isKeyUpEvent); },
        [&dictation] { return dictation.controller().dictationController().isRecording().value(); },
    })
{
    m_navigation = &navigation;
}

HidBloc::HidBloc(Triggers triggers, std::shared_ptr<UsbHidService> service)
    : m_triggers(std::move(triggers))
    , m_service(std::move(service))
{
}

HidBloc::~HidBloc()
{
    *m_alive = false;
    m_buttonsSubscription.cancel();
    if (m_watch)
        m_watch->cancel();
    for (auto& [key, subscription] : m_subscriptions)
        subscription->cancel();
}

QCoro::Task<void> HidBloc::start()
{
    auto alive = m_alive;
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
        connectedDevices.add(devices);
        for (const auto& device : devices)
            listenToDevice(device);
    } catch (...) {
        // The lists then come from watching alone.
    }
    if (!*alive)
        co_return;
    m_buttonsSubscription = pressedButtons.listen([this](const SpeechMikeButtons& buttons) { onButtons(buttons); });
}

void HidBloc::onDeviceList(const std::vector<UsbHidDeviceInfo>& devices)
{
    const auto previous = connectedDevices.value();
    connectedDevices.add(devices);

    QMap<QString, bool> keys;
    for (const auto& device : devices)
        keys.insert(device.key(), true);
    connectedDeviceKeys.add(keys);

    auto contains = [](const std::vector<UsbHidDeviceInfo>& list, const UsbHidDeviceInfo& device) {
        for (const auto& other : list) {
            if (other.vendorId == device.vendorId && other.productId == device.productId)
                return true;
        }
        return false;
    };
    // A composite device is listed once per interface; it comes and goes once.
    std::set<QString> seen;
    for (const auto& device : devices) {
        if (contains(previous, device) || !seen.insert(device.key()).second)
            continue;
        connectionStatus.add(HidDeviceConnectionStatus { device, true });
        listenToDevice(device);
    }
    seen.clear();
    for (const auto& device : previous) {
        if (contains(devices, device) || !seen.insert(device.key()).second)
            continue;
        connectionStatus.add(HidDeviceConnectionStatus { device, false });
        const QString key = device.key();
        if (auto it = m_subscriptions.find(key); it != m_subscriptions.end()) {
            it->second->cancel();
            m_subscriptions.erase(it);
        }
        m_decoders.erase(key);
    }
}

void HidBloc::listenToDevice(const UsbHidDeviceInfo& device)
{
    const QString key = device.key();
    if (m_subscriptions.count(key))
        return;
    std::unique_ptr<EventSubscription> subscription;
    if (auto supported = SupportedHidDevices::getDevice(device.vendorId, device.productId)) {
        m_decoders[key] = HidDeviceDecoderFactory::create(*supported);
        subscription = m_service->listenReports(device.vendorId, device.productId,
            {
                [this, device](const UsbHidReportEvent& report) { onReport(device, report); },
                [this](const Error& error) { onDeviceError(error); },
                // The device went away while being read; the next connection list drops it.
                {},
            });
    } else {
        subscription = m_service->listen(device.vendorId, device.productId,
            {
                [this](const UsbHidKeyEvent& event) { lastKeyEvent.add(event); },
                [this](const Error& error) { onDeviceError(error); },
                {},
            });
    }
    m_subscriptions[key] = std::move(subscription);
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
    auto it = m_decoders.find(device.key());
    if (it == m_decoders.end() || !it->second->isValidReport(report.data))
        return;
    pressedButtons.add(it->second->decodeButtons(report.data));
}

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
    startDetached(sending(mode), QStringLiteral("LED command"));
}

void HidBloc::onDeviceError(const Error& error)
{
    const auto* channel = dynamic_cast<const ChannelError*>(&error);
    if (channel && channel->code() == QLatin1String(kPermissionDeniedCode)) {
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
    for (const auto& [key, subscription] : m_subscriptions)
        keys.push_back(key);
    return keys;
}

} // namespace talvo
