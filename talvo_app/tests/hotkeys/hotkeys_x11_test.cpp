// The keyboard listener on a real X server: another process's text field has the focus, xdotool types
// through XTest (which XInput2 reports as raw events), and the codes reach the application's side of
// the channels. The keys still reach the focused field: the listener never grabs.
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/hotkeys/change_hotkeys_modal.h"
#include "desktop_autopaste/desktop_autopaste.h"
#include "talvo_app/hotkeys/hotkey_bloc.h"
#include "talvo_app/hotkeys/hotkey_service.h"
#include "pemra_components/modal.h"
#include "talvo_native_tools/channels/native_tools_registration.h"
#include "desktop_autopaste/own_synthetic_input.h"
#include "plugin_host/runner.h"
#include "testing/test_support.h"

#include "testing/fakes/fake_key_value_store.h"
#include "pemra_components/tests/component_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace talvo;
using namespace talvo::LogicalKeys;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(p.waitForFinished(10000)) << arguments.join(' ').toStdString();
    ASSERT_EQ(p.exitCode(), 0) << arguments.join(' ').toStdString();
}

void pause(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// A text field in another process that holds the keyboard focus.
struct Target {
    QTemporaryDir dir;
    QProcess process;
    QString output = dir.filePath(QStringLiteral("typed.txt"));

    Target()
    {
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_text_target"), { output });
        EXPECT_TRUE(
            waitUntil([&] { return process.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)));
    }
    ~Target()
    {
        process.kill();
        process.waitForFinished();
    }
    QString text() const
    {
        QFile f(output);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// A HotkeyBloc on the real listener whose dictation triggers are recorded as "start" and "stop".
struct RecordedHotkeys {
    AppSettingsBloc settings { std::make_shared<talvo::testing::FakeKeyValueStore>() };
    QStringList triggered;
    HotkeyBloc bloc { { [this]() -> QCoro::Task<void> {
                           triggered << "start";
                           co_return;
                       },
                          [this](bool) -> QCoro::Task<void> {
                              triggered << "stop";
                              co_return;
                          } },
        settings };

    explicit RecordedHotkeys(std::vector<LogicalKey> hotkeys)
    {
        bloc.start();
        drainEvents();
        runTask(settings.updateAppSettingsBuilder(
            [hotkeys](const AppSettings& s) { return s.copyWith({ .hotkeys = hotkeys }); }));
        pause(300); // the native side takes the new codes
    }
    // Waits for `count` triggers, then a little longer for any that should not come.
    QStringList await(int count)
    {
        waitUntil([&] { return triggered.size() >= count; }, std::chrono::seconds(5));
        pause(300);
        return std::exchange(triggered, {});
    }
};

// The X11 name of a sided modifier hotkey key, for xdotool.
const char* keysymName(LogicalKey key)
{
    if (key == controlLeft || key == metaLeft)
        return "Control_L"; // the left Win key listens on left Control's code
    if (key == shiftLeft)
        return "Shift_L";
    return "Control_R";
}

struct X11Fixture : ::testing::Test {
    Runner runner;
    std::optional<NativeToolsRegistration> registration;
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run inside scripts/test-env";
        registration.emplace(runner);
    }
};

} // namespace

TEST_F(X11Fixture, ListenedCodesArriveWhileAnotherProcessHasTheFocus)
{
    Target target;
    HotkeyService service;
    QStringList events;
    QStringList errors;
    auto listen = service.listen({ 162, 75 },
        { [&](const KeyCodeEvent& e) {
             events << QStringLiteral("%1 %2").arg(e.type == KeyCodeEventType::down ? "down" : "up").arg(e.keyCode);
         },
            [&](const Error& e) { errors << e.text(); } });
    pause(300);

    xdotool({ "keydown", "Control_L" });
    xdotool({ "keydown", "k" });
    xdotool({ "keyup", "k" });
    xdotool({ "keyup", "Control_L" });
    xdotool({ "key", "a" }); // not listened
    waitUntil([&] { return events.size() >= 4 && target.text().contains('a'); }, std::chrono::seconds(5));
    pause(200);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(events, (QStringList { "down 162", "down 75", "up 75", "up 162" }));
    EXPECT_EQ(target.text(), "a"); // the field got its keys

    // holding a key (auto-repeat on) reports one press
    events.clear();
    xdotool({ "keydown", "Control_L" });
    pause(700);
    xdotool({ "keyup", "Control_L" });
    waitUntil([&] { return events.size() >= 2; }, std::chrono::seconds(5));
    pause(200);
    EXPECT_EQ(events, (QStringList { "down 162", "up 162" }));

    listen->cancel();
    events.clear();
    xdotool({ "key", "Control_L" });
    pause(400);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(X11Fixture, SettingsChangeListensForTheNewKeysOnly)
{
    Target target;
    auto store = std::make_shared<talvo::testing::FakeKeyValueStore>();
    AppSettingsBloc settings(store);
    QStringList triggered;
    HotkeyBloc bloc({ [&]() -> QCoro::Task<void> {
                         triggered << "start";
                         co_return;
                     },
                        [&](bool) -> QCoro::Task<void> {
                            triggered << "stop";
                            co_return;
                        } },
        settings);
    bloc.start();
    drainEvents();
    runTask(settings.updateAppSettingsBuilder([](const AppSettings& s) {
        return s.copyWith({ .hotkeys = std::vector<LogicalKey> { controlLeft, letter('k') } });
    }));
    pause(300);

    xdotool({ "keydown", "Control_L", "k" });
    xdotool({ "keyup", "k", "Control_L" });
    waitUntil([&] { return triggered.size() >= 2; }, std::chrono::seconds(5));
    EXPECT_EQ(triggered, (QStringList { "start", "stop" }));

    runTask(settings.updateAppSettingsBuilder(
        [](const AppSettings& s) { return s.copyWith({ .hotkeys = std::vector<LogicalKey> { shiftRight } }); }));
    pause(300);
    triggered.clear();
    xdotool({ "keydown", "Control_L", "k" });
    xdotool({ "keyup", "k", "Control_L" });
    xdotool({ "keydown", "Shift_R" });
    xdotool({ "keyup", "Shift_R" });
    waitUntil([&] { return triggered.size() >= 2; }, std::chrono::seconds(5));
    pause(300);
    EXPECT_EQ(triggered, (QStringList { "start", "stop" }));
}

// Every XTest client types through an XTEST slave device; a master added while Talvo runs brings a
// new one, whose keys are still known as synthetic.
TEST_F(X11Fixture, KeysOfXTestDevicesAreMarkedSyntheticAlsoOnNewMasters)
{
    QList<bool> synthetic;
    auto listen = HotkeyService().listen({ 162 }, { [&](const KeyCodeEvent& e) { synthetic << e.synthetic; }, {} });
    pause(300);
    xdotool({ "key", "Control_L" });
    ASSERT_TRUE(waitUntil([&] { return synthetic.size() == 2; }));
    EXPECT_EQ(synthetic, (QList<bool> { true, true }));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XIAddMasterInfo add { XIAddMaster, const_cast<char*>("talvo extra"), True, True };
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(display, False);
    int pointer = -1, count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    for (int i = 0; i < count; ++i)
        if (QByteArray(devices[i].name) == "talvo extra pointer")
            pointer = devices[i].deviceid;
    XIFreeDeviceInfo(devices);
    ASSERT_GE(pointer, 0);
    // This client's XTest keys now come from the new master's XTEST keyboard.
    XISetClientPointer(display, None, pointer);
    pause(300);
    synthetic.clear();
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
    EXPECT_TRUE(waitUntil([&] { return synthetic.size() == 2; }));
    EXPECT_EQ(synthetic, (QList<bool> { true, true }));

    XIRemoveMasterInfo remove { XIRemoveMaster, pointer, XIFloating, 0, 0 };
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    XCloseDisplay(display);
}

TEST(NativeKeyboardListenerTest, WaylandWithoutX11IsReportedAsUnavailable)
{
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    {
        Runner runner;
        NativeToolsRegistration registration(runner);
        std::optional<QString> code, text;
        auto listen = HotkeyService().listen({ 163 }, { {}, [&](const Error& e) {
                                                           if (auto* channel = dynamic_cast<const ChannelError*>(&e))
                                                               code = channel->code();
                                                           text = e.text();
                                                       } });
        waitUntil([&] { return text.has_value(); });
        EXPECT_EQ(code, QString::fromLatin1(kHotkeysUnavailableCode));
        EXPECT_TRUE(text && text->contains("Wayland session without X11 access")) << text.value_or("").toStdString();
    }
    qputenv("DISPLAY", display);
    if (wayland.isEmpty())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", wayland);
}

// Talvo's own paste and typing press Ctrl, Shift and letters through XTest; those keys start no
// dictation, whatever hotkey shares them. The same keys from xdotool still do.
struct OwnInputCase {
    const char* name;
    LogicalKey hotkey;
    bool typing; // pasteIntoCursor instead of the clipboard paste
};

class OwnSyntheticInputTest : public X11Fixture, public ::testing::WithParamInterface<OwnInputCase> { };

TEST_P(OwnSyntheticInputTest, TalvosOwnKeysStartNothingAndXdotoolsDo)
{
    const auto& c = GetParam();
    ASSERT_EQ(
        runner.loadPlugins(QCoreApplication::applicationDirPath()), QStringList { QStringLiteral("typeinto_plugin") });
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(&runner));
    Target target;
    RecordedHotkeys hotkeys({ c.hotkey });

    const QString text = QStringLiteral("Hallo Welt");
    const bool pasted = runTask(
        c.typing ? DesktopAutopaste().pasteIntoCursor(text) : DesktopAutopaste().pasteIntoCursorViaClipboard(text));
    EXPECT_TRUE(pasted);
    waitUntil([&] { return target.text() == text; });
    EXPECT_EQ(target.text(), text);
    waitUntil([] { return !OwnSyntheticInput::instance().active(); });
    EXPECT_EQ(hotkeys.await(0), QStringList {});

    xdotool({ "keydown", keysymName(c.hotkey) });
    xdotool({ "keyup", keysymName(c.hotkey) });
    EXPECT_EQ(hotkeys.await(2), (QStringList { "start", "stop" }));
    DesktopAutopastePlatform::setInstance(std::make_shared<MethodChannelDesktopAutopaste>(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Hotkeys, OwnSyntheticInputTest,
    ::testing::Values(OwnInputCase { "CtrlLeftClipboard", controlLeft, false },
        OwnInputCase { "CtrlLeftTyping", controlLeft, true }, OwnInputCase { "WinLeftClipboard", metaLeft, false },
        OwnInputCase { "WinLeftTyping", metaLeft, true }, OwnInputCase { "ShiftLeftClipboard", shiftLeft, false },
        OwnInputCase { "ShiftLeftTyping", shiftLeft, true }),
    [](const auto& info) { return std::string(info.param.name); });

// A letter hotkey is heard in every configured layout group: "ru,us" users hold Ctrl+K on the key
// that gives "л" in the Russian group.
struct LayoutCase {
    const char* name;
    const char* layouts;
    int activeGroup;
};

class LetterHotkeyLayoutTest : public X11Fixture, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void TearDown() override { QProcess::execute(QStringLiteral("setxkbmap"), { QStringLiteral("us") }); }
};

TEST_P(LetterHotkeyLayoutTest, CtrlKWorksInEveryGroup)
{
    const auto& c = GetParam();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The physical keys, found in the "us" layout: they keep their keycodes when the layout changes.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), { QStringLiteral("us") }), 0);
    XSync(display, False);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode k = XKeysymToKeycode(display, XK_k);
    ASSERT_NE(k, 0);

    RecordedHotkeys hotkeys({ controlLeft, letter('k') });
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), { QString::fromLatin1(c.layouts) }), 0);
    XkbLockGroup(display, XkbUseCoreKbd, unsigned(c.activeGroup));
    XSync(display, False);
    pause(300); // the listener reloads its keymap

    for (const auto& [code, down] : { std::pair { control, true }, { k, true }, { k, false }, { control, false } }) {
        XTestFakeKeyEvent(display, code, down, CurrentTime);
        XSync(display, False);
    }
    EXPECT_EQ(hotkeys.await(2), (QStringList { "start", "stop" }));
    XkbLockGroup(display, XkbUseCoreKbd, 0);
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LetterHotkeyLayoutTest,
    ::testing::Values(LayoutCase { "UsRuLatinActive", "us,ru", 0 }, LayoutCase { "UsRuRussianActive", "us,ru", 1 },
        LayoutCase { "RuUsRussianActive", "ru,us", 0 }, LayoutCase { "RuUsLatinActive", "ru,us", 1 }),
    [](const auto& info) { return std::string(info.param.name); });

