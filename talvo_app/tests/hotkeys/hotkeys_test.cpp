// Hotkey logic: key-code table and display form, the combiner, the re-registration order seen by
// the native side, and the capture rules of the hotkey dialog.
#include "pemra_utils/error_reporter.h"
#include "talvo_app/hotkeys/hotkey_bloc.h"
#include "talvo_app/hotkeys/logical_keys.h"
#include "desktop_autopaste/own_synthetic_input.h"
#include "testing/fakes/fake_talvo_native_tools_platform.h"
#include "talvo_app/hotkeys/setup_hotkeys_listener_bloc.h"
#include "testing/test_support.h"

#include "testing/fakes/fake_key_value_store.h"

#include <gtest/gtest.h>

using namespace talvo;
using namespace talvo::LogicalKeys;
using talvo::testing::drainEvents;

namespace {

// Installs a recording platform for one test.
struct PlatformFixture : ::testing::Test {
    // The fixture keeps its own reference to the installed fake, so a test can send native events
    // through it and read back the recorded calls.
    std::shared_ptr<FakeTalvoNativeToolsPlatform> platform = std::make_shared<FakeTalvoNativeToolsPlatform>();
    void SetUp() override { TalvoNativeToolsPlatform::setInstance(platform); }
    void TearDown() override
    {
        // The instance is static, so the fake is replaced here; otherwise a later test would still
        // reach this test's recorder.
        TalvoNativeToolsPlatform::setInstance(std::make_shared<MethodChannelTalvoNativeTools>(nullptr));
    }
};

} // namespace

TEST(LogicalKeysTest, KeyCodeTable)
{
    // The expected codes show the rules. Function keys run as 111 + n, so f(10) gives 121, the
    // same code as mediaRecord. The sided meta keys share 162 and 163 with the sided Control keys.
    // Keys without a code give -1: the unsided control, escape, an unknown id, and the id 'A',
    // because letters are known by their lowercase id.
    const std::pair<LogicalKey, int> cases[] = {
        { controlLeft, 162 },
        { controlRight, 163 },
        { shiftLeft, 160 },
        { shiftRight, 161 },
        { altLeft, 164 },
        { altRight, 165 },
        { metaLeft, 162 },
        { metaRight, 163 },
        { space, 32 },
        { enter, 13 },
        { backspace, 8 },
        { tab, 9 },
        { arrowUp, 38 },
        { arrowDown, 40 },
        { arrowLeft, 37 },
        { arrowRight, 39 },
        { f(1), 112 },
        { f(10), 121 },
        { f(15), 126 },
        { letter('a'), 65 },
        { letter('z'), 90 },
        { digit(0), 48 },
        { digit(9), 57 },
        { numpad(0), 96 },
        { numpad(9), 105 },
        { mediaRecord, 121 },
        { control, -1 },
        { escape, -1 },
        { LogicalKey { 0x100000a00 }, -1 },
        { LogicalKey { 'A' }, -1 },
    };
    for (const auto& [key, code] : cases)
        EXPECT_EQ(windowsKeyCodeFromLogicalKey(key), code) << key.toString().toStdString();
    // The stored default is the right meta key and listens for right Control.
    EXPECT_EQ(metaRight.keyId, LogicalKey::kMetaRightId);
}

TEST(LogicalKeysTest, ParseHotkey)
{
    // Modifiers come before other keys whatever the input order, so { a, controlLeft } reads "Ctrl
    // (Links) + A", while several modifiers keep the order they were given in. Two keys with the
    // same label, such as metaLeft and controlLeft, show it once.
    const std::pair<std::vector<LogicalKey>, QString> cases[] = {
        { {}, "" }, { { letter('a'), controlLeft }, "Ctrl (Links) + A" },
        // the sided Win keys listen on the Control codes and are named after them
        { { metaRight }, "Ctrl (Rechts)" }, { { metaLeft, letter('k') }, "Ctrl (Links) + K" },
        { { metaLeft, controlLeft }, "Ctrl (Links)" }, { { shiftLeft, metaRight }, "Shift (Links) + Ctrl (Rechts)" },
        { { shiftRight, controlLeft, digit(5) }, "Shift (Rechts) + Ctrl (Links) + 5" },
        { { meta, control, shift, alt }, "Win + Ctrl + Shift + Alt" },
        { { altRight, f(5), enter }, "Alt (Rechts) + F5 + Enter" },
        { { controlRight, numpad(1), arrowUp }, "Ctrl (Rechts) + Numpad 1 + Arrow Up" },
        { { controlLeft, LogicalKey { 0x100000a00 } }, "Ctrl (Links)" }, // an unknown key has no label
    };
    for (const auto& [keys, text] : cases)
        EXPECT_EQ(parseHotkey(keys), text);
}

