// The dictation microphone above the native side: the decoder, the device maps, and HidBloc's
// watching, listening and button rules against the recording native tools platform.
#include "pemra_utils/async.h"
#include "talvo_app/cores.h"
#include "pemra_utils/error_reporter.h"
#include "talvo_app/hid/hid_bloc.h"
#include "testing/fakes/fake_talvo_native_tools_platform.h"
#include "talvo_app/hid/speech_mike_decoder.h"
#include "talvo_app/hid/supported_hid_devices.h"
#include "testing/test_support.h"
#include "talvo_app/hid/usb_hid_device_info.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

using Bytes = std::vector<int>;
using B = SpeechMikeButton;

// The 9-byte form has its marker 0x80 in byte 0 and the button bits in bytes 7 and 8. So
// report9(0, 0x01) is record alone, report9(0x02, 0) is f1 alone, and report9(0, 0) is what a
// release of everything looks like.
Bytes report9(int byte7, int byte8)
{
    return { 0x80, 0, 0, 0, 0, 0, 0, byte7, byte8 };
}
// The longer form is shifted by one byte: the marker sits in byte 1 and the record bit in byte 9,
// which is why it needs ten bytes.
Bytes report10(int byte9)
{
    return { 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, byte9 };
}

// Turns a button set into one line of names, in the order the container yields them, so that a
// failed comparison shows which buttons differ.
QString names(const SpeechMikeButtons& buttons)
{
    QStringList list;
    for (auto button : buttons)
        list << speechMikeButtonName(button);
    return list.join(QLatin1Char(','));
}

} // namespace

// Puts each row through both isValidReport and decodeButtons, so a report that is refused must
// also decode to no buttons.
TEST(SpeechMikeDecoder, ReportFormsMarkersAndLengths)
{
    struct Case {
        const char* what;
        Bytes data;
        bool valid;
        SpeechMikeButtons buttons;
    };
    // The bit rows add up to the full one: 0xFE in byte 8 gives seven buttons, its bit 0 adds
    // record, and 0xBF in byte 7 gives seven more. That makes 15, and 0xFF in both bytes gives the
    // same 15, so bit 0x40 of byte 7 stands for no button.
    const Case cases[] = {
        { "record and f1", { 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x01 }, true, { B::record, B::f1 } },
        { "nothing pressed", report9(0, 0), true, {} },
        { "10-byte form, record", report10(0x01), true, { B::record } },
        { "10-byte form knows only record", report10(0xFE), true, {} },
        { "8 bytes", { 0x80, 0, 0, 0, 0, 0, 0, 0x02 }, false, {} },
        { "marker in byte 1 needs 10 bytes", { 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0x01 }, false, {} },
        { "wrong marker", { 0x81, 0, 0, 0, 0, 0, 0, 0, 0x01 }, false, {} },
        { "empty", {}, false, {} },
        { "longer reports are read too", { 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x55, 0x66 }, true, { B::record } },
        { "every bit of bytes 7 and 8", report9(0xFF, 0xFF), true,
            { B::record, B::stop, B::play, B::forward, B::rewind, B::command, B::f1, B::f2, B::f3, B::f4, B::insOvr,
                B::instr, B::scanEnd, B::scanSuccess, B::eolPrio } },
        { "byte 8 bits", report9(0, 0xFE), true,
            { B::stop, B::play, B::forward, B::rewind, B::eolPrio, B::insOvr, B::instr } },
        { "byte 7 bits", report9(0xBF, 0), true,
            { B::scanEnd, B::f1, B::f2, B::f3, B::f4, B::command, B::scanSuccess } },
    };
    // One decoder serves all rows, so nothing may carry over from one report to the next: the
    // empty result after the 10-byte record row would fail if record were remembered.
    SpeechMikeDecoder decoder;
    for (const auto& c : cases) {
        EXPECT_EQ(decoder.isValidReport(c.data), c.valid) << c.what;
        EXPECT_EQ(names(decoder.decodeButtons(c.data)), names(c.buttons)) << c.what;
    }

    // An LED command is nine bytes with 0x02 first and the mode in byte 6: 0x20 for the fast
    // blink, 0 for off. The bloc tests look for the same bytes as text in kBlinkFast and kOff.
    EXPECT_EQ(
        SpeechMikeDecoder::ledCommand(LedMode::blinkFast), (std::vector<uint8_t> { 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0 }));
    EXPECT_EQ(SpeechMikeDecoder::ledCommand(LedMode::off), (std::vector<uint8_t> { 0x02, 0, 0, 0, 0, 0, 0, 0, 0 }));
}

