// The keyboard listener on a real X server: another process's text field has the focus, xdotool types
// through XTest (which XInput2 reports as raw events), and the codes reach the application's side of
// the channels. The keys still reach the focused field: the listener never grabs.
#include "app_settings_bloc.h"
#include "hotkey_bloc.h"
#include "hotkey_service.h"
#include "native_tools_registration.h"
#include "runner.h"
#include "test_support.h"

#include "../../pemra_auth/tests/memory_key_value_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace talvo;
using namespace talvo::LogicalKeys;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// The assertions are fatal for this helper alone: after a failure it returns, and the calling test
// runs on with the failure recorded.
void xdotool(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(p.waitForFinished(10000)) << arguments.join(' ').toStdString();
    ASSERT_EQ(p.exitCode(), 0) << arguments.join(' ').toStdString();
}

// The condition never holds, so this lasts the whole time given. The tests use it to let late or
// unwanted events show up.
void pause(int ms)
{
    waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// A text field in another process that holds the keyboard focus.
struct Target {
    // The directory is declared first because the path in output is built from it. Members are
    // destroyed in reverse, so it is also removed last, after the process that writes into it.
    QTemporaryDir dir;
    QProcess process;
    QString output = dir.filePath(QStringLiteral("typed.txt"));

    // Returns once the helper program has printed "ready", or after 20 seconds with a failure
    // recorded. A constructor cannot use ASSERT, which needs a function returning void.
    Target()
    {
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/x11_text_target"), { output });
        EXPECT_TRUE(
            waitUntil([&] { return process.readAllStandardOutput().contains("ready"); }, std::chrono::seconds(20)));
    }
    // The process is killed and waited for in the body, before the members and the directory with
    // its output go.
    ~Target()
    {
        process.kill();
        process.waitForFinished();
    }
    // Reads the file anew on each call; a file that cannot be opened counts as no text yet.
    QString text() const
    {
        QFile f(output);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

struct X11Fixture : ::testing::Test {
    Runner runner;
    // Optional so that it is built in SetUp, after the check for a display. It is declared after
    // the runner it refers to and is therefore destroyed before it.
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
    // Control_L is expected as 162 and k as 75. Each event is stored as direction and code, so
    // pressing Control_L adds "down 162".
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
    // Waits for both ends: four events on the application's side and the letter in the other
    // process. The pause after it gives a surplus event, such as one for the unlistened a, time to
    // arrive and fail the comparison.
    waitUntil([&] { return events.size() >= 4 && target.text().contains('a'); }, std::chrono::seconds(5));
    pause(200);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(events, (QStringList { "down 162", "down 75", "up 75", "up 162" }));
    EXPECT_EQ(target.text(), "a"); // the field got its keys

    // holding a key (auto-repeat on) reports one press
    events.clear();
    xdotool({ "keydown", "Control_L" });
    // Long enough for auto-repeat to set in. Repeats passed on would add further "down 162"
    // entries between the two expected ones.
    pause(700);
    xdotool({ "keyup", "Control_L" });
    waitUntil([&] { return events.size() >= 2; }, std::chrono::seconds(5));
    pause(200);
    EXPECT_EQ(events, (QStringList { "down 162", "up 162" }));

    // After the cancel the same key that was reported above must leave the list empty. The list is
    // cleared after the cancel, so earlier events do not count.
    listen->cancel();
    events.clear();
    xdotool({ "key", "Control_L" });
    pause(400);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(X11Fixture, SettingsChangeListensForTheNewKeysOnly)
{
    Target target;
    auto store = std::make_shared<talvo::testing::MemoryKeyValueStore>();
    AppSettingsBloc settings(store);
    QStringList triggered;
    // The two callbacks stand in for starting and stopping a dictation and just log their name, so
    // the order and number of calls can be compared. The flag passed to the second one is ignored.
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
    // Replaces the default hotkey while the component is already running; the new pair has to take
    // effect without another start().
    runTask(settings.updateAppSettingsBuilder([](const AppSettings& s) {
        return s.copyWith({ .hotkeys = std::vector<LogicalKey> { controlLeft, letter('k') } });
    }));
    pause(300);

    // Two keys make one hotkey: pressing both and releasing both in reverse order must give a
    // single start and a single stop, not one pair per key.
    xdotool({ "keydown", "Control_L", "k" });
    xdotool({ "keyup", "k", "Control_L" });
    waitUntil([&] { return triggered.size() >= 2; }, std::chrono::seconds(5));
    EXPECT_EQ(triggered, (QStringList { "start", "stop" }));

    runTask(settings.updateAppSettingsBuilder(
        [](const AppSettings& s) { return s.copyWith({ .hotkeys = std::vector<LogicalKey> { shiftRight } }); }));
    pause(300);
    triggered.clear();
    // The former pair is pressed first and must do nothing. Were it still active, the log would
    // hold start and stop twice, four entries instead of two.
    xdotool({ "keydown", "Control_L", "k" });
    xdotool({ "keyup", "k", "Control_L" });
    xdotool({ "keydown", "Shift_R" });
    xdotool({ "keyup", "Shift_R" });
    waitUntil([&] { return triggered.size() >= 2; }, std::chrono::seconds(5));
    // The wait above ends at the second entry, so this pause is what lets a third one be noticed.
    pause(300);
    EXPECT_EQ(triggered, (QStringList { "start", "stop" }));
}

TEST(NativeKeyboardListenerTest, WaylandWithoutX11IsReportedAsUnavailable)
{
    // The environment belongs to the whole process, so both values are kept and put back for the
    // tests that follow.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    {
        // The inner scope ends the runner, the registration and the subscription while the changed
        // environment is still in place.
        Runner runner;
        NativeToolsRegistration registration(runner);
        std::optional<QString> code, text;
        // No key handler is given, as this test is about the error alone.
        auto listen = HotkeyService().listen({ 163 }, { {}, [&](const Error& e) {
                                                           // The code is set for a ChannelError and stays empty
                                                           // for another kind of error, which then fails the
                                                           // comparison with kHotkeysUnavailableCode.
                                                           if (auto* channel = dynamic_cast<const ChannelError*>(&e))
                                                               code = channel->code();
                                                           text = e.text();
                                                       } });
        // Waiting for the text is enough: the handler sets it after the code.
        waitUntil([&] { return text.has_value(); });
        EXPECT_EQ(code, QString::fromLatin1(kHotkeysUnavailableCode));
        EXPECT_TRUE(text && text->contains("Wayland session without X11 access")) << text.value_or("").toStdString();
    }
    qputenv("DISPLAY", display);
    // An empty saved value is restored by removing the variable, so that it does not remain set to
    // nothing.
    if (wayland.isEmpty())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", wayland);
}