// One step of a combiner run: the native event (status, code) and what the combiner emits.
struct CombinerStep {
    const char* status;
    int code;
    const char* emitted; // "down", "up" or ""
    // Both flags default to false, so a step that names neither is a real key press outside
    // Talvo's own input.
    bool synthetic = false; // injected by a program
    bool duringOwnInput = false; // while Talvo itself pastes or types
};

// The listen text is the exact native call expected on subscription. It holds one code per hotkey
// key in the given order, duplicates and -1 included.
struct CombinerCase {
    const char* name;
    std::vector<LogicalKey> hotkey;
    const char* listen;
    std::vector<CombinerStep> steps;
};

class CombinerTest : public PlatformFixture, public ::testing::WithParamInterface<CombinerCase> { };

// One combiner runs through all steps of a case, so the keys held after one step decide what the
// next one emits. Steps can't be reordered or dropped on their own.
TEST_P(CombinerTest, EmitsWholeCombinationEdges)
{
    const auto& c = GetParam();
    HotkeyCombinerListener combiner(c.hotkey, std::make_shared<HotkeyService>());
    QStringList emitted;
    auto subscription = combiner.listen(
        { [&](KeyCodeEventType t) { emitted << (t == KeyCodeEventType::down ? "down" : "up"); }, {} });
    // Constructing the combiner and listening to it must together make exactly one native call. A
    // mismatch ends the case, since the steps rely on that registration.
    ASSERT_EQ(platform->calls, QStringList { c.listen });
    for (const auto& step : c.steps) {
        // Each step is judged by itself, so what the previous one emitted is dropped first.
        emitted.clear();
        // The scope lives until the end of this loop pass, so Talvo's own input counts as active
        // while the event is sent and checked.
        std::optional<OwnSyntheticInputScope> own;
        if (step.duringOwnInput)
            own.emplace();
        else // past the tail of an earlier paste
            ASSERT_TRUE(talvo::testing::waitUntil([] { return !OwnSyntheticInput::instance().active(); }));
        // The event is checked right after this call without running the event loop, so the
        // combiner has to emit synchronously.
        platform->send(EncodableMap { { EncodableValue("status"), EncodableValue(step.status) },
            { EncodableValue("keyCode"), EncodableValue(static_cast<int32_t>(step.code)) },
            { EncodableValue("synthetic"), EncodableValue(step.synthetic) } });
        // An empty string starts with the terminating zero, so "" becomes an empty list, meaning
        // the step must emit nothing.
        const QStringList expected = *step.emitted ? QStringList { step.emitted } : QStringList {};
        EXPECT_EQ(emitted, expected) << step.status << " " << step.code;
    }
}

// In ControlD, 162 alone emits nothing and 68 completes the pair. Releasing 68 ends it, pressing
// 68 again completes it once more because 162 is still held, and releasing 162 ends it, so the
// last release of 68 is silent. Code 121 completes a hotkey by itself, even one whose -1 key can't
// be matched by 27. In the last case an event is ignored when it is both synthetic and sent during
// own input; with just one of the two flags it counts.
INSTANTIATE_TEST_SUITE_P(Cases, CombinerTest,
    ::testing::Values(CombinerCase { "ControlD", { controlLeft, letter('d') }, "listen [162, 68]",
                          { { "down", 162, "" }, { "down", 68, "down" }, { "up", 68, "up" }, { "down", 68, "down" },
                              { "up", 162, "up" }, { "up", 68, "" } } },
        CombinerCase { "MediaRecordCompletesAnyHotkey", { controlLeft, letter('d') }, "listen [162, 68]",
            { { "down", 121, "down" }, { "down", 162, "" }, { "up", 121, "up" } } },
        CombinerCase { "MetaRightListensForRightControl", { metaRight }, "listen [163]",
            { { "down", 92, "" }, { "up", 92, "" }, { "down", 163, "down" }, { "up", 163, "up" } } },
        CombinerCase { "EqualCodesCountOnce", { metaLeft, controlLeft }, "listen [162, 162]",
            { { "down", 162, "down" }, { "up", 162, "up" } } },
        CombinerCase { "RepeatedDownAndStrayUpChangeNothing", { shiftLeft, letter('k') }, "listen [160, 75]",
            { { "up", 75, "" }, { "down", 160, "" }, { "down", 160, "" }, { "down", 75, "down" }, { "down", 75, "" },
                { "up", 90, "" }, { "up", 160, "up" } } },
        CombinerCase { "KeyOutsideTableNeverCompletes", { controlLeft, escape }, "listen [162, -1]",
            { { "down", 162, "" }, { "down", 27, "" }, { "down", 121, "down" }, { "up", 121, "up" } } },
        // Talvo's own Ctrl+V neither starts nor, released around a held hotkey, stops a dictation;
        // xdotool's keys and the user's real release during a paste still count.
        CombinerCase { "OwnSyntheticKeysChangeNothing", { controlLeft }, "listen [162]",
            { { "down", 162, "", true, true }, { "up", 162, "", true, true }, { "down", 162, "down", true },
                { "up", 162, "", true, true }, { "down", 162, "", true, true }, { "up", 162, "up", false, true },
                { "down", 162, "down", true }, { "up", 162, "up", true } } }),
    [](const auto& info) { return std::string(info.param.name); });

