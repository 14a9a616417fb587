/*
 * Exercises Runner from the UI side: method calls, event streams, thread placement and cancelling.
 * Some tests use a plug-in library loaded at run time from the application's folder, others
 * register handlers inside the test process, which lets them control timing and look at the
 * platform side directly. Replies and events arrive through the Qt event loop, so the tests wait
 * with runTask() or waitUntil() instead of blocking. State shared with platform handlers while
 * both threads run is atomic where it is polled.
 */
#include "runner.h"

#include "event_channel.h"
#include "method_channel.h"
#include "plugin_registrar.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// The second entry has no library to load. It checks that loadPlugins() skips it, returns just the
// names it loaded and still leaves the first one usable.
const std::vector<Runner::PluginLibrary> kTestPlugins {
    { QStringLiteral("runner_test_plugin"), QByteArrayLiteral("RunnerTestPluginRegister") },
    { QStringLiteral("not_shipped_plugin"), QByteArrayLiteral("NotShippedRegister") },
};

// Runs the call to its end and returns the error it threw. If the call succeeds, the test is
// marked as failed and an empty error comes back, so the caller's remaining checks still run.
ChannelError expectChannelError(QCoro::Task<EncodableValue> task)
{
    try {
        runTask(std::move(task));
    } catch (const ChannelError& e) {
        return e;
    }
    ADD_FAILURE() << "the call did not fail";
    return ChannelError({}, {});
}

// A thread id cannot travel through a channel, so its hash stands for it; both sides must compute
// it the same way for the comparison to hold.
int64_t idOf(std::thread::id id)
{
    return int64_t(std::hash<std::thread::id> {}(id));
}

} // namespace

TEST(Runner, CallsAcrossALibraryLoadedAtRunTime)
{
    Runner runner;
    EXPECT_EQ(runner.loadPlugins(QCoreApplication::applicationDirPath(), kTestPlugins),
        QStringList { QStringLiteral("runner_test_plugin") });

    // Mixes a text key and an integer key, a line break, non-ASCII text and a 100000-byte buffer,
    // so the round trip covers nested values, encoding and size in one comparison.
    EncodableValue args = EncodableMap { { EncodableValue("text"), EncodableValue("Hallo Welt\näöü ß €") },
        { EncodableValue(int32_t(1)), EncodableValue(std::vector<uint8_t>(100000, 3)) } };
    EXPECT_EQ(runTask(runner.invokeMethod("runner_test/method", "echo", args)), args);

    // The argument 7 is expected back as the error's details, which shows that a failure carries a
    // value as well as its code and text.
    auto error = expectChannelError(runner.invokeMethod("runner_test/method", "fail", 7));
    EXPECT_EQ(error.code(), "TEST_ERROR");
    EXPECT_EQ(error.text(), "TEST_ERROR: asked to fail");
    EXPECT_EQ(error.details(), EncodableValue(7));

    // The capital letter matters: "echo" exists, "Echo" does not, so the channel has a handler but
    // the method is unknown. That gives NOT_IMPLEMENTED, while a channel without a plug-in gives
    // NO_HANDLER.
    error = expectChannelError(runner.invokeMethod("runner_test/method", "Echo"));
    EXPECT_EQ(error.code(), "NOT_IMPLEMENTED");

    // the plug-in that is not there: its channel has no handler, and the failure says so
    error = expectChannelError(runner.invokeMethod("not_shipped/method", "anything"));
    EXPECT_EQ(error.code(), "NO_HANDLER");
    EXPECT_EQ(error.text(), "No handler for channel \"not_shipped/method\" (its plug-in is not loaded)");
}

TEST(Runner, PluginCallsRunOnThePlatformThreadAndRepliesOnTheUiThread)
{
    Runner runner;
    runner.loadPlugins(QCoreApplication::applicationDirPath(), kTestPlugins);
    std::thread::id platformId;
    // Registration runs on the platform thread, so the callback records that thread's id for
    // comparison with the one the loaded plug-in reports.
    runner.registerPlugin([&](TalvoPluginRegistrarRef) { platformId = std::this_thread::get_id(); });

    QThread* replyThread = nullptr;
    auto call = [&]() -> QCoro::Task<EncodableValue> {
        auto id = co_await runner.invokeMethod("runner_test/method", "threadId");
        // Read after the co_await, so it is the thread on which the coroutine was resumed with the
        // reply.
        replyThread = QThread::currentThread();
        co_return id;
    };
    auto pluginThread = runTask(call());
    EXPECT_EQ(pluginThread, EncodableValue(idOf(platformId)));
    EXPECT_NE(platformId, std::this_thread::get_id());
    EXPECT_EQ(replyThread, QCoreApplication::instance()->thread());
    EXPECT_NE(runner.platformThread(), QCoreApplication::instance()->thread());
}