// Checks that the list of known devices, the lookup by ids and the decoder factory agree on the
// one supported device.
TEST(SupportedHidDevices, TheSpeechMikeAndItsTexts)
{
    ASSERT_EQ(SupportedHidDevices::all().size(), 1u);
    // The ids are decimal here and hexadecimal in getDevice below: 2321 is 0x0911 and 3100 is
    // 0x0C1C.
    EXPECT_TRUE(SupportedHidDevices::isSupported(2321, 3100));
    EXPECT_FALSE(SupportedHidDevices::isSupported(2321, 3101));
    // The vendor id comes first; the same two numbers the other way round must not match.
    EXPECT_FALSE(SupportedHidDevices::isSupported(3100, 2321));
    const auto device = SupportedHidDevices::getDevice(0x0911, 0x0C1C);
    ASSERT_TRUE(device.has_value());
    // toString writes the ids in hexadecimal without leading zeros, while hidDeviceKey writes them
    // in decimal. The decimal form is the one used as key in the bloc's maps and in the fake
    // platform's call log.
    EXPECT_EQ(device->toString(), "Philips SpeechMike III (0x911:0xC1C)");
    EXPECT_EQ(device->description, "Professional dictation microphone with buttons");
    EXPECT_EQ(hidDeviceKey(2321, 3100), "2321:3100");
    // A device that is listed as supported must also have a decoder, or its reports could not be
    // turned into buttons.
    ASSERT_NE(HidDeviceDecoderFactory::create(*device), nullptr);
}

TEST(UsbHidDeviceInfo, MembersAreTypeCheckedAndOnlyIdsAndPathKept)
{
    // This map must pass as it stands. It mixes 32-bit and 64-bit integers, so both widths have to
    // count as integers.
    EncodableMap full {
        { EncodableValue("vendorId"), EncodableValue(int32_t(2321)) },
        { EncodableValue("productId"), EncodableValue(int32_t(3100)) },
        { EncodableValue("versionNumber"), EncodableValue(int64_t(0x0102)) },
        { EncodableValue("maxInputReportSize"), EncodableValue(int32_t(64)) },
        { EncodableValue("manufacturer"), EncodableValue("Philips") },
        { EncodableValue("devicePath"), EncodableValue("/dev/hidraw3") },
        { EncodableValue("isOpen"), EncodableValue(false) },
        { EncodableValue("locationId"), EncodableValue() }, // null counts as absent
        { EncodableValue("interfaceNumber"), EncodableValue(int32_t(4)) }, // unknown members are ignored
    };
    // Compared with a value made from just the two ids and the path: the version, report size and
    // manufacturer are accepted but leave no trace in the result.
    EXPECT_EQ(UsbHidDeviceInfo::fromMap(full), (UsbHidDeviceInfo { 2321, 3100, QStringLiteral("/dev/hidraw3") }));
    EXPECT_EQ(UsbHidDeviceInfo::fromMap(full).key(), "2321:3100");

    struct Bad {
        const char* member;
        EncodableValue value;
        const char* message;
    };
    // No value is converted: "2321" is not read as a number, 1.5 is not cut to 1, and the integer
    // 1 is not taken for true. A null productId is refused although a null locationId passes,
    // because the ids are required.
    const Bad bad[] = {
        { "vendorId", EncodableValue("2321"), "Device map member \"vendorId\" must be an integer" },
        { "productId", EncodableValue(), "Device map member \"productId\" must be an integer" },
        { "countryCode", EncodableValue(1.5), "Device map member \"countryCode\" must be an integer" },
        { "product", EncodableValue(int32_t(7)), "Device map member \"product\" must be a text" },
        { "isOpen", EncodableValue(int32_t(1)), "Device map member \"isOpen\" must be a truth value" },
    };
    for (const auto& b : bad) {
        // Each round starts from the good map and sets a single member, so the error can come only
        // from that one.
        auto map = full;
        map[EncodableValue(b.member)] = b.value;
        try {
            // The good map stands first in the list, which shows that one bad entry fails the
            // whole call instead of being skipped.
            UsbHidDeviceInfo::listFrom(EncodableList { EncodableValue(full), EncodableValue(map) });
            ADD_FAILURE() << b.member << " was accepted";
        } catch (const Error& e) {
            // Only the start of the text is compared, so further detail may follow the message.
            EXPECT_TRUE(e.text().startsWith(QString::fromLatin1(b.message))) << e.text().toStdString();
        }
    }
    // Null stands for an empty list of devices, but a value that is not a list, or an entry that
    // is not a map, is an error.
    EXPECT_TRUE(UsbHidDeviceInfo::listFrom(EncodableValue()).empty());
    EXPECT_THROW(UsbHidDeviceInfo::listFrom(EncodableValue("devices")), Error);
    EXPECT_THROW(UsbHidDeviceInfo::listFrom(EncodableList { EncodableValue(int32_t(1)) }), Error);
}

