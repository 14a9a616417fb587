// The paste channel against a runner whose plug-in side is an in-process handler answering as told.
#include "desktop_autopaste/desktop_autopaste.h"
#include "desktop_autopaste/fake_desktop_autopaste_platform.h"

#include "plugin_client/method_channel.h"
#include "plugin_client/plugin_registrar.h"
#include "plugin_host/runner.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace talvo;
using talvo::testing::runTask;

namespace {

// Plays the plug-in side of the channel: records each call, then replies through `answer`, which a
// test swaps between calls. The registered handlers keep `this`, so the object must stay in place
// for as long as calls can arrive.
class ScriptedPlugin {
public:
    explicit ScriptedPlugin(Runner& runner)
    {
        runner.registerPlugin([this](TalvoPluginRegistrarRef handle) {
            auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
            MethodChannel(registrar->messenger(), "desktop_autopaste")
                .setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                    // Held while the call is recorded and answered, so two calls cannot
                    // interleave.
                    std::lock_guard lock(mutex);
                    calls.push_back(call);
                    answer(*result);
                });
        });
    }
    std::mutex mutex;
    std::vector<MethodCall> calls;
    // Replies true until a test sets something else.
    std::function<void(MethodResult&)> answer = [](MethodResult& r) { r.success(true); };
};

// Runs the task and gives the text of its ChannelError. Other exceptions pass through and fail the
// test.
template <typename T> QString failureText(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const ChannelError& e) {
        return e.text();
    }
    // Matches none of the expected texts, so a task that wrongly succeeds shows up in the
    // comparison.
    return QStringLiteral("<no failure>");
}

} // namespace

// Checks what goes over the channel: the method name and a map whose single entry is "text".
TEST(MethodChannelDesktopAutopaste, SendsTheMethodAndTheTextMap)
{
    Runner runner;
    ScriptedPlugin plugin(runner);
    MethodChannelDesktopAutopaste paste(&runner);

    EXPECT_TRUE(runTask(paste.pasteIntoCursor(QStringLiteral("Hallo Welt\nZweite Zeile äöü ß €"))));
    // A null QString still sends the entry, with an empty string as its value.
    EXPECT_TRUE(runTask(paste.pasteIntoCursorViaClipboard(QString())));
    ASSERT_EQ(plugin.calls.size(), 2u);
    EXPECT_EQ(plugin.calls[0].method, "pasteIntoCursor");
    EXPECT_EQ(plugin.calls[0].arguments,
        EncodableValue(
            EncodableMap { { EncodableValue("text"), EncodableValue("Hallo Welt\nZweite Zeile äöü ß €") } }));
    EXPECT_EQ(plugin.calls[1].method, "pasteIntoCursorViaClipboard");
    EXPECT_EQ(
        plugin.calls[1].arguments, EncodableValue(EncodableMap { { EncodableValue("text"), EncodableValue("") } }));
}

// Goes through the replies other than true: false, absent, error, not implemented, wrong type, and
// no plug-in at all.
TEST(MethodChannelDesktopAutopaste, ResultsAndFailures)
{
    Runner runner;
    ScriptedPlugin plugin(runner);
    MethodChannelDesktopAutopaste paste(&runner);

    plugin.answer = [](MethodResult& r) { r.success(false); };
    EXPECT_FALSE(runTask(paste.pasteIntoCursor("x")));
    plugin.answer = [](MethodResult& r) { r.success(); };
    EXPECT_FALSE(runTask(paste.pasteIntoCursor("x"))) << "an absent result counts as false";

    plugin.answer = [](MethodResult& r) { r.error("BAD_ARGS", "Missing text"); };
    EXPECT_EQ(failureText(paste.pasteIntoCursorViaClipboard("x")), "BAD_ARGS: Missing text");
    plugin.answer = [](MethodResult& r) { r.notImplemented(); };
    EXPECT_EQ(failureText(paste.pasteIntoCursor("x")),
        "Method pasteIntoCursor is not implemented on channel \"desktop_autopaste\"");
    // A string is read as an outcome name only by the clipboard paste; for pasteIntoCursor it is a
    // malformed reply.
    plugin.answer = [](MethodResult& r) { r.success("yes"); };
    EXPECT_EQ(failureText(paste.pasteIntoCursor("x")),
        "Unexpected reply to pasteIntoCursor on channel \"desktop_autopaste\": \"yes\"");

    // This runner has channels but no plug-in registered, and gives the same text as a null
    // AppChannels pointer does in invoke().
    Runner withoutPlugin;
    MethodChannelDesktopAutopaste missing(&withoutPlugin);
    EXPECT_EQ(failureText(missing.pasteIntoCursor("x")),
        "No handler for channel \"desktop_autopaste\" (its plug-in is not loaded)");
}

