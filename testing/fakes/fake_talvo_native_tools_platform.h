/*
 * Stands in for the native side of hotkeys and USB HID devices: calls are logged as text lines,
 * and events come from the test. A listen call stores its handlers in a shared Listen record and
 * returns a Subscription to the same record. The send and fail methods look the record up and call
 * its handlers while it is active; cancelling clears that flag, after which they do nothing.
 * Hotkeys have one current listen, HID listens are kept by name.
 */
#pragma once

#include "talvo_native_tools/channels/talvo_native_tools_platform.h"

#include <QCoro/QCoroTimer>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

namespace talvo {

// A native tools platform that records what it was asked ("clearHotkeyListeners", "listen [codes]",
// "cancel"; for HID "listDevices", "watch", "listenReports 2321:3100", "listen 2321:3101",
// "cancel reports 2321:3100", "sendData 2321:3100:4 02 00 …") and lets a test send events into the
// current listens; for tests of the hotkeys and the dictation microphone.
class FakeTalvoNativeToolsPlatform : public TalvoNativeToolsPlatform {
public:
    // One line per call in the order made, with cancellations among them, so a test can compare
    // the whole sequence.
    QStringList calls;

    QCoro::Task<void> clearHotkeyListeners() override
    {
        calls << QStringLiteral("clearHotkeyListeners");
        co_return;
    }

    // Makes this the current listen, so key codes 29 and 56 log "listen [29, 56]". An earlier
    // listen is not cancelled by this: it stays active in its own Subscription but gets no more
    // events from send().
    std::unique_ptr<EventSubscription> listenHotkeys(std::vector<int> keyCodes, EventHandlers handlers) override
    {
        QStringList codes;
        for (int code : keyCodes)
            codes << QString::number(code);
        calls << QStringLiteral("listen [%1]").arg(codes.join(QStringLiteral(", ")));
        auto listen = std::make_shared<Listen>();
        listen->handlers = std::move(handlers);
        m_current = listen;
        return std::make_unique<Subscription>(this, listen, QStringLiteral("cancel"));
    }

    // What "listDevices" answers (a list of device maps, or null), or the failure it raises.
    EncodableValue usbHidDevices;
    std::optional<ChannelError> listDevicesError;
    // While true, "listDevices" does not answer yet.
    bool holdListDevices = false;
    // What "sendData" answers.
    EncodableValue sendDataReply = EncodableValue(true);
    // The bytes of each sendData call, in the same order as their lines in calls.
    std::vector<std::vector<uint8_t>> sentData;

    // Logs the call first, so a test can see it while the answer is held. The hold is polled every
    // 5 ms, which needs a running event loop. The error and the device list are read after the
    // hold, so a test may still set them during it.
    QCoro::Task<EncodableValue> listUsbHidDevices() override
    {
        calls << QStringLiteral("listDevices");
        while (holdListDevices)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (listDevicesError)
            throw *listDevicesError;
        co_return usbHidDevices;
    }
    std::unique_ptr<EventSubscription> watchUsbHidDevices(EventHandlers handlers) override
    {
        return hidListen(QStringLiteral("watch"), QStringLiteral("watch"), std::move(handlers));
    }
    // The listen is named "events …" but logged as "listen …", so its cancellation reads "cancel
    // events 2321:3101".
    std::unique_ptr<EventSubscription> listenUsbHid(int vendorId, int productId, EventHandlers handlers) override
    {
        return hidListen(QStringLiteral("events ") + deviceText(vendorId, productId),
            QStringLiteral("listen ") + deviceText(vendorId, productId), std::move(handlers));
    }
    std::unique_ptr<EventSubscription> listenUsbHidReports(int vendorId, int productId, EventHandlers handlers) override
    {
        return hidListen(QStringLiteral("reports ") + deviceText(vendorId, productId),
            QStringLiteral("listenReports ") + deviceText(vendorId, productId), std::move(handlers));
    }
    QCoro::Task<EncodableValue> sendUsbHidData(
        int vendorId, int productId, int interfaceNumber, std::vector<uint8_t> data) override
    {
        QString line = QStringLiteral("sendData %1:%2").arg(deviceText(vendorId, productId)).arg(interfaceNumber);
        // Two hex digits per byte, zero-padded: 10 becomes " 0a". The line has to be built before
        // data is moved into sentData below.
        for (uint8_t byte : data)
            line += QStringLiteral(" %1").arg(byte, 2, 16, QLatin1Char('0'));
        calls << line;
        sentData.push_back(std::move(data));
        co_return sendDataReply;
    }