// Covers the events the bloc receives from the native side and the text forms that other tests
// compare with.
TEST(UsbHidEvents, ReportsAndTextForms)
{
    // Report data may arrive as a list of integers or as a byte vector, and both must end as the
    // same plain integers.
    auto fromList = UsbHidReportEvent::fromEvent(EncodableMap { { EncodableValue("data"),
        EncodableValue(EncodableList { EncodableValue(int32_t(128)), EncodableValue(int32_t(1)) }) } });
    EXPECT_EQ(fromList.data, (Bytes { 128, 1 }));
    EXPECT_EQ(fromList.toString(), "UsbHidReportEvent{data: [128, 1]}");
    auto fromBytes = UsbHidReportEvent::fromEvent(
        EncodableMap { { EncodableValue("data"), EncodableValue(std::vector<uint8_t> { 0x80, 0xFF }) } });
    // 0xFF has to come out as 255; read as a signed byte it would be -1, and the bit tests would
    // work on a negative number.
    EXPECT_EQ(fromBytes.data, (Bytes { 128, 255 }));
    // 256 does not fit into a byte and is refused rather than wrapped to 0, which would read as no
    // button pressed.
    EXPECT_THROW(UsbHidReportEvent::fromEvent(EncodableMap {
                     { EncodableValue("data"), EncodableValue(EncodableList { EncodableValue(int32_t(256)) }) } }),
        Error);
    EXPECT_THROW(UsbHidReportEvent::fromEvent(EncodableValue("data")), Error);

    EXPECT_EQ((HidDeviceConnectionStatus { { 2321, 3100 }, true }).toString(),
        "HidDeviceConnectionStatus(device: 2321:3100, isConnected: true)");
    EXPECT_EQ((HidDeviceConnectionStatus { { 1, 2 }, false }).toString(),
        "HidDeviceConnectionStatus(device: 1:2, isConnected: false)");

    // The usages are plain integers, and the value may be negative, so -3 must keep its sign.
    // elementType is allowed to be present, yet the result equals an event made from the three
    // numbers alone.
    EncodableMap element { { EncodableValue("usage"), EncodableValue(int32_t(0x30)) },
        { EncodableValue("usagePage"), EncodableValue(int32_t(1)) },
        { EncodableValue("value"), EncodableValue(int32_t(-3)) },
        { EncodableValue("elementType"), EncodableValue("input") } };
    EXPECT_EQ(UsbHidKeyEvent::fromEvent(element), (UsbHidKeyEvent { 0x30, 1, -3 }));
    // isRelative was missing a moment ago and that was fine; once present it must be a truth
    // value, so a text makes the same map fail.
    element[EncodableValue("isRelative")] = EncodableValue("yes");
    EXPECT_THROW(UsbHidKeyEvent::fromEvent(element), Error);
}

namespace {

// The dictation as the button handler sees it: a recording flag and the calls it got.
struct FakeDictation {
    bool recording = false;
    QStringList calls;