// Feeds each reply to both clipboard methods, which share one channel method, and checks the
// outcome and its reduction to a bool.
TEST(MethodChannelDesktopAutopaste, TheClipboardPasteTellsItsOutcome)
{
    Runner runner;
    ScriptedPlugin plugin(runner);
    MethodChannelDesktopAutopaste paste(&runner);
    struct Case {
        EncodableValue reply;
        ClipboardPasteOutcome outcome;
        bool asTruthValue;
    };
    // The four names come first, then the plain truth values and the absent result. For example,
    // "notConfirmed" keeps its own outcome but reads as false, while
    // "previousClipboardNotRestored" reads as true.
    const Case cases[] = {
        { "pasted", ClipboardPasteOutcome::pasted, true },
        { "previousClipboardNotRestored", ClipboardPasteOutcome::previousClipboardNotRestored, true },
        { "notConfirmed", ClipboardPasteOutcome::notConfirmed, false },
        { "failed", ClipboardPasteOutcome::failed, false },
        { true, ClipboardPasteOutcome::pasted, true },
        { false, ClipboardPasteOutcome::failed, false },
        { EncodableValue(), ClipboardPasteOutcome::failed, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.reply));
        // Captures the loop's case by reference, which holds because both calls finish within the
        // same iteration.
        plugin.answer = [&](MethodResult& r) { r.success(c.reply); };
        EXPECT_EQ(runTask(paste.pasteIntoCursorViaClipboardWithOutcome("x")), c.outcome);
        EXPECT_EQ(runTask(paste.pasteIntoCursorViaClipboard("x")), c.asTruthValue);
    }
    // An unknown name is a failure of the channel and is not mapped to
    // ClipboardPasteOutcome::failed.
    plugin.answer = [](MethodResult& r) { r.success("maybe"); };
    EXPECT_EQ(failureText(paste.pasteIntoCursorViaClipboardWithOutcome("x")),
        "Unexpected reply to pasteIntoCursorViaClipboard on channel \"desktop_autopaste\": \"maybe\"");
}

// Depends on the process-wide platform still being the default at the start. The other tests here
// build their own MethodChannelDesktopAutopaste and leave it alone.
TEST(DesktopAutopaste, ForwardsToTheCurrentPlatform)
{
    DesktopAutopaste paste;
    // Before any channels are installed there is nobody to paste: a clear failure.
    EXPECT_EQ(failureText(paste.pasteIntoCursor("x")),
        "No handler for channel \"desktop_autopaste\" (its plug-in is not loaded)");

    auto fake = std::make_shared<FakeDesktopAutopastePlatform>();
    fake->result = false;
    // Kept so that the default can be put back at the end; otherwise later tests in this process
    // would paste into the fake.
    auto previous = DesktopAutopastePlatform::instance();
    DesktopAutopastePlatform::setInstance(fake);
    // The same DesktopAutopaste object now reaches the fake, because the platform is looked up on
    // each call.
    EXPECT_FALSE(runTask(paste.pasteIntoCursorViaClipboard("eins")));
    // A set failure takes precedence over `result`.
    fake->failure = ChannelError("BAD_ARGS: Missing arguments", "BAD_ARGS");
    EXPECT_EQ(failureText(paste.pasteIntoCursor("zwei")), "BAD_ARGS: Missing arguments");
    // Both calls count, as the fake records a call before it throws.
    ASSERT_EQ(fake->calls.size(), 2u);
    EXPECT_EQ(fake->calls[0].method, "pasteIntoCursorViaClipboard");
    EXPECT_EQ(fake->calls[0].text, "eins");
    EXPECT_EQ(fake->calls[1].method, "pasteIntoCursor");
    DesktopAutopastePlatform::setInstance(previous);
}