// Bad events arrive as errors on the same subscription and must leave the held keys alone. Had one
// of them marked 163 as held, the final valid press would look like a repeat and emit nothing.
TEST_F(PlatformFixture, CombinerDropsUnknownStatusAndKeepsListening)
{
    HotkeyCombinerListener combiner({ controlRight }, std::make_shared<HotkeyService>());
    QStringList seen;
    auto subscription
        = combiner.listen({ [&](KeyCodeEventType t) { seen << (t == KeyCodeEventType::down ? "down" : "up"); },
            [&](const Error& e) { seen << e.text(); } });
    platform->send("pressed", 163);
    platform->send(EncodableValue("not a map"));
    // The synthetic flag is a string here instead of a bool. The whole event is refused, although
    // its status and code are valid.
    platform->send(EncodableMap { { EncodableValue("status"), EncodableValue("down") },
        { EncodableValue("keyCode"), EncodableValue(static_cast<int32_t>(163)) },
        { EncodableValue("synthetic"), EncodableValue("yes") } });
    platform->send("down", 163);
    // The size is asserted before indexing, so a lost event ends the test instead of reading past
    // the list.
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0], "Unknown key event status: pressed");
    EXPECT_TRUE(seen[1].startsWith("Malformed key event"));
    EXPECT_TRUE(seen[2].startsWith("Malformed key event"));
    EXPECT_EQ(seen[3], "down");
}

TEST_F(PlatformFixture, CombinerEndsNativeListenWithItsLastListener)
{
    HotkeyCombinerListener combiner({ controlRight }, std::make_shared<HotkeyService>());
    auto first = combiner.listen({});
    auto second = combiner.listen({});
    // The second listener joins the running native listen, so no second call is recorded.
    EXPECT_EQ(platform->calls, QStringList { "listen [163]" });
    first.cancel();
    EXPECT_TRUE(platform->listening());
    second.cancel();
    EXPECT_EQ(platform->calls, (QStringList { "listen [163]", "cancel" }));
    // Cancelling the last subscription also closes the combiner itself, not just the native
    // listen.
    EXPECT_TRUE(combiner.isClosed());
}

namespace {

// Members are destroyed in reverse order, so the bloc goes before the trigger list and the
// settings it uses. Keep it declared last.
struct BlocFixture : PlatformFixture {
    std::shared_ptr<talvo::testing::FakeKeyValueStore> store
        = std::make_shared<talvo::testing::FakeKeyValueStore>();
    std::unique_ptr<AppSettingsBloc> settings;
    QStringList triggered;
    std::unique_ptr<HotkeyBloc> bloc;

    // Tests call this themselves rather than through SetUp, so they can prepare something first,
    // as the error test does with its observer.
    void start()
    {
        settings = std::make_unique<AppSettingsBloc>(store);
        HotkeyBloc::Triggers triggers {
            [this]() -> QCoro::Task<void> {
                triggered << "start";
                co_return;
            },
            [this](bool keyUp) -> QCoro::Task<void> {
                // The recorded text keeps the flag, so a stop caused by a key release can be told
                // from another stop.
                triggered << (keyUp ? "stop(isKeyUpEvent)" : "stop");
                co_return;
            },
        };
        bloc = std::make_unique<HotkeyBloc>(triggers, *settings, std::make_shared<HotkeyService>());
        bloc->start();
        // The loaded settings record arrives through the event loop. Draining here finishes that
        // second registration before the test goes on.
        drainEvents();
    }
    void setHotkeys(std::vector<LogicalKey> keys)
    {
        // The task is run to its end and the events are drained, so the bloc has reacted to the
        // new value on return.
        talvo::testing::runTask(settings->updateAppSettingsBuilder(
            [keys](const AppSettings& s) { return s.copyWith({ .hotkeys = keys }); }));
        drainEvents();
    }
};

} // namespace

