// The HID half of the native tools through the window host's channels, with the recording backend
// in place of hidapi: device maps, hot-plug lists, report streams, output reports and their failures.
#include "pemra_utils/async.h"
#include "talvo_app/hid/hid_bloc.h"
#include "talvo_native_tools/channels/native_tools_registration.h"
#include "talvo_native_tools/native/fake_usb_hid_backend.h"
#include "plugin_host/runner.h"
#include "testing/test_support.h"
#include "talvo_native_tools/native/usb_hid_plugin.h"
#include "talvo_app/hid/usb_hid_service.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::native_tools::FakeUsbHidBackend;
using talvo::native_tools::UsbHidDeviceDescription;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// The interface number also forms the path, so speechMike(3) and speechMike(4) are two distinct
// devices, /dev/hidraw3 and /dev/hidraw4, with the same ids. In decimal, as the channel maps and
// keys show them, 0x0911 is 2321 and 0x0C1C is 3100.
UsbHidDeviceDescription speechMike(int interfaceNumber)
{
    UsbHidDeviceDescription d;
    d.vendorId = 0x0911;
    d.productId = 0x0C1C;
    d.versionNumber = 0x0100;
    d.usagePage = 0xFFA0;
    d.usage = 1;
    d.interfaceNumber = interfaceNumber;
    d.manufacturer = "Philips";
    d.product = "SpeechMike III";
    d.transport = "USB";
    d.path = "/dev/hidraw" + std::to_string(interfaceNumber);
    return d;
}

// The tests talk to the service or directly to the runner's channels, and steer the other end
// through the same backend object that was handed to the registration.
class HidChannelsTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeUsbHidBackend> backend = std::make_shared<FakeUsbHidBackend>();
    std::unique_ptr<Runner> runner = std::make_unique<Runner>();
    std::unique_ptr<NativeToolsRegistration> registration = std::make_unique<NativeToolsRegistration>(*runner, backend);
    UsbHidService service;

    // The registration was built on *runner and therefore goes first. Subscriptions held in a test
    // body are already gone by now, since its locals end before TearDown.
    void TearDown() override
    {
        registration.reset();
        runner.reset();
    }
};

} // namespace

TEST_F(HidChannelsTest, ListDevicesCarriesTypedDeviceMaps)
{
    // With no device the answer is an empty list, not an error.
    EXPECT_TRUE(runTask(service.listDevices()).empty());
    backend->setDevices({ speechMike(3), speechMike(4) });
    const auto raw = runTask(
        runner->invokeMethod(QString::fromLatin1(native_tools::kUsbHidMethodChannel), QStringLiteral("listDevices")));
    const auto* list = raw.getIf<EncodableList>();
    ASSERT_TRUE(list && list->size() == 2);
    // The second entry is interface 4, hence the path /dev/hidraw4 below.
    const auto& map = *(*list)[1].getIf<EncodableMap>();
    EXPECT_EQ(map.at(EncodableValue("vendorId")), EncodableValue(int32_t(2321)));
    EXPECT_EQ(map.at(EncodableValue("product")), EncodableValue("SpeechMike III"));
    EXPECT_EQ(map.at(EncodableValue("devicePath")), EncodableValue("/dev/hidraw4"));
    EXPECT_EQ(map.at(EncodableValue("isOpen")), EncodableValue(false));
    // 0xFFA0 is 65440, too large for a signed 16-bit number; it has to arrive positive and whole.
    EXPECT_EQ(map.at(EncodableValue("primaryUsagePage")), EncodableValue(int32_t(0xFFA0)));
    const auto devices = runTask(service.listDevices());
    ASSERT_EQ(devices.size(), 2u);
    // The service turns the same maps into its own struct and keeps the order of the backend.
    EXPECT_EQ(devices[0], (UsbHidDeviceInfo { 2321, 3100, QStringLiteral("/dev/hidraw3") }));
}

