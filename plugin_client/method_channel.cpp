/*
 * Turns method calls into raw messages and replies back into results. An incoming message is
 * decoded and passed to the handler with a MethodResult, which the handler may keep and answer
 * later. An outgoing call is encoded, and its reply reaches the callback as a MethodReply, with
 * failures turned into error replies.
 */
#include "plugin_client/method_channel.h"

namespace talvo {

MethodResult::MethodResult(BinaryReply reply)
    : m_reply(std::move(reply))
{
}

// Also covers a handler that throws while it still owns the result: unwinding destroys the result,
// and the caller gets the error.
MethodResult::~MethodResult()
{
    if (!m_done)
        error("NO_REPLY", "The handler finished without replying");
}

void MethodResult::send(const std::vector<uint8_t>& bytes)
{
    // The first reply wins: after success(), a later error() sends nothing.
    if (m_done)
        return;
    // Set before the callback runs, so a callback that throws or comes back here cannot cause a
    // second reply.
    m_done = true;
    // An empty vector may return a null data(), and null means that nobody handled the message.
    // The address of this byte keeps "not implemented" distinct from that.
    static const uint8_t kEmpty = 0;
    if (m_reply)
        m_reply(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
}

void MethodResult::success(const EncodableValue& result)
{
    send(StandardMethodCodec::encodeSuccessEnvelope(result));
}

void MethodResult::error(const std::string& code, const std::string& message, const EncodableValue& details)
{
    send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented()
{
    send({});
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(
        m_name, [handler = std::move(handler)](const uint8_t* message, size_t size, BinaryReply reply) {
            // Built before decoding, so that a malformed message can be answered through it as
            // well.
            auto result = std::make_unique<MethodResult>(std::move(reply));
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message, size);
            } catch (const CodecError& e) {
                result->error("MALFORMED_CALL", e.what());
                return;
            }
            handler(call, std::move(result));
        });
}

void MethodChannel::invokeMethod(
    const std::string& method, const EncodableValue& arguments, std::function<void(const MethodReply&)> onReply)
{
    auto bytes = StandardMethodCodec::encodeMethodCall({ method, arguments });
    // Stays empty without a callback, which tells the messenger that no reply is wanted.
    BinaryReply reply;
    if (onReply) {
        // Copies the channel name, so a reply may arrive after this MethodChannel is gone.
        reply = [onReply = std::move(onReply), channel = m_name](const uint8_t* data, size_t size) {
            MethodReply decoded;
            // Only a null pointer means no handler. Zero bytes at a valid address go on to
            // decodeEnvelope.
            if (!data) {
                decoded.kind = MethodReply::Kind::error;
                decoded.errorCode = "NO_HANDLER";
                decoded.errorMessage = "No handler for channel \"" + channel + "\"";
            } else {
                try {
                    decoded = StandardMethodCodec::decodeEnvelope(data, size);
                } catch (const CodecError& e) {
                    decoded = {};
                    decoded.kind = MethodReply::Kind::error;
                    decoded.errorCode = "MALFORMED_REPLY";
                    decoded.errorMessage = e.what();
                }
            }
            onReply(decoded);
        };
    }
    m_messenger->send(m_name, bytes.data(), bytes.size(), std::move(reply));
}

} // namespace talvo