    // Both ids in decimal, as in "2321:3100". The names in m_hid are built with it, so a test can
    // use it to form the name for sendHid() or failHid().
    static QString deviceText(int vendorId, int productId)
    {
        return QString::number(vendorId) + QLatin1Char(':') + QString::number(productId);
    }
    // Listens by name: "watch", "reports 2321:3100", "events 2321:3101".
    bool hidListening(const QString& name) const
    {
        auto it = m_hid.find(name);
        return it != m_hid.end() && it->second->active;
    }
    // Does nothing without an active listen of that name. Checking first also keeps the index
    // operator from adding an empty entry to m_hid.
    void sendHid(const QString& name, const EncodableValue& event)
    {
        if (hidListening(name) && m_hid[name]->handlers.onEvent)
            m_hid[name]->handlers.onEvent(event);
    }
    void sendConnection(const EncodableValue& list) { sendHid(QStringLiteral("watch"), list); }
    // Wraps the bytes as a map with one "data" list of 32-bit integers and sends it to the
    // "reports" listen of this device, not to its "events" listen.
    void sendReport(int vendorId, int productId, const std::vector<int>& bytes)
    {
        EncodableList data;
        for (int byte : bytes)
            data.emplace_back(static_cast<int32_t>(byte));
        sendHid(QStringLiteral("reports ") + deviceText(vendorId, productId),
            EncodableMap { { EncodableValue("data"), EncodableValue(std::move(data)) } });
    }
    // Reports an error to the listen but leaves it active, so events can still follow.
    void failHid(const QString& name, const ChannelError& error)
    {
        if (hidListening(name) && m_hid[name]->handlers.onError)
            m_hid[name]->handlers.onError(error);
    }
    // One entry for the list in usbHidDevices or for sendConnection().
    static EncodableValue deviceMap(int vendorId, int productId)
    {
        return EncodableMap { { EncodableValue("vendorId"), EncodableValue(static_cast<int32_t>(vendorId)) },
            { EncodableValue("productId"), EncodableValue(static_cast<int32_t>(productId)) } };
    }

    bool listening() const { return m_current && m_current->active; }
    // Sends one event map to the current listen.
    void send(const EncodableValue& event)
    {
        if (listening() && m_current->handlers.onEvent)
            m_current->handlers.onEvent(event);
    }
    // Builds the status and keyCode map of a single key event and passes it to the overload above.
    void send(const char* status, int keyCode)
    {
        send(EncodableMap { { EncodableValue("status"), EncodableValue(status) },
            { EncodableValue("keyCode"), EncodableValue(static_cast<int32_t>(keyCode)) } });
    }
    void fail(const ChannelError& error)
    {
        if (listening() && m_current->handlers.onError)
            m_current->handlers.onError(error);
    }

private:
    // Shared by the platform, which sends through it, and the Subscription, which ends it. Either
    // may drop its pointer without leaving the other a dangling one.
    struct Listen {
        EventHandlers handlers;
        bool active = true;
    };
    // Stores the listen under name and logs call, which may differ from it. A second listen of the
    // same name takes over the entry; cancelling the older Subscription then ends only its own
    // record, not the newer one.
    std::unique_ptr<EventSubscription> hidListen(const QString& name, const QString& call, EventHandlers handlers)
    {
        calls << call;
        auto listen = std::make_shared<Listen>();
        listen->handlers = std::move(handlers);
        m_hid[name] = listen;
        return std::make_unique<Subscription>(this, listen, QStringLiteral("cancel ") + name);
    }

    class Subscription : public EventSubscription {
    public:
        Subscription(FakeTalvoNativeToolsPlatform* owner, std::shared_ptr<Listen> listen, QString label)
            : m_owner(owner)
            , m_listen(std::move(listen))
            , m_label(std::move(label))
        {
        }
        // Dropping the handle cancels the listen. Since cancel() writes to the owner's log, the
        // platform must outlive every Subscription that is still active.
        ~Subscription() override { cancel(); }
        void cancel() override
        {
            // An explicit cancel followed by destruction logs a single line.
            if (!m_listen->active)
                return;
            m_listen->active = false;
            m_owner->calls << m_label;
        }

    private:
        FakeTalvoNativeToolsPlatform* m_owner;
        std::shared_ptr<Listen> m_listen;
        QString m_label;
    };
    std::shared_ptr<Listen> m_current;
    std::map<QString, std::shared_ptr<Listen>> m_hid;
};

} // namespace talvo
