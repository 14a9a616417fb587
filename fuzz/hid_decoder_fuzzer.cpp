// Outside input of the dictation microphone: input reports through SpeechMikeDecoder, and device maps
// and report/element events (in the channels' standard encoding) through their readers.
// Input: byte 0 = report length n, then n report bytes, then the rest as one encoded channel value.
#include "pemra_utils/error.h"
#include "talvo_app/hid/speech_mike_decoder.h"
#include "plugin_client/standard_codec.h"
#include "talvo_app/hid/usb_hid_device_info.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace talvo;

namespace {

void checkReport(const std::vector<int>& report)
{
    SpeechMikeDecoder decoder;
    const bool valid = decoder.isValidReport(report);
    const auto buttons = decoder.decodeButtons(report);
    if (!valid && !buttons.empty())
        std::abort(); // an ignored report must not press anything
    // The 10-byte form only knows the record button.
    if (valid && report[0] != 0x80 && !(buttons.empty() || buttons == SpeechMikeButtons { SpeechMikeButton::record }))
        std::abort();
}

void checkValue(const EncodableValue& value)
{
    try {
        for (const auto& device : UsbHidDeviceInfo::listFrom(value))
            (void)device.key();
    } catch (const Error&) {
    }
    try {
        (void)UsbHidDeviceInfo::fromMap(value);
    } catch (const Error&) {
    }
    try {
        // A report that reads is decoded as the device would deliver it.
        checkReport(UsbHidReportEvent::fromEvent(value).data);
    } catch (const Error&) {
    }
    try {
        (void)UsbHidKeyEvent::fromEvent(value);
    } catch (const Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t n = std::min<size_t>(data[0], size - 1);
    checkReport(std::vector<int>(data + 1, data + 1 + n));
    const uint8_t* rest = data + 1 + n;
    const size_t restSize = size - 1 - n;
    if (restSize == 0)
        return 0;
    try {
        checkValue(StandardMessageCodec::decode(rest, restSize));
    } catch (const CodecError&) {
    }
    return 0;
}
