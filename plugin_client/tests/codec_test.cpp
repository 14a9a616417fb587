/*
 * Checks both codecs with values that must come back unchanged, with exact bytes, and with damaged
 * input that must throw CodecError. The exact bytes are needed beside the round trips, because a
 * mistake made the same way in writing and reading would cancel out. The nested() helper builds an
 * equal value at each call, so a decoded copy can be compared with a new one.
 */
#include "plugin_client/standard_codec.h"

#include <gtest/gtest.h>

#include <limits>

using namespace talvo;

namespace {

using Bytes = std::vector<uint8_t>;

EncodableValue roundTrip(const EncodableValue& value)
{
    auto bytes = StandardMessageCodec::encode(value);
    return StandardMessageCodec::decode(bytes.data(), bytes.size());
}

// Mixes scalars, text, typed arrays, lists and maps, with a number and a list among the map keys.
// The last item is an empty map whose size byte ends the message, so losing even one byte must be
// noticed.
EncodableValue nested()
{
    EncodableMap inner { { EncodableValue("text"), EncodableValue("Grüße ✓ 😀") },
        { EncodableValue(int32_t(7)), EncodableValue(EncodableList { EncodableValue(), true, false }) },
        { EncodableValue(EncodableList { 1, 2 }), EncodableValue(3.25) } };
    return EncodableList { EncodableValue(inner), EncodableValue(std::vector<uint8_t> { 0, 255, 7 }),
        EncodableValue(std::vector<int32_t> { -1, 2 }), EncodableValue(std::vector<int64_t> { int64_t(1) << 40 }),
        EncodableValue(std::vector<double> { 0.5, -2.0 }), EncodableValue(std::vector<float> { 1.5f }),
        EncodableValue(int64_t(-5)), EncodableValue(EncodableMap {}) };
}

} // namespace

TEST(StandardMessageCodec, RoundTripsEveryKindNested)
{
    EXPECT_EQ(roundTrip(nested()), nested());
    // The integer limits would show a lost byte or a wrong sign. The empty text and byte array
    // show that size 0 comes back as an empty value, not as null.
    for (const EncodableValue& v : { EncodableValue(), EncodableValue(true), EncodableValue(false),
             EncodableValue(std::numeric_limits<int32_t>::min()), EncodableValue(std::numeric_limits<int32_t>::max()),
             EncodableValue(std::numeric_limits<int64_t>::min()), EncodableValue(std::numeric_limits<int64_t>::max()),
             EncodableValue(std::numeric_limits<double>::infinity()), EncodableValue(-0.0), EncodableValue(""),
             EncodableValue(std::vector<uint8_t> {}) })
        EXPECT_EQ(roundTrip(v), v) << describe(v);
}

TEST(StandardMessageCodec, WireFormatMatchesTheStandardLayout)
{
    struct Case {
        EncodableValue value;
        Bytes bytes;
    };
    // For example, -2 is type 3 followed by 0xfffffffe, low byte first. The int32 array has its
    // type and size at offsets 0 and 1, so two zeros bring its number to offset 4.
    const Case cases[] = {
        { EncodableValue(), { 0 } },
        { EncodableValue(true), { 1 } },
        { EncodableValue(int32_t(-2)), { 3, 0xfe, 0xff, 0xff, 0xff } },
        { EncodableValue(int64_t(1)), { 4, 1, 0, 0, 0, 0, 0, 0, 0 } },
        // the double is aligned to 8 bytes from the start of the message
        { EncodableValue(1.0), { 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f } },
        { EncodableValue("ä"), { 7, 2, 0xc3, 0xa4 } },
        { EncodableValue(std::vector<int32_t> { 1 }), { 9, 1, 0, 0, 1, 0, 0, 0 } },
        { EncodableValue(EncodableMap { { EncodableValue("a"), EncodableValue(true) } }), { 13, 1, 7, 1, 'a', 1 } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StandardMessageCodec::encode(c.value), c.bytes) << describe(c.value);
        EXPECT_EQ(StandardMessageCodec::decode(c.bytes.data(), c.bytes.size()), c.value);
    }
}

