#pragma once

#include "talvo_app/hid/supported_hid_devices.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace talvo {

// The microphone's buttons, in their order; each has a bit mask within its report byte.
enum class SpeechMikeButton {
    record,
    stop,
    play,
    forward,
    rewind,
    command,
    f1,
    f2,
    f3,
    f4,
    insOvr,
    instr,
    scanEnd,
    scanSuccess,
    eolPrio,
};
using SpeechMikeButtons = std::set<SpeechMikeButton>;

int speechMikeButtonMask(SpeechMikeButton button);
QString speechMikeButtonName(SpeechMikeButton button);

// LED modes; the code goes into the upper four bits of the command byte.
enum class LedMode { off, blinkFast };
int ledModeCode(LedMode mode);

class HidDeviceDecoder {
public:
    virtual ~HidDeviceDecoder() = default;
    virtual bool isValidReport(const std::vector<int>& data) const = 0;
    virtual SpeechMikeButtons decodeButtons(const std::vector<int>& data) const = 0;
};

class SpeechMikeDecoder : public HidDeviceDecoder {
public:
    // At least 9 bytes with byte 0 = 0x80, or at least 10 bytes with byte 1 = 0x80.
    bool isValidReport(const std::vector<int>& data) const override;
    SpeechMikeButtons decodeButtons(const std::vector<int>& data) const override;

    // The 9-byte output report for `mode`: 0x02, then zeros, the mode's code in the upper half of byte 6.
    static std::vector<uint8_t> ledCommand(LedMode mode);
    // Sends ledCommand(mode) to the microphone's interface 4; what the native side answered.
    static QCoro::Task<bool> sendLedCommand(LedMode mode);
};

struct HidDeviceDecoderFactory {
    static std::unique_ptr<HidDeviceDecoder> create(const SupportedHidDevice& device);
};

} // namespace talvo