// While the hotkey dialog is open, pressing the current hotkey records it as the new one and starts
// no dictation (whose transcript would land in the dialog); closed, the hotkey works again.
TEST_F(X11Fixture, OpenHotkeyDialogStartsNoDictation)
{
    RecordedHotkeys hotkeys({ shiftRight });
    talvo::testing::Frame frame;
    auto* settingsPage = new QWidget;
    frame.add(BlocProvider<HotkeyBloc>::create(&hotkeys.bloc, settingsPage));
    auto opened = ChangeHotkeysModal({ controlLeft, letter('k') }).open(settingsPage);
    HotkeyInputArea* input = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (input = frame.window->findChild<HotkeyInputArea*>()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return frame.window->isActiveWindow() && input->hasFocus(); }));

    xdotool({ "keydown", "Shift_R" });
    xdotool({ "keyup", "Shift_R" });
    // the keys reached the dialog
    ASSERT_TRUE(waitUntil([&] { return frame.window->findChild<HotKeyTile*>()->text().contains("Shift (Rechts)"); }));
    EXPECT_EQ(hotkeys.await(0), QStringList {});

    QTest::mouseClick(frame.window->findChild<CupertinoModalCloseButton*>(), Qt::LeftButton);
    EXPECT_FALSE(runTask(std::move(opened)).has_value());
    xdotool({ "keydown", "Shift_R" });
    xdotool({ "keyup", "Shift_R" });
    EXPECT_EQ(hotkeys.await(2), (QStringList { "start", "stop" }));
}
