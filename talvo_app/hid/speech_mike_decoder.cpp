/*
 * Translates raw microphone reports into sets of pressed buttons and builds the output report for
 * the LED. isValidReport decides which of two report layouts is present and long enough, and
 * decodeButtons relies on that before it indexes the data. The factory chooses the decoder by the
 * type of the supported device.
 */
#include "talvo_app/hid/speech_mike_decoder.h"

namespace talvo {

namespace {

// The byte index is needed beside the mask because both bytes use the same bits: 0x02 is stop in
// byte 8 but f1 in byte 7.
struct ButtonBit {
    SpeechMikeButton button;
    int byte;
};

// Where each button sits in the report that starts with 0x80.
constexpr ButtonBit kButtonBits[] = {
    { SpeechMikeButton::record, 8 },
    { SpeechMikeButton::stop, 8 },
    { SpeechMikeButton::play, 8 },
    { SpeechMikeButton::forward, 8 },
    { SpeechMikeButton::rewind, 8 },
    { SpeechMikeButton::eolPrio, 8 },
    { SpeechMikeButton::insOvr, 8 },
    { SpeechMikeButton::instr, 8 },
    { SpeechMikeButton::scanEnd, 7 },
    { SpeechMikeButton::f1, 7 },
    { SpeechMikeButton::f2, 7 },
    { SpeechMikeButton::f3, 7 },
    { SpeechMikeButton::f4, 7 },
    { SpeechMikeButton::command, 7 },
    { SpeechMikeButton::scanSuccess, 7 },
};

} // namespace

int speechMikeButtonMask(SpeechMikeButton button)
{
    switch (button) {
    case SpeechMikeButton::record:
        return 0x01;
    case SpeechMikeButton::stop:
        return 0x02;
    case SpeechMikeButton::play:
        return 0x04;
    case SpeechMikeButton::forward:
        return 0x08;
    case SpeechMikeButton::rewind:
        return 0x10;
    case SpeechMikeButton::command:
        return 0x20;
    case SpeechMikeButton::f1:
        return 0x02;
    case SpeechMikeButton::f2:
        return 0x04;
    case SpeechMikeButton::f3:
        return 0x08;
    case SpeechMikeButton::f4:
        return 0x10;
    case SpeechMikeButton::insOvr:
        return 0x40;
    case SpeechMikeButton::instr:
        return 0x80;
    case SpeechMikeButton::scanEnd:
        return 0x01;
    case SpeechMikeButton::scanSuccess:
        return 0x80;
    case SpeechMikeButton::eolPrio:
        return 0x20;
    }
    return 0;
}

QString speechMikeButtonName(SpeechMikeButton button)
{
    // The enum value is the index, so a new button needs its name at the same position here.
    static const char* const names[] = { "record", "stop", "play", "forward", "rewind", "command", "f1", "f2", "f3",
        "f4", "insOvr", "instr", "scanEnd", "scanSuccess", "eolPrio" };
    return QString::fromLatin1(names[static_cast<int>(button)]);
}

int ledModeCode(LedMode mode)
{
    return mode == LedMode::blinkFast ? 2 : 0;
}

bool SpeechMikeDecoder::isValidReport(const std::vector<int>& data) const
{
    // The sizes cover the highest index decodeButtons reads in each layout, 8 and 9, and are
    // tested before the data is touched.
    return (data.size() >= 9 && data[0] == 0x80) || (data.size() >= 10 && data[1] == 0x80);
}

SpeechMikeButtons SpeechMikeDecoder::decodeButtons(const std::vector<int>& data) const
{
    SpeechMikeButtons buttons;
    if (!isValidReport(data))
        return buttons;
    if (data[0] == 0x80) {
        for (const auto& bit : kButtonBits) {
            // Byte 8 = 0x05 gives record and play; byte 7 = 0x82 gives f1 and scanSuccess.
            if (data[bit.byte] & speechMikeButtonMask(bit.button))
                buttons.insert(bit.button);
        }
    } else if (data[9] & 0x01) {
        // Validity without a leading 0x80 means the second layout, so byte 9 exists; only record
        // is read from it.
        buttons.insert(SpeechMikeButton::record);
    }
    return buttons;
}

std::vector<uint8_t> SpeechMikeDecoder::ledCommand(LedMode mode)
{
    std::vector<uint8_t> report(9, 0);
    report[0] = 0x02;
    // blinkFast has code 2, which makes this byte 0x20; off leaves it 0.
    report[6] = static_cast<uint8_t>(ledModeCode(mode) << 4);
    return report;
}

std::unique_ptr<HidDeviceDecoder> HidDeviceDecoderFactory::create(const SupportedHidDevice& device)
{
    switch (device.type) {
    case HidDeviceType::speechMike:
        return std::make_unique<SpeechMikeDecoder>();
    }
    // A type without a case ends here, so a new HidDeviceType needs its own case above.
    return nullptr;
}

} // namespace talvo