TEST_F(HidChannelsTest, ConnectionListsComeAtListenAndOnEveryChangeOnly)
{
    std::vector<size_t> lists;
    // The three handlers take data, errors and the end of the stream; an error fails the test at
    // once, the end is ignored.
    auto watch = service.watchDevices({ [&](const std::vector<UsbHidDeviceInfo>& d) { lists.push_back(d.size()); },
        [](const Error& e) { ADD_FAILURE() << e.text().toStdString(); }, {} });
    // The empty list at listen has to be in before a device is set. Otherwise the first list could
    // already hold the device and the sequence would begin with 1 instead of 0.
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 1; }));
    backend->setDevices({ speechMike(4) });
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 2; }));
    backend->setDevices({ speechMike(4) }); // a udev notice without a change
    backend->setDevices({});
    ASSERT_TRUE(waitUntil([&] { return lists.size() == 3; }));
    // Gives a surplus list the chance to arrive before the comparison. Had the repeated device
    // been reported, the sizes would begin 0, 1, 1.
    drainEvents();
    EXPECT_EQ(lists, (std::vector<size_t> { 0, 1, 0 }));
    watch->cancel();
    // Cancelling reaches the backend with a delay, so the stop is waited for. The calls are copied
    // once, so both iterators belong to the same container.
    ASSERT_TRUE(waitUntil([&] {
        auto calls = backend->calls();
        return std::count(calls.begin(), calls.end(), "stopMonitor") == 1;
    }));
}

TEST_F(HidChannelsTest, ReportsFlowUntilTheDeviceVanishes)
{
    backend->setDevices({ speechMike(4) });
    std::vector<std::vector<int>> reports;
    bool done = false;
    auto listen = service.listenReports(0x0911, 0x0C1C,
        { [&](const UsbHidReportEvent& r) { reports.push_back(r.data); },
            [](const Error& e) { ADD_FAILURE() << e.text().toStdString(); }, [&] { done = true; } });
    // listenReports returns before the device is open; the replay has to wait for a reader.
    ASSERT_TRUE(waitUntil([&] { return backend->reading(0x0911, 0x0C1C); }));
    // Nine bytes and then ten, the second with a leading zero: a report is passed on in its full
    // length, with 0x80 arriving as 128 and not as a negative number.
    backend->replay(0x0911, 0x0C1C,
        { { 0ms, { 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01 } }, { 10ms, { 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01 } } });
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], (std::vector<int> { 0, 128, 0, 0, 0, 0, 0, 0, 0, 1 }));
    // The replay has to be over before the device vanishes, so that the two do not overlap.
    backend->waitForReplay();
    // A vanished device ends the stream through the done handler; the error handler would fail the
    // test.
    backend->vanishWhileReading(0x0911, 0x0C1C);
    ASSERT_TRUE(waitUntil([&] { return done; }));

    // A new listen after the device came back reads again.
    reports.clear();
    auto again = service.listenReports(
        0x0911, 0x0C1C, { [&](const UsbHidReportEvent& r) { reports.push_back(r.data); }, {}, {} });
    ASSERT_TRUE(waitUntil([&] { return backend->reading(0x0911, 0x0C1C); }));
    // Here the listener ends the reading, not the device, and the backend has to let go of it just
    // the same.
    again->cancel();
    ASSERT_TRUE(waitUntil([&] { return !backend->reading(0x0911, 0x0C1C); }));
}

TEST_F(HidChannelsTest, ADeviceTheUserMayNotOpenGivesTheHint)
{
    backend->setDevices({ speechMike(4) });
    // The device stays listed, so what fails is the opening and not the search for it.
    backend->denyAccess(true);
    std::optional<ChannelError> failure;
    auto listen = service.listenReports(0x0911, 0x0C1C,
        { {},
            [&](const Error& e) {
                // The handler gets the base type. An error of another kind leaves failure empty
                // and the wait above the checks runs out.
                if (auto* c = dynamic_cast<const ChannelError*>(&e))
                    failure = *c;
            },
            {} });
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure->code(), "PERMISSION_DENIED");
    EXPECT_TRUE(failure->text().contains(QStringLiteral("/etc/udev/rules.d/70-talvo-dictation-microphone.rules")))
        << failure->text().toStdString();
    EXPECT_FALSE(backend->reading(0x0911, 0x0C1C));
}