    // The three functions capture this object by pointer, so it must stay in place and outlive the
    // bloc that holds them. The fixture ensures that by keeping it as a member, while the bloc is
    // a local of each test.
    HidBloc::Triggers triggers()
    {
        return {
            [this]() -> QCoro::Task<void> {
                calls << QStringLiteral("start");
                recording = true;
                co_return;
            },
            [this](bool isKeyUpEvent) -> QCoro::Task<void> {
                // The two kinds of stop are logged differently, so a test can tell a stop caused
                // by releasing the button from any other.
                calls << (isKeyUpEvent ? QStringLiteral("stop(keyUp)") : QStringLiteral("stop"));
                recording = false;
                co_return;
            },
            [this] { return recording; },
        };
    }
};

// The fake logs each LED command as device and bytes in hexadecimal. count() compares the whole
// line, so a single differing byte makes the count 0.
const QString kBlinkFast = QStringLiteral("sendData 2321:3100:4 02 00 00 00 00 00 20 00 00");
const QString kOff = QStringLiteral("sendData 2321:3100:4 02 00 00 00 00 00 00 00 00");

// Runs a real HidBloc against the fake platform. A test's bloc is a local variable, so it is gone
// before TearDown swaps the platform and before the members it points to are destroyed.
class HidBlocTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTalvoNativeToolsPlatform> platform = std::make_shared<FakeTalvoNativeToolsPlatform>();
    FakeDictation dictation;
    QStringList reported;

    void SetUp() override
    {
        // The platform instance is global and has to be in place before a bloc is made, otherwise
        // the bloc would talk to another one.
        TalvoNativeToolsPlatform::setInstance(platform);
        ErrorReporter::setObserver([this](const QString& text) { reported << text; });
    }
    void TearDown() override
    {
        // The observer captures the fixture, so it has to be removed before the fixture goes away.
        ErrorReporter::setObserver({});
        TalvoNativeToolsPlatform::setInstance(std::make_shared<MethodChannelTalvoNativeTools>(nullptr));
    }

    // Turns true only when start() has run to its end, which is later than the moment the watch is
    // set up. Tests that hold back the device list wait for it.
    bool started = false;

    // Returns while start() may still be waiting for the device list, so callers wait for the
    // state they need before they send anything.
    std::unique_ptr<HidBloc> startBloc()
    {
        auto bloc = std::make_unique<HidBloc>(dictation.triggers());
        // The pointers are passed as parameters because a coroutine keeps its own copies of those.
        // Captures would live in the lambda object, which is gone once startBloc returns.
        auto starting = [](HidBloc* b, bool* done) -> QCoro::Task<void> {
            co_await b->start();
            *done = true;
        };
        startDetached(starting(bloc.get(), &started));
        return bloc;
    }
    // Builds the list the native side would send. Order and duplicates are kept, so the same pair
    // given twice plays a device with two interfaces.
    static EncodableValue devices(std::initializer_list<std::pair<int, int>> ids)
    {
        EncodableList list;
        for (auto [vendor, product] : ids)
            list.push_back(FakeTalvoNativeToolsPlatform::deviceMap(vendor, product));
        return list;
    }
    // Counts from the beginning of the test and is never reset, so a second listen shows up as 2.
    int count(const QString& call) const { return static_cast<int>(platform->calls.count(call)); }
    // Sends a report and lets the button handler and the LED command run.
    void report(const Bytes& data)
    {
        platform->sendReport(2321, 3100, data);
        drainEvents();
    }
};

} // namespace

// The start-up list and the first watched list usually name the same devices; handling both must
// not open a device twice.
TEST_F(HidBlocTest, DevicesListedAtStartAreListenedToOnceWhenTheFirstListFollows)
{
    platform->usbHidDevices = devices({ { 2321, 3100 }, { 2321, 3101 } });
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return bloc->connectedDevices.value().size() == 2; }));
    // Three entries but two keys: the repeated 2321:3100 must fold into the device that is already
    // there.
    platform->sendConnection(devices({ { 2321, 3100 }, { 2321, 3101 }, { 2321, 3100 } })); // two interfaces
    drainEvents();

    // A supported device is followed through its raw reports and gets a decoder; an unsupported
    // one is followed through key events and gets none.
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 1);
    EXPECT_EQ(count(QStringLiteral("listen 2321:3101")), 1);
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3101")), 0);
    EXPECT_TRUE(bloc->hasDecoder(QStringLiteral("2321:3100")));
    EXPECT_FALSE(bloc->hasDecoder(QStringLiteral("2321:3101")));
    EXPECT_EQ(bloc->connectedDeviceKeys.value(),
        (QMap<QString, bool> { { QStringLiteral("2321:3100"), true }, { QStringLiteral("2321:3101"), true } }));
    EXPECT_FALSE(bloc->connectionStatus.value().has_value()); // nothing changed since the start-up list
}

