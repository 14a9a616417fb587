/*
 * Gives the same bytes to the three decoders under libFuzzer and encodes again whatever decodes as
 * a value. CodecError is an expected refusal, so another escaping exception or a crash is a
 * finding.
 */
#include "standard_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto value = talvo::StandardMessageCodec::decode(data, size);
        auto again = talvo::StandardMessageCodec::encode(value);
        (void)again;
    } catch (const talvo::CodecError&) {
    }
    try {
        talvo::StandardMethodCodec::decodeMethodCall(data, size);
    } catch (const talvo::CodecError&) {
    }
    try {
        talvo::StandardMethodCodec::decodeEnvelope(data, size);
    } catch (const talvo::CodecError&) {
    }
    return 0;
}
