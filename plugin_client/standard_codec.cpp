/*
 * Turns EncodableValue trees, method calls and reply envelopes into bytes and back. Writing
 * recurses over the value and appends to one vector; reading recurses over a Reader, whose
 * position moves only after a bounds check. Both sides count padding from the start of the whole
 * buffer, so a value must be read at the offset at which it was written. The method codec puts a
 * name or a flag byte in front and then uses the same two value functions. Malformed input ends in
 * CodecError.
 */
#include "plugin_client/standard_codec.h"

#include <cstring>
#include <limits>

namespace talvo {

namespace {

// These numbers are the type bytes in the message, so they must stay the same on both sides.
// kLargeInt is listed only so that readValue can refuse it with its own error text.
enum Type : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kLargeInt = 5,
    kFloat64 = 6,
    kString = 7,
    kUInt8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Deeper nesting than this is refused so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// Copies the value as it lies in memory, so the little-endian format relies on a little-endian
// host. It adds no padding; callers that need it call writeAlignment first.
template <typename T> void writeNumber(std::vector<uint8_t>& out, T value)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

// Sizes below 254 take one byte; 254 and 255 are markers for a 16-bit or 32-bit size that follows.
// For example, 300 becomes 254, 0x2c, 0x01 and 65536 becomes 255, 0, 0, 1, 0.
void writeSize(std::vector<uint8_t>& out, size_t size)
{
    if (size > std::numeric_limits<uint32_t>::max())
        throw CodecError("Value too large to encode");
    if (size < 254) {
        out.push_back(static_cast<uint8_t>(size));
    } else if (size <= 0xffff) {
        out.push_back(254);
        writeNumber(out, static_cast<uint16_t>(size));
    } else {
        out.push_back(255);
        writeNumber(out, static_cast<uint32_t>(size));
    }
}

// Pads with zeros up to the next multiple of alignment: at length 3 with alignment 8 it adds five,
// at length 8 none. This works only while out holds the message from its first byte, as
// Reader::align counts from there.
void writeAlignment(std::vector<uint8_t>& out, size_t alignment)
{
    size_t mod = out.size() % alignment;
    if (mod)
        out.insert(out.end(), alignment - mod, 0);
}

template <typename T> void writeArray(std::vector<uint8_t>& out, const std::vector<T>& values)
{
    writeSize(out, values.size());
    // The padding comes after the size and is written even for an empty array, because readArray
    // aligns before it looks at the count.
    writeAlignment(out, sizeof(T));
    if (!values.empty()) {
        const auto* raw = reinterpret_cast<const uint8_t*>(values.data());
        out.insert(out.end(), raw, raw + values.size() * sizeof(T));
    }
}

template <typename T> std::vector<T> readArray(StandardMessageCodec::Reader& reader)
{
    uint32_t count = reader.size();
    reader.align(sizeof(T));
    // Checked before the vector is allocated, so a false count cannot claim a huge block. Dividing
    // also avoids an overflow in count * sizeof(T): with 10 bytes left, 10 / 8 allows one double,
    // and a count of 2 is refused.
    if (count > reader.remaining() / sizeof(T))
        throw CodecError("Truncated numeric array");
    std::vector<T> values(count);
    if (count)
        reader.bytes(values.data(), count * sizeof(T));
    return values;
}

template <typename T> T readNumber(StandardMessageCodec::Reader& reader)
{
    T value;
    reader.bytes(&value, sizeof(T));
    return value;
}

} // namespace

uint8_t StandardMessageCodec::Reader::byte()
{
    if (m_pos >= m_size)
        throw CodecError("Unexpected end of message");
    return m_data[m_pos++];
}

void StandardMessageCodec::Reader::bytes(void* dest, size_t count)
{
    // Comparing with remaining() instead of adding to m_pos keeps a huge count from wrapping
    // round. On failure nothing is copied and the position stays where it was.
    if (count > remaining())
        throw CodecError("Unexpected end of message");
    // An empty vector may pass a null dest, which memcpy must not be given even for zero bytes.
    if (count)
        std::memcpy(dest, m_data + m_pos, count);
    m_pos += count;
}

// A size in a longer form than needed is accepted: 254, 5, 0 reads as 5, although writeSize would
// write the single byte 5.
uint32_t StandardMessageCodec::Reader::size()
{
    uint8_t first = byte();
    if (first < 254)
        return first;
    if (first == 254)
        return readNumber<uint16_t>(*this);
    return readNumber<uint32_t>(*this);
}

void StandardMessageCodec::Reader::align(size_t alignment)
{
    size_t mod = m_pos % alignment;
    if (mod) {
        size_t pad = alignment - mod;
        if (pad > remaining())
            throw CodecError("Unexpected end of message");
        m_pos += pad;
    }
}

// Chooses the layout by the held type at compile time. The chain has no final else, so a type
// added to the variant without a branch here would still compile but write no bytes. If writeSize
// throws midway, out keeps what was already written.
void StandardMessageCodec::writeValue(std::vector<uint8_t>& out, const EncodableValue& value)
{
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.push_back(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(x ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                out.push_back(kInt32);
                writeNumber(out, x);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out.push_back(kInt64);
                writeNumber(out, x);
            } else if constexpr (std::is_same_v<T, double>) {
                out.push_back(kFloat64);
                writeAlignment(out, 8);
                writeNumber(out, x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.push_back(kString);
                writeSize(out, x.size());
                out.insert(out.end(), x.begin(), x.end());
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                out.push_back(kUInt8List);
                writeSize(out, x.size());
                out.insert(out.end(), x.begin(), x.end());
            } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
                out.push_back(kInt32List);
                writeArray(out, x);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
                out.push_back(kInt64List);
                writeArray(out, x);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                out.push_back(kFloat64List);
                writeArray(out, x);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                out.push_back(kFloat32List);
                writeArray(out, x);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out.push_back(kList);
                writeSize(out, x.size());
                for (const auto& item : x)
                    writeValue(out, item);
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                out.push_back(kMap);
                writeSize(out, x.size());
                for (const auto& [k, v] : x) {
                    writeValue(out, k);
                    writeValue(out, v);
                }
            }
        },
        value.variant());
}

