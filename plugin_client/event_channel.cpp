/*
 * Runs an event channel on top of a method channel of the same name. A "listen" call hands the
 * stream handler a fresh sink, through which it sends events as messages on that channel; a
 * "cancel" call ends the stream. One shared flag records whether a stream is active and decides if
 * a call restarts, ends or is refused. The messenger is held as a bare pointer, so it has to
 * outlive the channels and sinks that use it.
 */
#include "plugin_client/event_channel.h"

#include "plugin_client/method_channel.h"

namespace talvo {

EventSink::EventSink(const BinaryMessenger* messenger, std::string channel)
    : m_messenger(messenger)
    , m_channel(std::move(channel))
{
}

void EventSink::success(const EncodableValue& event)
{
    auto bytes = StandardMethodCodec::encodeSuccessEnvelope(event);
    // No reply callback is passed, so the sender does not learn whether anyone received the event.
    m_messenger->send(m_channel, bytes.data(), bytes.size());
}

void EventSink::error(const std::string& code, const std::string& message, const EncodableValue& details)
{
    auto bytes = StandardMethodCodec::encodeErrorEnvelope(code, message, details);
    m_messenger->send(m_channel, bytes.data(), bytes.size());
}

void EventSink::endOfStream()
{
    // Gives the empty message a valid address, so that zero bytes are sent without a null pointer.
    static const uint8_t kEmpty = 0;
    m_messenger->send(m_channel, &kEmpty, 0);
}

StreamHandlerFunctions::StreamHandlerFunctions(ListenFunction onListen, CancelFunction onCancel)
    : m_listen(std::move(onListen))
    , m_cancel(std::move(onCancel))
{
}

std::unique_ptr<StreamHandlerError> StreamHandlerFunctions::onListen(
    const EncodableValue& arguments, std::unique_ptr<EventSink> events)
{
    // A null result means success, so a missing function accepts the call. The sink is then
    // destroyed on return; a listen function that wants to send later has to keep it.
    return m_listen ? m_listen(arguments, std::move(events)) : nullptr;
}

std::unique_ptr<StreamHandlerError> StreamHandlerFunctions::onCancel(const EncodableValue& arguments)
{
    return m_cancel ? m_cancel(arguments) : nullptr;
}

EventChannel::EventChannel(BinaryMessenger* messenger, std::string name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{
}

void EventChannel::setStreamHandler(std::unique_ptr<StreamHandler> handler)
{
    // Returns before any State is built, because the lambda below calls the handler without
    // checking it for null.
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    struct State {
        std::shared_ptr<StreamHandler> handler;
        bool listening = false;
    };
    // The lambda is stored in a std::function, which must be copyable, so it cannot own the
    // unique_ptr itself. Through the shared pointer its copies also see the same listening flag.
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    const BinaryMessenger* messenger = m_messenger;
    // The temporary MethodChannel is gone after this statement. The lambda holds its own state,
    // messenger pointer and name, so it needs neither that object nor this EventChannel later on.
    MethodChannel(m_messenger, m_name)
        .setMethodCallHandler([state, messenger, name = m_name](const MethodCall& call, auto result) {
            if (call.method == "listen") {
                // A second listen restarts the stream, as the listening side expects.
                if (state->listening)
                    state->handler->onCancel({});
                // Set before onListen, so the stream already counts as active while the handler
                // starts it. A failure takes it back, and a following "cancel" is then refused.
                state->listening = true;
                auto failure = state->handler->onListen(call.arguments, std::make_unique<EventSink>(messenger, name));
                if (failure) {
                    state->listening = false;
                    result->error(failure->code, failure->message, failure->details);
                } else {
                    result->success();
                }
            } else if (call.method == "cancel") {
                if (!state->listening) {
                    result->error("error", "No active stream to cancel");
                    return;
                }
                // Cleared before onCancel, so the stream counts as ended even if the handler
                // reports an error, and the next "listen" does not cancel it again.
                state->listening = false;
                auto failure = state->handler->onCancel(call.arguments);
                if (failure)
                    result->error(failure->code, failure->message, failure->details);
                else
                    result->success();
            } else {
                result->notImplemented();
            }
        });
}

} // namespace talvo
