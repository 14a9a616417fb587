#pragma once

#include "plugin_client/binary_messenger.h"
#include "plugin_client/standard_codec.h"

#include <functional>
#include <memory>
#include <string>

namespace talvo {

// The answer to one method call. Exactly one of the three replies is sent; a result dropped without
// a reply answers with the error "NO_REPLY" so the caller never waits forever.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const EncodableValue& result = {});
    void error(const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
    void notImplemented();

private:
    void send(const std::vector<uint8_t>& bytes);
    BinaryReply m_reply;
    bool m_done = false;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

// A named channel of method calls in the standard method encoding.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, std::string name);

    const std::string& name() const { return m_name; }
    // Undecodable calls are answered with the error "MALFORMED_CALL" and never reach the handler.
    void setMethodCallHandler(MethodCallHandler handler);
    // Calls a method on the other side; the callback gets the decoded reply. A call nobody handles,
    // or a reply that does not decode, arrives as an error reply ("NO_HANDLER", "MALFORMED_REPLY").
    void invokeMethod(const std::string& method, const EncodableValue& arguments,
        std::function<void(const MethodReply&)> onReply = {});

private:
    BinaryMessenger* m_messenger;
    std::string m_name;
};

} // namespace talvo