EncodableValue StandardMessageCodec::readValue(Reader& reader)
{
    uint8_t type = reader.byte();
    switch (type) {
    case kNull:
        return {};
    case kTrue:
        return true;
    case kFalse:
        return false;
    case kInt32:
        return readNumber<int32_t>(reader);
    case kInt64:
        return readNumber<int64_t>(reader);
    case kFloat64:
        // The type byte is already consumed, so for a double at the start of a message this moves
        // from position 1 to 8.
        reader.align(8);
        return readNumber<double>(reader);
    case kString:
    case kUInt8List: {
        uint32_t count = reader.size();
        if (count > reader.remaining())
            throw CodecError("Truncated text or byte array");
        std::vector<uint8_t> raw(count);
        reader.bytes(raw.data(), count);
        if (type == kUInt8List)
            return raw;
        return std::string(raw.begin(), raw.end());
    }
    case kInt32List:
        return readArray<int32_t>(reader);
    case kInt64List:
        return readArray<int64_t>(reader);
    case kFloat64List:
        return readArray<double>(reader);
    case kFloat32List:
        return readArray<float>(reader);
    case kList:
    case kMap: {
        // Counts the lists and maps now open: 256 levels pass, the 257th throws. The decrement
        // below keeps siblings from adding up. After a throw the count stays raised, so the reader
        // must not be used again.
        if (++reader.depth > kMaxDepth)
            throw CodecError("Message nested too deeply");
        uint32_t count = reader.size();
        // Every element takes at least one byte (two per map entry): refuse sizes the data cannot hold.
        if (count > reader.remaining() / (type == kMap ? 2 : 1))
            throw CodecError("Truncated list or map");
        EncodableValue result;
        if (type == kList) {
            EncodableList list;
            list.reserve(count);
            for (uint32_t i = 0; i < count; ++i)
                list.push_back(readValue(reader));
            result = std::move(list);
        } else {
            EncodableMap map;
            for (uint32_t i = 0; i < count; ++i) {
                // The key has its own statement because it comes before its value in the message.
                // Assigning through [] lets a later duplicate replace the earlier value, so the
                // map can end up with fewer than count entries.
                EncodableValue key = readValue(reader);
                map[std::move(key)] = readValue(reader);
            }
            result = std::move(map);
        }
        --reader.depth;
        return result;
    }
    case kLargeInt:
        throw CodecError("Unsupported value type 5 (big integer)");
    default:
        throw CodecError("Unknown value type " + std::to_string(type));
    }
}

