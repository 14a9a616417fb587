#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/hotkeys/hotkey_service.h"
#include "talvo_app/hid/speech_mike_decoder.h"
#include "talvo_app/hid/usb_hid_service.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

class DictationBloc;
class NavigationBloc;

// Watches the HID devices, reads the record button of supported dictation microphones, drives the
// dictation with it and lets the microphone's LED blink while it is held. Destroying it ends every
// device subscription.
class HidBloc : public ProvidedBloc<HidBloc> {
public:
    // What the record button calls (the dictation component in the application).
    struct Triggers {
        std::function<QCoro::Task<void>()> startRecording;
        std::function<QCoro::Task<void>(bool isKeyUpEvent)> stopRecording;
        std::function<bool()> isRecording;
    };

    HidBloc(DictationBloc& dictation, NavigationBloc& navigation);
    explicit HidBloc(Triggers triggers, std::shared_ptr<UsbHidService> service = TalvoNativeTools::usbHid());
    ~HidBloc() override;

    // Watches the devices, loads the connected ones, then follows the buttons. Not awaited by its creator.
    QCoro::Task<void> start();

    DataSubject<std::vector<UsbHidDeviceInfo>> connectedDevices;
    // Device key → true for every device of the last connection list.
    DataSubject<QMap<QString, bool>> connectedDeviceKeys;
    // The last connection change.
    DataSubject<std::optional<HidDeviceConnectionStatus>> connectionStatus;
    DataSubject<SpeechMikeButtons> pressedButtons;
    DataSubject<std::optional<UsbHidKeyEvent>> lastKeyEvent;

    NavigationBloc* navigation() const { return m_navigation; }
    // Keys of the devices listened to, and of those read with a decoder.
    std::vector<QString> subscribedKeys() const;
    bool hasDecoder(const QString& key) const { return m_decoders.count(key) > 0; }

    // One toast per run when the microphone's device node may not be opened.
    static void reportPermissionDenied(const QString& hint);

    // A device whose reader ended is opened again after these pauses, doubling up to the last; then
    // only a new connection list opens it.
    static constexpr std::chrono::milliseconds kFirstReopenDelay { 250 };
    static constexpr std::chrono::milliseconds kLongestReopenDelay { 8000 };
    static constexpr int kReopenAttempts = 8;

private:
    // The listen on one device (key): the subscription while it reads, the nodes it was opened
    // through, and the reopening after its reader ended.
    struct DeviceListen {
        UsbHidDeviceInfo device;
        QStringList paths;
        std::unique_ptr<EventSubscription> subscription;
        bool ended = false;
        int generation = 0;
        int attempts = 0;
        std::unique_ptr<QTimer> reopen;
    };

    void onDeviceList(const std::vector<UsbHidDeviceInfo>& devices);
    void listenToDevice(const UsbHidDeviceInfo& device, QStringList paths);
    void open(DeviceListen& listen);
    void drop(const QString& key);
    void onEnded(const QString& key, int generation, const QString& why);
    void onReport(const UsbHidDeviceInfo& device, const UsbHidReportEvent& report);
    void onButtons(const SpeechMikeButtons& buttons);
    void onDeviceError(const QString& key, int generation, const Error& error);
    void sendLed(LedMode mode);

    Triggers m_triggers;
    std::shared_ptr<UsbHidService> m_service;
    NavigationBloc* m_navigation = nullptr;
    std::map<QString, std::unique_ptr<HidDeviceDecoder>> m_decoders;
    std::map<QString, DeviceListen> m_listens;
    SpeechMikeButtons m_previousButtons;
    std::unique_ptr<EventSubscription> m_watch;
    Subscription m_buttonsSubscription;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
