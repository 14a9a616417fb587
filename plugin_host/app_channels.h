#pragma once

#include "plugin_client/encodable_value.h"
#include "pemra_utils/error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace talvo {

// A channel call that failed: an error reply (its code and message are in the text), a method the
// other side does not implement, no handler for the channel, or a reply that does not decode.
class ChannelError : public Error {
public:
    ChannelError(const QString& text, QString code, EncodableValue details = {})
        : Error(text)
        , m_code(std::move(code))
        , m_details(std::move(details))
    {
    }
    // The error reply's code, or NO_HANDLER, NOT_IMPLEMENTED, MALFORMED_REPLY.
    const QString& code() const { return m_code; }
    const EncodableValue& details() const { return m_details; }

private:
    QString m_code;
    EncodableValue m_details;
};

struct EventHandlers {
    std::function<void(const EncodableValue& event)> onEvent;
    std::function<void(const ChannelError& error)> onError;
    std::function<void()> onDone;
};

// An active listen on an event channel. Cancelling (or destroying) it stops further deliveries and
// tells the other side to cancel.
class EventSubscription {
public:
    virtual ~EventSubscription() = default;
    virtual void cancel() = 0;
};

// Answers a call the window host makes on an application-side method channel: the value is the success
// reply, a thrown failure becomes an error reply.
using AppMethodCallHandler = std::function<QCoro::Task<EncodableValue>(QString method, EncodableValue arguments)>;

// The window host's menu may ask for a foreground update check on this channel.
inline const QString kAutoUpdaterMenuChannel = QStringLiteral("auto_updater_menu");
inline const QString kCheckForUpdatesMethod = QStringLiteral("checkForUpdates");

// The application's side of the channels; used on the UI thread, where every reply and event arrives.
class AppChannels {
public:
    virtual ~AppChannels() = default;
    // Completes with the success value (null when the other side sent none); throws ChannelError.
    virtual QCoro::Task<EncodableValue> invokeMethod(QString channel, QString method, EncodableValue arguments = {})
        = 0;
    virtual std::unique_ptr<EventSubscription> listen(QString channel, EncodableValue arguments, EventHandlers handlers)
        = 0;
    // Installs the handler of calls arriving on `channel` (an empty handler removes it). Calls that do not
    // decode are answered with the error "MALFORMED_CALL" and never reach the handler.
    virtual void setMethodCallHandler(QString channel, AppMethodCallHandler handler) = 0;
};

} // namespace talvo