// The opposite order of the test above: the watch delivers the device while the start-up list is
// still on its way.
TEST_F(HidBlocTest, AFirstListBeforeTheStartUpListStillListensOnce)
{
    platform->usbHidDevices = devices({ { 2321, 3100 } });
    // Keeps the start-up listing unanswered until the flag is cleared, which forces this order.
    platform->holdListDevices = true;
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    // No device was known before this list, so the microphone counts as newly connected and a
    // status is published.
    ASSERT_TRUE(bloc->connectionStatus.value().has_value());
    EXPECT_EQ(
        bloc->connectionStatus.value()->toString(), "HidDeviceConnectionStatus(device: 2321:3100, isConnected: true)");
    platform->holdListDevices = false;
    // Waiting for start() to finish makes sure the late start-up list has been handled before the
    // listens are counted.
    ASSERT_TRUE(waitUntil([&] { return started; }));
    drainEvents();
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 1);

    // Buttons are followed once the start-up list is in.
    report(report9(0, 0x01));
    EXPECT_EQ(dictation.calls, QStringList { QStringLiteral("start") });
}

// Unplugging must clear everything kept for the key, or the returning device would be taken for
// one that is already listened to.
TEST_F(HidBlocTest, ALeavingDeviceIsCancelledAndComesBackAsNew)
{
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    report(report9(0, 0x01));
    ASSERT_EQ(bloc->pressedButtons.value(), SpeechMikeButtons { B::record });

    // Each list states all devices present, so an empty one means that the microphone has left.
    platform->sendConnection(devices({}));
    drainEvents();
    EXPECT_EQ(count(QStringLiteral("cancel reports 2321:3100")), 1);
    EXPECT_FALSE(bloc->hasDecoder(QStringLiteral("2321:3100")));
    EXPECT_TRUE(bloc->subscribedKeys().empty());
    EXPECT_TRUE(bloc->connectedDeviceKeys.value().isEmpty());
    EXPECT_EQ(
        bloc->connectionStatus.value()->toString(), "HidDeviceConnectionStatus(device: 2321:3100, isConnected: false)");
    EXPECT_EQ(bloc->pressedButtons.value(), SpeechMikeButtons { B::record }); // kept

    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    // The second listen is the proof that the device was treated as new; the first belongs to its
    // first arrival.
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 2);
    EXPECT_TRUE(platform->hidListening(QStringLiteral("reports 2321:3100")));
}

// An OPEN_FAILED is treated as passing: the bloc tries again after a pause, or sooner if a list
// arrives. PERMISSION_DENIED, tested further down, is final by contrast.
TEST_F(HidBlocTest, AMicrophoneThatCannotBeOpenedYetIsTriedAgainAndAnIdenticalListOpensItAtOnce)
{
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    const ChannelError notThere(
        QStringLiteral("OPEN_FAILED: the device is not connected"), QStringLiteral("OPEN_FAILED"));

    // After a pause of its own.
    platform->failHid(QStringLiteral("reports 2321:3100"), notThere);
    // No list is sent here, so the second listen can only come from the bloc's own retry.
    ASSERT_TRUE(waitUntil([&] { return count(QStringLiteral("listenReports 2321:3100")) == 2; }));
    EXPECT_EQ(count(QStringLiteral("cancel reports 2321:3100")), 1);

    // At once when the same list comes again.
    platform->failHid(QStringLiteral("reports 2321:3100"), notThere);
    // Nothing is waited for except the pending events, so the third listen comes from the repeated
    // list and not from the retry pause. An identical list must therefore not be dropped as
    // "nothing changed" while a device is still unopened.
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 3);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(
        bloc->connectionStatus.value()->toString(), "HidDeviceConnectionStatus(device: 2321:3100, isConnected: true)");

    // The reopened stream has to work, not just exist: a press on it still starts the dictation.
    report(report9(0, 0x01));
    EXPECT_EQ(dictation.calls, QStringList { QStringLiteral("start") });
}