TEST_F(BlocFixture, RegistersOnEverySettingsValueInOrder)
{
    start();
    // defaults, then the loaded record (the same): each registers anew
    EXPECT_EQ(platform->calls,
        (QStringList { "clearHotkeyListeners", "listen [163]", "clearHotkeyListeners", "cancel", "listen [163]" }));
    platform->calls.clear();
    setHotkeys({ controlLeft, letter('k') });
    // The old listeners are cleared and cancelled before the new codes are registered, so two
    // hotkeys don't overlap.
    EXPECT_EQ(platform->calls, (QStringList { "clearHotkeyListeners", "cancel", "listen [162, 75]" }));

    platform->send("down", 162);
    platform->send("down", 75);
    // Releasing Control alone breaks the combination and stops the dictation, although 75 is still
    // held.
    platform->send("up", 162);
    drainEvents();
    EXPECT_EQ(triggered, (QStringList { "start", "stop(isKeyUpEvent)" }));
}

TEST_F(BlocFixture, EmptyHotkeyOnlyClearsAndKeepsTheCombiner)
{
    start();
    platform->calls.clear();
    setHotkeys({});
    EXPECT_EQ(platform->calls, QStringList { "clearHotkeyListeners" });
    // No cancel was recorded either, so the previous hotkey's native listen stays open.
    EXPECT_TRUE(platform->listening());
}

TEST_F(BlocFixture, HeldKeyCountsOnlyAfterItsNextPress)
{
    start();
    platform->send("down", 163);
    drainEvents();
    // controlRight has the same code, 163, as the default metaRight. The physical key stays the
    // same while the combiner is replaced by one that holds no keys yet.
    setHotkeys({ controlRight }); // re-registered while held
    // This drops the first start and anything the switch itself triggered, so the check below
    // covers the next press alone.
    triggered.clear();
    platform->send("down", 163); // a repeat report of the held key is its next press
    drainEvents();
    EXPECT_EQ(triggered, QStringList { "start" });
}

TEST_F(BlocFixture, ErrorsGoToTheReporterAndUnavailableOnlyToTheLog)
{
    QStringList reported;
    // The observer is installed before the bloc starts, so errors during start-up would be counted
    // too.
    ErrorReporter::setObserver([&](const QString& t) { reported << t; });
    start();
    platform->send("sideways", 163);
    platform->fail(ChannelError(QStringLiteral("UNAVAILABLE: Wayland session without X11 access"),
        QString::fromLatin1(kHotkeysUnavailableCode)));
    // Neither the bad status nor the channel error ends the subscription, so this press still
    // starts a dictation.
    platform->send("down", 163);
    drainEvents();
    // The observer refers to a local list, so it is removed before the assertion below, which can
    // leave the test early.
    ErrorReporter::setObserver({});
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains("Unknown key event status: sideways"));
    EXPECT_EQ(triggered, QStringList { "start" });
}

TEST_F(BlocFixture, PausedStartsLetReleasesThroughAndEndWithTheirHandle)
{
    start();
    platform->send("down", 163);
    drainEvents();
    auto paused = bloc->pauseStarts(); // the hotkey dialog opens during a dictation
    // Pauses add up: starts stay blocked until both handles are released.
    auto pausedAgain = bloc->pauseStarts();
    platform->send("up", 163); // ends the running dictation
    platform->send("down", 163);
    pausedAgain.reset();
    // The press before this one was blocked, so its release has no dictation to end and triggers
    // no stop.
    platform->send("up", 163);
    platform->send("down", 163);
    // The queued events are handled while one handle is still held, so the presses above are
    // judged as paused.
    drainEvents();
    EXPECT_EQ(triggered, (QStringList { "start", "stop(isKeyUpEvent)" }));
    paused.reset();
    platform->send("up", 163); // the release of a press made while paused
    platform->send("down", 163);
    drainEvents();
    EXPECT_EQ(triggered, (QStringList { "start", "stop(isKeyUpEvent)", "start" }));
    auto outliving = bloc->pauseStarts();
    bloc.reset();
    // A handle may outlive its bloc, so releasing it must not depend on the bloc still existing.
    outliving.reset(); // the dialog closes after the signed-in app went
}

TEST_F(BlocFixture, DestroyingTheBlocEndsListenAndSettingsSubscription)
{
    start();
    bloc.reset();
    EXPECT_FALSE(platform->listening());
    // The calls made by the teardown are dropped, so anything recorded below could come just from
    // the settings change.
    platform->calls.clear();
    setHotkeys({ shiftLeft });
    EXPECT_TRUE(platform->calls.isEmpty());
}