TEST_F(HidChannelsTest, SendDataGoesOutAsOneReportAndBadArgumentsAreRefused)
{
    backend->setDevices({ speechMike(4) });
    // The caller gives only the bytes; the service adds the ids and interface 4, as the recorded
    // write below shows.
    EXPECT_TRUE(runTask(service.sendData({ 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0 })));
    // A failed write comes back as false and not as an exception. The backend still records it,
    // which matters for the count at the end.
    backend->setWriteResult(false);
    EXPECT_FALSE(runTask(service.sendData({ 0x02, 0, 0, 0, 0, 0, 0, 0, 0 })));
    const auto calls = backend->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "write 0911:0c1c:4 02 00 00 00 00 00 20 00 00"), 1);

    // Everything but data is valid, so the refusal can only come from the bytes being sent as a
    // list of numbers.
    EncodableMap noData { { EncodableValue("vendorId"), EncodableValue(int32_t(2321)) },
        { EncodableValue("productId"), EncodableValue(int32_t(3100)) },
        { EncodableValue("interfaceNumber"), EncodableValue(int32_t(4)) },
        { EncodableValue("data"), EncodableValue(EncodableList { EncodableValue(int32_t(2)) }) } };
    try {
        runTask(runner->invokeMethod(
            QString::fromLatin1(native_tools::kUsbHidMethodChannel), QStringLiteral("sendData"), noData));
        ADD_FAILURE() << "accepted a list for the bytes";
    } catch (const ChannelError& e) {
        EXPECT_EQ(e.code(), "BAD_ARGS");
    }
    // The two writes from above; the refused call never got as far as the backend.
    EXPECT_EQ(backend->writes().size(), 2u);
}

