// The dictation microphone end to end, with the recording HID backend in place of hidapi and
// everything else real: the native tools' HID channels, HidBloc, the signed-in dictation, the virtual
// microphone, talvo-service (fixed engine) and the paste plug-in. The replayed SpeechMike reports
// press, hold and release the record button while a text field of another process has the focus.
#include "pemra_utils/async.h"
#include "talvo_app/desktop_window_utils.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/dictation/dictation_recording_controller.h"
#include "talvo_app/tests/support/dictation_rig.h"
#include "talvo_app/dictation/dictation_wiring.h"
#include "talvo_app/hid/hid_bloc.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "talvo_native_tools/native/fake_usb_hid_backend.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::native_tools::FakeUsbHidBackend;
using talvo::testing::DictationRig;
using talvo::testing::waitUntil;

namespace {
void pause(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

native_tools::UsbHidDeviceDescription speechMikeButtons()
{
    native_tools::UsbHidDeviceDescription d;
    d.vendorId = 0x0911;
    d.productId = 0x0C1C;
    d.interfaceNumber = 4;
    d.product = "SpeechMike III";
    d.transport = "USB";
    d.path = "/dev/hidraw7";
    return d;
}

const std::vector<uint8_t> kRecordDown { 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01 };
const std::vector<uint8_t> kRecordUp { 0x80, 0, 0, 0, 0, 0, 0, 0, 0 };
} // namespace

TEST(HidDictationEndToEnd, HeldRecordButtonPutsTheTranscriptIntoTheFocusedFieldAndDrivesTheLed)
{
    auto hid = std::make_shared<FakeUsbHidBackend>();
    hid->setDevices({ speechMikeButtons() });
    DictationRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.setUp({ .serviceArgs = { "--engine", "fixed", "--fixed-text", "Hallo Welt" },
        .name = QStringLiteral("talvo_hid_e2e"),
        .nativeTools = true,
        .hidBackend = hid }));
    const QString speech = talvo::testing::makeSpeechFile(rig.dir.path(), QStringLiteral("hello world"));
    ASSERT_FALSE(speech.isEmpty());

    auto dictation = makeDictationBloc(rig.run, *rig.settings, *rig.backend);
    NavigationBloc navigation(rig.settings.get(), DesktopWindowUtils::platformDefault());
    auto microphoneBloc = std::make_unique<HidBloc>(*dictation, navigation);
    startDetached(microphoneBloc->start());
    ASSERT_TRUE(waitUntil([&] { return hid->reading(0x0911, 0x0C1C); }));
    ASSERT_TRUE(
        waitUntil([&] { return microphoneBloc->connectedDeviceKeys.value().value(QStringLiteral("2321:3100")); }));

    // Pressed, held (the device repeats its report), released two seconds later.
    hid->replay(0x0911, 0x0C1C, { { 0ms, kRecordDown }, { 300ms, kRecordDown }, { 300ms, kRecordDown } });
    auto playing = rig.microphone->play(speech);
    EXPECT_TRUE(waitUntil(
        [&] { return dictation->controller().dictationController().isRecording().value(); }, std::chrono::seconds(2)));
    pause(2000);
    hid->waitForReplay();
    hid->replay(0x0911, 0x0C1C, { { 0ms, kRecordUp } });

    waitUntil([&] { return rig.targetText() == QStringLiteral("Hallo Welt"); }, std::chrono::seconds(30));
    EXPECT_EQ(rig.targetText(), "Hallo Welt");

    const auto ledBlinkFast = std::vector<uint8_t> { 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0 };
    const auto ledOff = std::vector<uint8_t> { 0x02, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ(hid->writes(), (std::vector<std::vector<uint8_t>> { ledBlinkFast, ledOff }));
    const auto calls = hid->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "write 0911:0c1c:4 02 00 00 00 00 00 20 00 00"), calls.end());

    EXPECT_TRUE(rig.waitForPastes());
    if (playing)
        playing->waitForFinished();
}
