// The standard codec of the channels: whatever a plug-in or native component sends.
#include "plugin_client/standard_codec.h"

#include <cstdio>
#include <cstdlib>

using namespace talvo;

namespace {

// Prints which round trip broke and then aborts, because libFuzzer reports a crash as a finding
// and would take a plain return for a good run.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "round trip broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes go to three decoders, each in its own try block, so input that one of them
    // rejects with CodecError still reaches the next.
    try {
        const EncodableValue value = StandardMessageCodec::decode(data, size);
        // Bytes rather than values are compared: a NaN double is never equal to itself.
        const auto encoded = StandardMessageCodec::encode(value);
        // The second encoding is compared with the first and not with the input, so bytes that
        // decode but are laid out differently from what the encoder writes are no finding.
        const EncodableValue again = StandardMessageCodec::decode(encoded.data(), encoded.size());
        check(StandardMessageCodec::encode(again) == encoded, "message");
    } catch (const CodecError&) {
    }
    try {
        const MethodCall call = StandardMethodCodec::decodeMethodCall(data, size);
        const auto encoded = StandardMethodCodec::encodeMethodCall(call);
        const MethodCall again = StandardMethodCodec::decodeMethodCall(encoded.data(), encoded.size());
        check(again.method == call.method && StandardMethodCodec::encodeMethodCall(again) == encoded, "method call");
    } catch (const CodecError&) {
    }
    try {
        const MethodReply reply = StandardMethodCodec::decodeEnvelope(data, size);
        std::vector<uint8_t> encoded;
        if (reply.kind == MethodReply::Kind::success)
            encoded = StandardMethodCodec::encodeSuccessEnvelope(reply.result);
        else if (reply.kind == MethodReply::Kind::error)
            encoded = StandardMethodCodec::encodeErrorEnvelope(reply.errorCode, reply.errorMessage, reply.errorDetails);
        // For a reply that is neither success nor error, encoded is still empty here, so empty
        // bytes have to decode to that same kind.
        const MethodReply again = StandardMethodCodec::decodeEnvelope(encoded.data(), encoded.size());
        check(
            again.kind == reply.kind && again.errorCode == reply.errorCode && again.errorMessage == reply.errorMessage,
            "envelope");
    } catch (const CodecError&) {
    }
    return 0;
}