TEST(StandardMessageCodec, SizeEncodingAtItsBoundaries)
{
    for (size_t size : { 253u, 254u, 65535u, 65536u, 3u * 1024 * 1024 }) {
        std::vector<uint8_t> data(size, 0x5a);
        auto bytes = StandardMessageCodec::encode(EncodableValue(data));
        // The type byte plus a size of 1, 3 or 5 bytes: 253 gives 2, 254 and 65535 give 4, 65536
        // gives 6. Byte arrays have no padding, so the rest is data alone.
        size_t header = size < 254 ? 2 : size <= 0xffff ? 4 : 6;
        EXPECT_EQ(bytes.size(), size + header);
        EXPECT_EQ(StandardMessageCodec::decode(bytes.data(), bytes.size()), EncodableValue(data));
    }
}

TEST(StandardMessageCodec, EveryTruncationIsAnError)
{
    auto bytes = StandardMessageCodec::encode(nested());
    for (size_t len = 0; len < bytes.size(); ++len) {
        // a copy of exactly len bytes, so an over-read would show under a sanitizer
        Bytes prefix(bytes.begin(), bytes.begin() + len);
        EXPECT_THROW(StandardMessageCodec::decode(prefix.data(), prefix.size()), CodecError) << "length " << len;
    }
}

TEST(StandardMessageCodec, MalformedInputIsAnError)
{
    // The map claims 2 entries, but the 2 bytes left can hold only 1. The float64 array has 1 byte
    // left after 6 of padding, and 1 / 8 allows no element. In the last case 254 stands where a
    // type is expected, so it is an unknown type and not a size marker.
    const Bytes cases[] = {
        { 15 }, // unknown type
        { 5, 1, '1' }, // big integer: not supported
        { 7, 255, 0xff, 0xff, 0xff, 0xff }, // text claiming 4 GB
        { 12, 255, 0xff, 0xff, 0xff, 0x7f, 0 }, // list claiming two billion items
        { 13, 2, 0, 0 }, // map shorter than its size
        { 11, 1, 0, 0, 0, 0, 0, 0, 0 }, // float64 list truncated after its padding
        { 0, 0 }, // trailing byte
        { 254, 1 },
    };
    for (const auto& c : cases)
        EXPECT_THROW(StandardMessageCodec::decode(c.data(), c.size()), CodecError);

    // Each pair 12, 1 opens a list of one item, 50000 in all. The size checks pass on the way
    // down, so it is the depth limit that stops the decoder, at the 257th list.
    Bytes deep(100000, 12);
    for (size_t i = 1; i < deep.size(); i += 2)
        deep[i] = 1;
    EXPECT_THROW(StandardMessageCodec::decode(deep.data(), deep.size()), CodecError);
}

// Map keys are ordered on insertion. Comparing two equal nested keys once cost 2^depth steps, so a
// repeated deep key hung the receiver (found by the fuzzer with 380 bytes).
TEST(StandardMessageCodec, RepeatedDeepMapKeysStayCheap)
{
    // Wraps an int32 in 100 one-item lists, 205 bytes in all. With the outer map the depth is 101,
    // under the decoder's limit of 256, so the message is accepted and its keys do get compared.
    const auto deepKey = [](uint8_t last) {
        Bytes key;
        for (int i = 0; i < 100; ++i)
            key.insert(key.end(), { 12, 1 });
        key.insert(key.end(), { 3, last, 0, 0, 0 });
        return key;
    };
    Bytes message { 13, 3 };
    for (uint8_t last : { 2, 1, 2 }) {
        const Bytes key = deepKey(last);
        message.insert(message.end(), key.begin(), key.end());
        message.push_back(last); // values: true, null, true; the later duplicate wins
    }
    const EncodableValue decoded = StandardMessageCodec::decode(message.data(), message.size());
    const auto* map = decoded.getIf<EncodableMap>();
    ASSERT_TRUE(map);
    // Three entries were sent, but the first and third keys are equal.
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(roundTrip(decoded), decoded);

    // Ordering is unchanged: kind first, then content, a prefix before the longer list.
    EXPECT_TRUE(EncodableValue() < EncodableValue(false));
    EXPECT_TRUE(EncodableValue(EncodableList { 1 }) < EncodableValue(EncodableList { 1, 0 }));
    EXPECT_TRUE(EncodableValue(EncodableList { 1, 2 }) < EncodableValue(EncodableList { 2 }));
    EXPECT_FALSE(EncodableValue(EncodableList { 2 }) < EncodableValue(EncodableList { 2 }));
    EXPECT_TRUE((EncodableValue(EncodableMap { { 1, 2 } }) < EncodableValue(EncodableMap { { 1, 3 } })));
}