// Each case opens the device once, disturbs it in its own way and then requires a press and
// release to give exactly one start and one stop.
TEST(HidReconnect, TheRecordButtonWorksAgainAfterTheReaderEnded)
{
    const std::vector<uint8_t> recordDown { 0x80, 0, 0, 0, 0, 0, 0, 0, 0x01 };
    const std::vector<uint8_t> recordUp { 0x80, 0, 0, 0, 0, 0, 0, 0, 0 };
    // Only the path differs, so to the bloc it is the same microphone at another node.
    auto atNode = [](const char* path) {
        auto device = speechMike(4);
        device.path = path;
        return device;
    };
    // listedAfter has three meanings: absent leaves the list alone, an empty one takes the device
    // away and lists it again later, a filled one replaces the list in one step.
    struct Case {
        const char* name;
        bool readerEnds;
        // What the system lists afterwards; absent: no new list at all.
        std::optional<std::vector<UsbHidDeviceDescription>> listedAfter;
        // A reopen after the pause may come before a new list, which then opens once more.
        int mostOpens;
    };
    // The limits include the first open. With an ended reader and an unchanged list that makes 1 +
    // 1 = 2; where a new list can follow the reopen it is 1 + 1 + 1 = 3. In the third case the old
    // reader never ended, so only the new list opens again, which gives 2.
    const Case cases[] = {
        { "reader ends, the list stays the same", true, std::nullopt, 2 },
        { "reader ends, the device comes back at a new node", true,
            std::vector<UsbHidDeviceDescription> { atNode("/dev/hidraw9") }, 3 },
        { "a new node while the old reader still runs", false,
            std::vector<UsbHidDeviceDescription> { atNode("/dev/hidraw9") }, 2 },
        { "reader ends, the device leaves and is listed again", true, std::vector<UsbHidDeviceDescription> {}, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<FakeUsbHidBackend>();
        backend->setDevices({ atNode("/dev/hidraw4") });
        Runner runner;
        NativeToolsRegistration registration(runner, backend);
        QStringList calls;
        bool recording = false;
        // The third trigger returns the flag that the first two set, so the bloc sees the
        // recording state change as its own calls take effect. The lambdas refer to calls and
        // recording, which are declared earlier and so outlive the bloc.
        auto bloc = std::make_unique<HidBloc>(HidBloc::Triggers {
            [&]() -> QCoro::Task<void> {
                calls << QStringLiteral("start");
                recording = true;
                co_return;
            },
            [&](bool) -> QCoro::Task<void> {
                calls << QStringLiteral("stop");
                recording = false;
                co_return;
            },
            [&] { return recording; },
        });
        startDetached(bloc->start());
        ASSERT_TRUE(waitUntil([&] { return backend->reading(0x0911, 0x0C1C); }));
        ASSERT_TRUE(waitUntil([&] { return bloc->connectedDeviceKeys.value().contains(QStringLiteral("2321:3100")); }));

        if (c.readerEnds) {
            backend->vanishWhileReading(0x0911, 0x0C1C);
            // Checked without waiting: from here on, a reader can only be a reopened one.
            ASSERT_FALSE(backend->reading(0x0911, 0x0C1C));
        }
        if (c.listedAfter) {
            backend->setDevices(*c.listedAfter);
            // The bloc must have seen the empty list before the device returns; otherwise the two
            // changes could pass as none.
            if (c.listedAfter->empty()) {
                ASSERT_TRUE(waitUntil([&] { return bloc->connectedDeviceKeys.value().isEmpty(); }));
                backend->setDevices({ atNode("/dev/hidraw4") });
            }
        }
        auto opens = [&] {
            const auto all = backend->calls();
            return static_cast<int>(std::count(all.begin(), all.end(), "open 0911:0c1c"));
        };
        // The count is needed besides reading, because in the third case the old reader is still
        // running and reading alone would be true at once. The longer limit leaves room for the
        // pause before a reopen.
        ASSERT_TRUE(waitUntil([&] { return opens() >= 2 && backend->reading(0x0911, 0x0C1C); }, 5s));

        backend->replay(0x0911, 0x0C1C, { { 0ms, recordDown }, { 20ms, recordUp } });
        ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
        EXPECT_EQ(calls, (QStringList { QStringLiteral("start"), QStringLiteral("stop") }));
        backend->waitForReplay();
        // Checked after the replay, so that opens which come late are counted too and endless
        // reopening is noticed.
        EXPECT_LE(opens(), c.mostOpens);
        // Destroying the bloc has to end its reader, while the backend, runner and registration
        // are still there to carry that out.
        bloc.reset();
        ASSERT_TRUE(waitUntil([&] { return !backend->reading(0x0911, 0x0C1C); }));
    }
}

// Stays outside the fixture, which would put the recording backend in place.
TEST(HidChannelsLinux, TheRealBackendAnswersWithoutHardware)
{
    Runner runner;
    NativeToolsRegistration registration(runner); // hidapi and udev
    UsbHidService service;
    const auto devices = runTask(service.listDevices());
    // Empty means that no list has come yet, which is different from a list with 0 devices.
    std::optional<size_t> firstList;
    auto watch = service.watchDevices({ [&](const std::vector<UsbHidDeviceInfo>& d) { firstList = d.size(); },
        [](const Error& e) { ADD_FAILURE() << e.text().toStdString(); }, {} });
    ASSERT_TRUE(waitUntil([&] { return firstList.has_value(); }));
    // Compared with the direct query and not with 0, since the machine running the test may have
    // HID devices of its own.
    EXPECT_EQ(*firstList, devices.size());
    watch->cancel();
    // The LED command has nowhere to go without the microphone.
    EXPECT_FALSE(runTask(service.sendData({ 0x02, 0, 0, 0, 0, 0, 0x20, 0, 0 })));
}