// Capture rules: each step is a key event, and the combination published afterwards.
struct CaptureStep {
    RawKeyEventType type;
    LogicalKey key;
    std::vector<LogicalKey> combination;
};

struct CaptureCase {
    const char* name;
    std::vector<CaptureStep> steps;
};

// Capture takes its key events directly from the caller, so this suite needs no native platform.
class CaptureTest : public ::testing::TestWithParam<CaptureCase> { };

TEST_P(CaptureTest, PublishesOnlyValidCombinations)
{
    // This value stays published until a valid combination replaces it, which is why rejected keys
    // expect metaRight.
    const std::vector<LogicalKey> initial { metaRight };
    auto bloc = SetupHotkeysListenerBloc::create(initial);
    bloc->startListening();
    for (const auto& step : GetParam().steps) {
        bloc->handleRawKeyEvent({ step.type, step.key });
        EXPECT_EQ(bloc->keyCombination().value(), step.combination) << keyLabel(step.key).toStdString();
    }
}

constexpr auto kDown = RawKeyEventType::down;
constexpr auto kUp = RawKeyEventType::up;
constexpr auto kRepeat = RawKeyEventType::repeat;

// A combination needs a modifier, and a key pressed while two are held starts over. After Ctrl +
// A, pressing B leaves B alone, which isn't valid, so Ctrl + A stays published until Shift makes
// it B + Shift. A release doesn't remove a key: Shift still counts when Q follows, while a repeat
// of Q adds nothing.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureTest,
    ::testing::Values(CaptureCase { "ControlAlone", { { kDown, controlLeft, { controlLeft } } } },
        CaptureCase { "ControlThenLettersThenShift",
            { { kDown, controlLeft, { controlLeft } }, { kDown, letter('a'), { controlLeft, letter('a') } },
                { kDown, letter('b'), { controlLeft, letter('a') } },
                { kDown, shiftLeft, { letter('b'), shiftLeft } } } },
        CaptureCase { "ThirdKeyStartsOver",
            { { kDown, controlLeft, { controlLeft } }, { kDown, shiftLeft, { controlLeft, shiftLeft } },
                { kDown, letter('a'), { controlLeft, shiftLeft } } } },
        CaptureCase { "RejectedKeysPublishNothing",
            { { kDown, letter('a'), { metaRight } }, { kDown, f(5), { metaRight } }, { kDown, space, { metaRight } },
                { kDown, numpad(1), { metaRight } } } },
        CaptureCase { "RejectedKeyStillClearsTwoHeldKeys",
            { { kDown, altRight, { altRight } }, { kDown, digit(7), { altRight, digit(7) } },
                { kDown, f(5), { altRight, digit(7) } }, { kDown, letter('x'), { altRight, digit(7) } },
                { kDown, controlRight, { letter('x'), controlRight } } } },
        CaptureCase { "UpAndRepeatNeverRemoveKeys",
            { { kDown, shiftRight, { shiftRight } }, { kUp, shiftRight, { shiftRight } },
                { kRepeat, letter('q'), { shiftRight } }, { kDown, letter('q'), { shiftRight, letter('q') } } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureStateTest, ListeningResetAndIgnoredEvents)
{
    auto bloc = SetupHotkeysListenerBloc::create({ controlLeft, letter('k') });
    // Listening hasn't started, so this press is ignored and the initial combination stays.
    bloc->handleRawKeyEvent({ kDown, altLeft });
    EXPECT_EQ(bloc->keyCombination().value(), (std::vector<LogicalKey> { controlLeft, letter('k') }));
    bloc->startListening();
    bloc->handleRawKeyEvent({ kDown, altLeft });
    bloc->stopListening();
    bloc->handleRawKeyEvent({ kDown, letter('p') });
    // Stopping keeps the last published combination, and the letter pressed afterwards isn't
    // added.
    EXPECT_EQ(bloc->keyCombination().value(), std::vector<LogicalKey> { altLeft });
    EXPECT_FALSE(bloc->isListening().value());
    bloc->startListening();
    // Resetting does three things: it publishes the default, ends listening and forgets the
    // pressed keys, so a later capture starts empty.
    bloc->resetToDefault();
    EXPECT_EQ(bloc->keyCombination().value(), std::vector<LogicalKey> { metaRight });
    EXPECT_FALSE(bloc->isListening().value());
    EXPECT_TRUE(bloc->pressedKeys().empty());
}