TEST(StandardMethodCodec, CallsAndEnvelopes)
{
    MethodCall call { "pasteIntoCursor", EncodableMap { { EncodableValue("text"), EncodableValue("x") } } };
    auto bytes = StandardMethodCodec::encodeMethodCall(call);
    auto decoded = StandardMethodCodec::decodeMethodCall(bytes.data(), bytes.size());
    EXPECT_EQ(decoded.method, call.method);
    EXPECT_EQ(decoded.arguments, call.arguments);

    auto ok = StandardMethodCodec::encodeSuccessEnvelope(true);
    EXPECT_EQ(ok, (Bytes { 0, 1 }));
    auto reply = StandardMethodCodec::decodeEnvelope(ok.data(), ok.size());
    EXPECT_EQ(reply.kind, MethodReply::Kind::success);
    EXPECT_EQ(reply.result, EncodableValue(true));

    auto err = StandardMethodCodec::encodeErrorEnvelope("BAD_ARGS", "Missing text", 42);
    reply = StandardMethodCodec::decodeEnvelope(err.data(), err.size());
    EXPECT_EQ(reply.kind, MethodReply::Kind::error);
    EXPECT_EQ(reply.errorCode, "BAD_ARGS");
    EXPECT_EQ(reply.errorMessage, "Missing text");
    EXPECT_EQ(reply.errorDetails, EncodableValue(42));

    // an error with a null message and a trailing stack trace, as other senders write it
    Bytes withTrace { 1, 7, 1, 'E', 0, 0, 7, 1, 't' };
    // The bytes are flag 1, the code E, a null message, null details and the trace t. The trace is
    // accepted but has no field in MethodReply.
    reply = StandardMethodCodec::decodeEnvelope(withTrace.data(), withTrace.size());
    EXPECT_EQ(reply.errorCode, "E");
    EXPECT_EQ(reply.errorMessage, "");

    EXPECT_EQ(StandardMethodCodec::decodeEnvelope(nullptr, 0).kind, MethodReply::Kind::notImplemented);
}

TEST(StandardMethodCodec, MalformedCallsAndRepliesAreErrors)
{
    // In order: nothing at all, a number as the name, a name without arguments, and one byte too
    // many after null arguments.
    const Bytes calls[] = { {}, { 3, 1, 0, 0, 0, 0 }, { 7, 1, 'm' }, { 7, 1, 'm', 0, 0 } };
    for (const auto& c : calls)
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(c.data(), c.size()), CodecError);
    // In order: an unknown flag, success without a value, a number as the error code, true as the
    // message, and one byte too many after the result.
    const Bytes replies[] = { { 2 }, { 0 }, { 1, 3, 1, 0, 0, 0, 0, 0 }, { 1, 7, 1, 'E', 1, 0 }, { 0, 0, 0 } };
    for (const auto& r : replies)
        EXPECT_THROW(StandardMethodCodec::decodeEnvelope(r.data(), r.size()), CodecError);

    auto full = StandardMethodCodec::encodeErrorEnvelope("CODE", "message", EncodableList { 1, "two" });
    // Starts at 1 because an empty reply is valid and means not implemented. The details come last
    // and are required, so each shorter prefix lacks part of a value.
    for (size_t len = 1; len < full.size(); ++len) {
        Bytes prefix(full.begin(), full.begin() + len);
        EXPECT_THROW(StandardMethodCodec::decodeEnvelope(prefix.data(), prefix.size()), CodecError);
    }
}