// A device without a decoder still shows its key events, but they never count as pressed buttons.
TEST_F(HidBlocTest, UnsupportedDeviceEventsGoToLastKeyEventAndItsReportsAreNotRead)
{
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3101 } }));
    drainEvents();
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3101")), 0);
    // The event arrives on the "events" stream, the one opened by "listen", not on the "reports"
    // stream of supported devices.
    platform->sendHid(QStringLiteral("events 2321:3101"),
        EncodableMap { { EncodableValue("usage"), EncodableValue(int32_t(0xB0)) },
            { EncodableValue("usagePage"), EncodableValue(int32_t(0x0C)) },
            { EncodableValue("value"), EncodableValue(int32_t(1)) } });
    drainEvents();
    ASSERT_TRUE(bloc->lastKeyEvent.value().has_value());
    EXPECT_EQ(*bloc->lastKeyEvent.value(), (UsbHidKeyEvent { 0xB0, 0x0C, 1 }));
    EXPECT_TRUE(bloc->pressedButtons.value().empty());
}

TEST_F(HidBlocTest, MalformedListsAndFailuresAreReportedAndWatchingGoesOn)
{
    // The start-up listing fails outright here; the watch must be set up all the same, since it is
    // the way devices are found later.
    platform->listDevicesError = ChannelError(QStringLiteral("NO_HANDLER"), QStringLiteral("NO_HANDLER"));
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    drainEvents();
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString(); // ignored at start

    // Both ids are good and only the product has the wrong type, so the refusal comes from the
    // type check and not from an unknown device.
    EncodableMap bad { { EncodableValue("vendorId"), EncodableValue(int32_t(2321)) },
        { EncodableValue("productId"), EncodableValue(int32_t(3100)) },
        { EncodableValue("product"), EncodableValue(int32_t(5)) } };
    platform->sendConnection(EncodableList { EncodableValue(bad) });
    drainEvents();
    // One report for one bad list. The count stays the reference for the checks below.
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("\"product\" must be a text")));
    EXPECT_TRUE(bloc->connectedDevices.value().empty());

    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    // The bad list must not have ended the watch or left a half-known device, so the next good
    // list opens the microphone as usual.
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 1);

    // A microphone the user may not open: a hint, not an error report, and no second listen.
    platform->failHid(QStringLiteral("reports 2321:3100"),
        ChannelError(QStringLiteral("PERMISSION_DENIED: No permission"), QStringLiteral("PERMISSION_DENIED")));
    // The list differs from the last one by 1:2, so it cannot pass as a repeat. Even then the
    // microphone that was refused is not tried again.
    platform->sendConnection(devices({ { 2321, 3100 }, { 1, 2 } }));
    drainEvents();
    EXPECT_EQ(reported.size(), 1);
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 1);
}

// The device repeats its report while a button is held, so the bloc has to act on changes of the
// record button and not on each report.
TEST_F(HidBlocTest, HeldRecordStartsOnceAndItsReleaseStopsWithTheLed)
{
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();

    report(report9(0, 0x01));
    report(report9(0, 0x01));
    report(report10(0x01)); // the same button in the other form
    // The decoder finds no buttons in a report this short. Without the validity check first, it
    // would look like a release and stop the dictation.
    report({ 0x80, 0, 0, 0, 0, 0, 0, 0 }); // 8 bytes: ignored, the button stays held
    EXPECT_EQ(bloc->pressedButtons.value(), SpeechMikeButtons { B::record });
    EXPECT_EQ(dictation.calls, QStringList { QStringLiteral("start") });
    // Three valid reports with record held, but one LED command: the LED follows the change too.
    EXPECT_EQ(count(kBlinkFast), 1);

    // Byte 7 adds f1 and byte 8 is 0x03, record plus one more button. Record is still held, so
    // neither start nor stop may follow.
    report(report9(0x02, 0x03)); // other buttons change nothing
    EXPECT_EQ(dictation.calls, QStringList { QStringLiteral("start") });
    report(report9(0, 0));
    EXPECT_EQ(dictation.calls, (QStringList { QStringLiteral("start"), QStringLiteral("stop(keyUp)") }));
    EXPECT_EQ(count(kOff), 1);
}

