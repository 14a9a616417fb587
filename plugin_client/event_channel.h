#pragma once

#include "plugin_client/binary_messenger.h"
#include "plugin_client/standard_codec.h"

#include <functional>
#include <memory>
#include <string>

namespace talvo {

// Where a stream's events go; usable from any thread until the stream is cancelled.
class EventSink {
public:
    EventSink(const BinaryMessenger* messenger, std::string channel);
    void success(const EncodableValue& event = {});
    void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
    void endOfStream();

private:
    const BinaryMessenger* m_messenger;
    std::string m_channel;
};

struct StreamHandlerError {
    std::string code;
    std::string message;
    EncodableValue details;
};

// The platform side of an event channel: listen starts a stream into the sink, cancel ends it.
class StreamHandler {
public:
    virtual ~StreamHandler() = default;
    virtual std::unique_ptr<StreamHandlerError> onListen(
        const EncodableValue& arguments, std::unique_ptr<EventSink> events)
        = 0;
    virtual std::unique_ptr<StreamHandlerError> onCancel(const EncodableValue& arguments) = 0;
};

class StreamHandlerFunctions : public StreamHandler {
public:
    using ListenFunction
        = std::function<std::unique_ptr<StreamHandlerError>(const EncodableValue&, std::unique_ptr<EventSink>)>;
    using CancelFunction = std::function<std::unique_ptr<StreamHandlerError>(const EncodableValue&)>;
    StreamHandlerFunctions(ListenFunction onListen, CancelFunction onCancel);
    std::unique_ptr<StreamHandlerError> onListen(
        const EncodableValue& arguments, std::unique_ptr<EventSink> events) override;
    std::unique_ptr<StreamHandlerError> onCancel(const EncodableValue& arguments) override;

private:
    ListenFunction m_listen;
    CancelFunction m_cancel;
};

// Events travel as success envelopes, failures as error envelopes, the end of the stream as an empty
// message; "listen" and "cancel" are method calls from the listening side.
class EventChannel {
public:
    EventChannel(BinaryMessenger* messenger, std::string name);
    void setStreamHandler(std::unique_ptr<StreamHandler> handler);

private:
    BinaryMessenger* m_messenger;
    std::string m_name;
};

} // namespace talvo
