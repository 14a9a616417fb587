/*
 * Logs platform calls as text and feeds hand-made events to the latest listen. listenHotkeys
 * creates a Listen record shared by the platform and the returned subscription; cancelling the
 * subscription switches the record off, after which send and fail do nothing. A second listen
 * replaces the first as the target, though the first can still be cancelled and logged.
 */
#pragma once

#include "talvo_native_tools_platform.h"

#include <QStringList>

namespace talvo {

// A native tools platform that records what it was asked ("clearHotkeyListeners", "listen [codes]",
// "cancel") and lets a test send events into the current listen; for tests of the hotkeys.
class RecordingTalvoNativeToolsPlatform : public TalvoNativeToolsPlatform {
public:
    QStringList calls;

    QCoro::Task<void> clearHotkeyListeners() override
    {
        // A QCoro task starts running at once, so the entry is logged during the call even if the
        // task is not awaited.
        calls << QStringLiteral("clearHotkeyListeners");
        co_return;
    }

    std::unique_ptr<EventSubscription> listenHotkeys(std::vector<int> keyCodes, EventHandlers handlers) override
    {
        QStringList codes;
        for (int code : keyCodes)
            codes << QString::number(code);
        calls << QStringLiteral("listen [%1]").arg(codes.join(QStringLiteral(", ")));
        auto listen = std::make_shared<Listen>();
        listen->handlers = std::move(handlers);
        m_current = listen;
        return std::make_unique<Subscription>(this, listen);
    }

    bool listening() const { return m_current && m_current->active; }
    // Sends one event map to the current listen.
    void send(const EncodableValue& event)
    {
        if (listening() && m_current->handlers.onEvent)
            m_current->handlers.onEvent(event);
    }
    void send(const char* status, int keyCode)
    {
        // The map has no synthetic member, so it reads as a typed key. A test of synthetic keys
        // passes its own map to the other overload.
        send(EncodableMap { { EncodableValue("status"), EncodableValue(status) },
            { EncodableValue("keyCode"), EncodableValue(static_cast<int32_t>(keyCode)) } });
    }
    void fail(const ChannelError& error)
    {
        if (listening() && m_current->handlers.onError)
            m_current->handlers.onError(error);
    }

private:
    struct Listen {
        EventHandlers handlers;
        bool active = true;
    };
    class Subscription : public EventSubscription {
    public:
        Subscription(RecordingTalvoNativeToolsPlatform* owner, std::shared_ptr<Listen> listen)
            : m_owner(owner)
            , m_listen(std::move(listen))
        {
        }
        ~Subscription() override { cancel(); }
        void cancel() override
        {
            // An explicit cancel followed by destruction logs "cancel" once.
            if (!m_listen->active)
                return;
            m_listen->active = false;
            m_owner->calls << QStringLiteral("cancel");
        }

    private:
        // Not owned. The platform must outlive its active subscriptions, because their destructors
        // write to its calls.
        RecordingTalvoNativeToolsPlatform* m_owner;
        std::shared_ptr<Listen> m_listen;
    };
    std::shared_ptr<Listen> m_current;
};

} // namespace talvo
