#pragma once

#include "plugin_client/encodable_value.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo {

// Bytes that do not form a valid message: truncated, unknown type, bad size or trailing garbage.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The standard platform-channel value encoding: one type byte per value, sizes as 1, 3 or 5 bytes,
// little-endian numbers, doubles and numeric arrays aligned to their element size within the message.
class StandardMessageCodec {
public:
    static std::vector<uint8_t> encode(const EncodableValue& value);
    // Throws CodecError; the whole buffer must be one value.
    static EncodableValue decode(const uint8_t* data, size_t size);

    class Reader;
    static void writeValue(std::vector<uint8_t>& out, const EncodableValue& value);
    static EncodableValue readValue(Reader& reader);
};

class StandardMessageCodec::Reader {
public:
    Reader(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    uint8_t byte();
    void bytes(void* dest, size_t count);
    uint32_t size();
    void align(size_t alignment);
    size_t remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos == m_size; }
    int depth = 0;

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

struct MethodCall {
    std::string method;
    EncodableValue arguments; // null when the call has none
};

// A decoded reply envelope. An empty reply means the method is not implemented.
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    EncodableValue result;
    std::string errorCode;
    std::string errorMessage;
    EncodableValue errorDetails;
};

// Method calls are the name followed by the arguments; replies are a success envelope (0, value),
// an error envelope (1, code, message, details) or empty for not implemented.
class StandardMethodCodec {
public:
    static std::vector<uint8_t> encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const uint8_t* data, size_t size);
    static std::vector<uint8_t> encodeSuccessEnvelope(const EncodableValue& result = {});
    static std::vector<uint8_t> encodeErrorEnvelope(
        const std::string& code, const std::string& message = {}, const EncodableValue& details = {});
    static MethodReply decodeEnvelope(const uint8_t* data, size_t size);
};

} // namespace talvo