// The platform handler only finishes once the UI thread has run a timer while it was busy; were the
// UI thread blocked by the call, the reply would never come.
TEST(Runner, SlowPluginCallDoesNotBlockTheUiThread)
{
    Runner runner;
    std::atomic<bool> uiRan { false };
    std::unique_ptr<MethodChannel> channel;
    runner.registerPlugin([&](TalvoPluginRegistrarRef handle) {
        auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
        channel = std::make_unique<MethodChannel>(registrar->messenger(), "in_process/slow");
        channel->setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
            // The ten-second limit turns a blocked UI thread into a failed check: the handler then
            // replies false where true is expected, and the test does not hang.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!uiRan && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            result->success(uiRan.load());
        });
    });

    bool called = false;
    auto slow = [&]() -> QCoro::Task<EncodableValue> {
        called = true;
        co_return co_await runner.invokeMethod("in_process/slow", "wait");
    };
    // Fires on the UI thread about 50 ms into the call, which works only while that thread keeps
    // processing events.
    QTimer::singleShot(50, [&] { uiRan = true; });
    EXPECT_EQ(runTask(slow()), EncodableValue(true));
    EXPECT_TRUE(called);

    // and a slow call in the loaded library leaves events flowing on the UI thread
    runner.loadPlugins(QCoreApplication::applicationDirPath(), kTestPlugins);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // Three ticks at 10 ms take about 30 ms, far less than the 400 ms that the plug-in sleeps.
    ticker.start(10);
    bool sleptDone = false;
    auto sleeper = [&]() -> QCoro::Task<void> {
        co_await runner.invokeMethod("runner_test/method", "sleep", 400);
        sleptDone = true;
    };
    // The task starts at once and runs to its first suspension. It is kept in a variable while the
    // waits below run the event loop, and the second wait sees it finish before the locals it
    // refers to go away.
    auto running = sleeper();
    EXPECT_TRUE(waitUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(waitUntil([&] { return sleptDone; }));
}

TEST(Runner, EventChannelAcrossTheLibrary)
{
    Runner runner;
    runner.loadPlugins(QCoreApplication::applicationDirPath(), kTestPlugins);

    std::vector<EncodableValue> events;
    QStringList errors;
    bool done = false;
    // The argument 3 asks the plug-in for three events, expected with the indexes 0, 1 and 2, then
    // one error and the end of the stream.
    auto subscription = runner.listen("runner_test/events", 3,
        { [&](const EncodableValue& e) {
             EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
             events.push_back(e);
         },
            [&](const ChannelError& e) { errors << e.text(); }, [&] { done = true; } });
    // Waiting for the end of the stream, which comes last, makes the counts below final; stopping
    // at the third event could miss the error.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(events.size(), 3u);
    for (int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(events[i], (EncodableValue(EncodableMap { { EncodableValue("index"), EncodableValue(i) } })));
    EXPECT_EQ(errors, QStringList { "TEST_EVENT_ERROR: after the events" });

    QStringList missing;
    auto none
        = runner.listen("not_shipped/events", {}, { {}, [&](const ChannelError& e) { missing << e.code(); }, {} });
    // No event loop has run since listen() returned, so a report found here could only have been
    // made during the call itself.
    EXPECT_TRUE(missing.isEmpty()) << "reported later, not from inside listen()";
    EXPECT_TRUE(waitUntil([&] { return !missing.isEmpty(); }));
    EXPECT_EQ(missing, QStringList { "NO_HANDLER" });
}

TEST(Runner, CancelStopsDeliveryAndReachesThePlatformSide)
{
    Runner runner;
    std::unique_ptr<EventSink> sink;
    std::atomic<int> cancels { 0 };
    std::unique_ptr<EventChannel> channel;
    runner.registerPlugin([&](TalvoPluginRegistrarRef handle) {
        auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
        channel = std::make_unique<EventChannel>(registrar->messenger(), "in_process/events");
        channel->setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [&](const EncodableValue&, std::unique_ptr<EventSink> events) -> std::unique_ptr<StreamHandlerError> {
                // The sink is kept beyond the listen call so that the cancel handler below can
                // still send through it.
                sink = std::move(events);
                sink->success("first");
                return nullptr;
            },
            [&](const EncodableValue&) -> std::unique_ptr<StreamHandlerError> {
                ++cancels;
                // Sent on purpose while the stream is being cancelled; it must not show up in
                // `seen`.
                sink->success("after cancel");
                return nullptr;
            }));
    });

    QStringList seen;
    auto subscription = runner.listen("in_process/events", {},
        { [&](const EncodableValue& e) { seen << QString::fromStdString(*e.getIf<std::string>()); }, {}, {} });
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    subscription->cancel();
    ASSERT_TRUE(waitUntil([&] { return cancels == 1; }));
    // Gives a late event already queued for the UI thread its chance to arrive, so that the check
    // below would notice it.
    talvo::testing::drainEvents();
    EXPECT_EQ(seen, QStringList { "first" });
}