std::vector<uint8_t> StandardMessageCodec::encode(const EncodableValue& value)
{
    std::vector<uint8_t> out;
    writeValue(out, value);
    return out;
}

EncodableValue StandardMessageCodec::decode(const uint8_t* data, size_t size)
{
    Reader reader(data, size);
    EncodableValue value = readValue(reader);
    if (!reader.atEnd())
        throw CodecError("Trailing bytes after the value");
    return value;
}

std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call)
{
    std::vector<uint8_t> out;
    StandardMessageCodec::writeValue(out, EncodableValue(call.method));
    StandardMessageCodec::writeValue(out, call.arguments);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const uint8_t* data, size_t size)
{
    StandardMessageCodec::Reader reader(data, size);
    EncodableValue name = StandardMessageCodec::readValue(reader);
    const auto* method = name.getIf<std::string>();
    if (!method)
        throw CodecError("Method call without a method name");
    MethodCall call { *method, {} };
    // Arguments are required in the bytes: a call without any still carries the null type byte,
    // and a message that ends after the name throws.
    call.arguments = StandardMessageCodec::readValue(reader);
    if (!reader.atEnd())
        throw CodecError("Trailing bytes after the method call");
    return call;
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result)
{
    // The flag is in the buffer before the value, so it counts for alignment: a double result has
    // its type byte at offset 1 and its number at 8.
    std::vector<uint8_t> out { 0 };
    StandardMessageCodec::writeValue(out, result);
    return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeErrorEnvelope(
    const std::string& code, const std::string& message, const EncodableValue& details)
{
    std::vector<uint8_t> out { 1 };
    StandardMessageCodec::writeValue(out, EncodableValue(code));
    // An empty message is sent as null, which decodeEnvelope turns back into an empty
    // errorMessage.
    StandardMessageCodec::writeValue(out, message.empty() ? EncodableValue() : EncodableValue(message));
    StandardMessageCodec::writeValue(out, details);
    return out;
}

MethodReply StandardMethodCodec::decodeEnvelope(const uint8_t* data, size_t size)
{
    MethodReply reply;
    if (size == 0)
        return reply;
    StandardMessageCodec::Reader reader(data, size);
    uint8_t flag = reader.byte();
    if (flag == 0) {
        reply.kind = MethodReply::Kind::success;
        reply.result = StandardMessageCodec::readValue(reader);
    } else if (flag == 1) {
        reply.kind = MethodReply::Kind::error;
        EncodableValue code = StandardMessageCodec::readValue(reader);
        EncodableValue message = StandardMessageCodec::readValue(reader);
        reply.errorDetails = StandardMessageCodec::readValue(reader);
        // The three values are read before their types are checked. The code must be text; the
        // message may be text or null.
        if (!code.getIf<std::string>() || !(message.isNull() || message.getIf<std::string>()))
            throw CodecError("Malformed error envelope");
        reply.errorCode = *code.getIf<std::string>();
        if (auto text = message.getIf<std::string>())
            reply.errorMessage = *text;
        // Some senders append a stack trace (text or null).
        if (!reader.atEnd()) {
            // Read only to check its type and to move past it; the content is dropped.
            EncodableValue trace = StandardMessageCodec::readValue(reader);
            if (!trace.isNull() && !trace.getIf<std::string>())
                throw CodecError("Malformed error envelope");
        }
    } else {
        throw CodecError("Unknown reply envelope " + std::to_string(flag));
    }
    if (!reader.atEnd())
        throw CodecError("Trailing bytes after the reply");
    return reply;
}

} // namespace talvo