// The button can meet a dictation it did not start, or be released after one that never began.
TEST_F(HidBlocTest, RecordDuringAHotkeyDictationOnlyStopsIt)
{
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    dictation.recording = true; // started by the hotkey

    report(report9(0x02, 0x01));
    // Since a dictation is already running, the press calls nothing, but the LED still blinks to
    // show the recording.
    EXPECT_TRUE(dictation.calls.isEmpty());
    EXPECT_EQ(count(kBlinkFast), 1);
    // What counts is that record has gone from the set, not that the set is empty.
    report(report9(0x02, 0x00)); // f1 still held, record released
    EXPECT_EQ(dictation.calls, QStringList { QStringLiteral("stop(keyUp)") });
    EXPECT_EQ(count(kOff), 1);

    // Released while nothing records (the start failed): the LED goes off, nothing is stopped.
    report(report9(0, 0x01));
    // The fake's start sets the flag, so it is cleared by hand to look like a start that did not
    // lead to a recording.
    dictation.recording = false;
    report(report9(0, 0x00));
    // The start belongs to the second press; the list has no second stop, because nothing was
    // recording at the release.
    EXPECT_EQ(dictation.calls, (QStringList { QStringLiteral("stop(keyUp)"), QStringLiteral("start") }));
    EXPECT_EQ(count(kOff), 2);
}

// The LED is only an extra: neither a null reply nor one of the wrong type may hold up the
// dictation or raise an error report.
TEST_F(HidBlocTest, AFailingLedChangesNothing)
{
    platform->sendDataReply = EncodableValue(); // null: not sent
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    platform->sendConnection(devices({ { 2321, 3100 } }));
    drainEvents();
    report(report9(0, 0x01));
    platform->sendDataReply = EncodableValue("garbage");
    report(report9(0, 0x00));
    EXPECT_EQ(dictation.calls, (QStringList { QStringLiteral("start"), QStringLiteral("stop(keyUp)") }));
    // Both commands went out, so the failed blink did not keep the bloc from sending the off
    // command.
    EXPECT_EQ(platform->sentData.size(), 2u);
    EXPECT_TRUE(reported.isEmpty());
    platform->sendDataReply = EncodableValue();
    // Called directly, the function shows how a reply is read: null gives false, true gives true.
    EXPECT_FALSE(runTask(SpeechMikeDecoder::sendLedCommand(LedMode::off)));
    platform->sendDataReply = EncodableValue(true);
    EXPECT_TRUE(runTask(SpeechMikeDecoder::sendLedCommand(LedMode::off)));
}

// The bloc goes away while its start() is still waiting for the device list, so the answer arrives
// with no bloc left to use it.
TEST_F(HidBlocTest, DestroyedWhileLoadingTouchesNothing)
{
    platform->holdListDevices = true;
    platform->usbHidDevices = devices({ { 2321, 3100 } });
    auto bloc = startBloc();
    ASSERT_TRUE(waitUntil([&] { return platform->hidListening(QStringLiteral("watch")); }));
    bloc.reset();
    // Checked without draining events first, so the watch has to be cancelled by the destructor
    // itself.
    EXPECT_EQ(count(QStringLiteral("cancel watch")), 1);
    // Releases the held answer now that the bloc is gone.
    platform->holdListDevices = false;
    drainEvents();
    // The condition is never true, so this is simply a pause of 50 ms in which a late listen would
    // still show up in the count below.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(count(QStringLiteral("listenReports 2321:3100")), 0);
}

// Widgets below the provider must find the bloc that the core owns. The core is declared before
// the root widget, so the widgets are destroyed first.
TEST_F(HidBlocTest, TheSignedInCoreProvidesIt)
{
    AuthenticatedCore core;
    core.hidBloc = std::make_unique<HidBloc>(dictation.triggers());
    QWidget root;
    auto* child = new QWidget;
    MultiBlocProvider::create(core.blocDefiners(), child, &root);
    // Comparing addresses proves that the lookup gives the core's own bloc and not a second one.
    EXPECT_EQ(&HidBloc::of(child), core.hidBloc.get());
    // start() was never called, so a bloc that is only provided knows no devices.
    EXPECT_TRUE(HidBloc::of(child).connectedDeviceKeys.value().isEmpty());
}
