#include "plugin_host/runner.h"

#include "pemra_utils/error.h"
#include "plugin_client/event_channel.h"
#include "plugin_client/method_channel.h"
#include "plugin_client/plugin_registrar.h"
#include "testing/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

const std::vector<Runner::PluginLibrary> kTestPlugins {
    { QStringLiteral("runner_test_plugin"), QByteArrayLiteral("RunnerTestPluginRegister") },
    { QStringLiteral("not_shipped_plugin"), QByteArrayLiteral("NotShippedRegister") },
};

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

    EncodableValue args = EncodableMap { { EncodableValue("text"), EncodableValue("Hallo Welt\näöü ß €") },
        { EncodableValue(int32_t(1)), EncodableValue(std::vector<uint8_t>(100000, 3)) } };
    EXPECT_EQ(runTask(runner.invokeMethod("runner_test/method", "echo", args)), args);

    auto error = expectChannelError(runner.invokeMethod("runner_test/method", "fail", 7));
    EXPECT_EQ(error.code(), "TEST_ERROR");
    EXPECT_EQ(error.text(), "TEST_ERROR: asked to fail");
    EXPECT_EQ(error.details(), EncodableValue(7));

    error = expectChannelError(runner.invokeMethod("runner_test/method", "Echo"));
    EXPECT_EQ(error.code(), "NOT_IMPLEMENTED");

    // the plug-in that is not there: its channel has no handler, and the failure says so
    error = expectChannelError(runner.invokeMethod("not_shipped/method", "anything"));
    EXPECT_EQ(error.code(), "NO_HANDLER");
    EXPECT_EQ(error.text(), "No handler for channel \"not_shipped/method\" (its plug-in is not loaded)");
}

// An installed prefix keeps the executable in bin/ and its plug-ins in lib/talvo/; the build folder keeps
// them side by side. Both layouts must load without any path compiled in.
TEST(Runner, FindsPluginsInTheBuildFolderAndInAnInstalledPrefix)
{
    const QString built = QCoreApplication::applicationDirPath() + QStringLiteral("/runner_test_plugin.so");
    ASSERT_TRUE(QFile::exists(built));

    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("lib/talvo")));
    ASSERT_TRUE(QFile::copy(built, prefix.filePath(QStringLiteral("lib/talvo/runner_test_plugin.so"))));
    const QString installedBin = prefix.filePath(QStringLiteral("bin"));
    EXPECT_EQ(Runner::pluginFolders(installedBin),
        (QStringList { installedBin, prefix.filePath(QStringLiteral("lib/talvo")) }));

    struct Case {
        const char* layout;
        QString executableDir;
    };
    for (const auto& c : { Case { "build folder", QCoreApplication::applicationDirPath() },
             Case { "installed prefix", installedBin } }) {
        SCOPED_TRACE(c.layout);
        Runner runner;
        EXPECT_EQ(runner.loadPlugins(Runner::pluginFolders(c.executableDir), kTestPlugins),
            QStringList { QStringLiteral("runner_test_plugin") });
        EXPECT_EQ(
            runTask(runner.invokeMethod("runner_test/method", "echo", EncodableValue("da"))), EncodableValue("da"));
    }

    // neither layout: nothing loads, and the run goes on
    QTemporaryDir empty;
    Runner runner;
    EXPECT_TRUE(
        runner.loadPlugins(Runner::pluginFolders(empty.filePath(QStringLiteral("bin"))), kTestPlugins).isEmpty());
}

TEST(Runner, PluginCallsRunOnThePlatformThreadAndRepliesOnTheUiThread)
{
    Runner runner;
    runner.loadPlugins(QCoreApplication::applicationDirPath(), kTestPlugins);
    std::thread::id platformId;
    runner.registerPlugin([&](TalvoPluginRegistrarRef) { platformId = std::this_thread::get_id(); });

    QThread* replyThread = nullptr;
    auto call = [&]() -> QCoro::Task<EncodableValue> {
        auto id = co_await runner.invokeMethod("runner_test/method", "threadId");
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
    QTimer::singleShot(50, [&] { uiRan = true; });
    EXPECT_EQ(runTask(slow()), EncodableValue(true));
    EXPECT_TRUE(called);

    // and a slow call in the loaded library leaves events flowing on the UI thread
    runner.loadPlugins(QCoreApplication::applicationDirPath(), kTestPlugins);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    bool sleptDone = false;
    auto sleeper = [&]() -> QCoro::Task<void> {
        co_await runner.invokeMethod("runner_test/method", "sleep", 400);
        sleptDone = true;
    };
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
    auto subscription = runner.listen("runner_test/events", 3,
        { [&](const EncodableValue& e) {
             EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
             events.push_back(e);
         },
            [&](const ChannelError& e) { errors << e.text(); }, [&] { done = true; } });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(events.size(), 3u);
    for (int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(events[i], (EncodableValue(EncodableMap { { EncodableValue("index"), EncodableValue(i) } })));
    EXPECT_EQ(errors, QStringList { "TEST_EVENT_ERROR: after the events" });

    QStringList missing;
    auto none
        = runner.listen("not_shipped/events", {}, { {}, [&](const ChannelError& e) { missing << e.code(); }, {} });
    EXPECT_TRUE(missing.isEmpty()) << "reported later, not from inside listen()";
    EXPECT_TRUE(waitUntil([&] { return !missing.isEmpty(); }));
    EXPECT_EQ(missing, QStringList { "NO_HANDLER" });
}

// An in-process plug-in with one event channel and a control channel. Both run on the platform thread,
// which handles messages in the order they were sent: a control call made after a cancel is answered only
// after the cancel was handled there, and after every event the cancel handler sent.
struct ControlledStream {
    std::unique_ptr<EventSink> sink;
    int listens = 0; // platform thread only
    int cancels = 0;
    bool sendWhileCancelling = true;
    std::unique_ptr<EventChannel> events;
    std::unique_ptr<MethodChannel> control;

    explicit ControlledStream(Runner& runner)
    {
        runner.registerPlugin([this](TalvoPluginRegistrarRef handle) {
            auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
            events = std::make_unique<EventChannel>(registrar->messenger(), "in_process/events");
            events->setStreamHandler(std::make_unique<StreamHandlerFunctions>(
                [this](
                    const EncodableValue& args, std::unique_ptr<EventSink> s) -> std::unique_ptr<StreamHandlerError> {
                    ++listens;
                    sink = std::move(s);
                    sink->success(args);
                    return nullptr;
                },
                [this](const EncodableValue&) -> std::unique_ptr<StreamHandlerError> {
                    ++cancels;
                    if (sendWhileCancelling)
                        sink->success("after cancel");
                    return nullptr;
                }));
            control = std::make_unique<MethodChannel>(registrar->messenger(), "in_process/control");
            control->setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                if (call.method == "push" && sink)
                    sink->success(call.arguments);
                result->success(EncodableMap { { EncodableValue("listens"), EncodableValue(int32_t(listens)) },
                    { EncodableValue("cancels"), EncodableValue(int32_t(cancels)) } });
            });
        });
    }

    // What the platform side has seen so far: {listens, cancels}.
    std::pair<int, int> seenByPlatform(Runner& runner, EncodableValue push = {})
    {
        auto reply = runTask(runner.invokeMethod("in_process/control", push.isNull() ? "state" : "push", push));
        const auto& map = *reply.getIf<EncodableMap>();
        return { int(map.at(EncodableValue("listens")).integer().value_or(-1)),
            int(map.at(EncodableValue("cancels")).integer().value_or(-1)) };
    }
};

QString textOf(const EncodableValue& e)
{
    const auto* text = e.getIf<std::string>();
    return text ? QString::fromStdString(*text) : QStringLiteral("<not text>");
}

TEST(Runner, CancelStopsDeliveryAndReachesThePlatformSide)
{
    Runner runner;
    ControlledStream stream(runner);

    QStringList seen;
    auto subscription
        = runner.listen("in_process/events", "first", { [&](const EncodableValue& e) { seen << textOf(e); }, {}, {} });
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    subscription->cancel();
    EXPECT_EQ(stream.seenByPlatform(runner), std::make_pair(1, 1));
    // the event the platform sent while cancelling arrived before the control reply and was dropped
    EXPECT_EQ(seen, QStringList { "first" });

    // cancelling again or destroying the subscription sends nothing more
    subscription->cancel();
    subscription.reset();
    EXPECT_EQ(stream.seenByPlatform(runner), std::make_pair(1, 1));
}

// Settings changes re-subscribe with `m_sub = runner.listen(sameChannel, …)`: the old subscription
// goes away after the new listen was sent and must not end the new stream.
TEST(Runner, ResubscribingToTheSameChannelKeepsTheNewStream)
{
    Runner runner;
    ControlledStream stream(runner);
    // (an event the old stream sends while the restart cancels it reaches the new listener: the channel
    // carries no stream identity)
    stream.sendWhileCancelling = false;

    QStringList first, second;
    std::unique_ptr<EventSubscription> subscription
        = runner.listen("in_process/events", "first", { [&](const EncodableValue& e) { first << textOf(e); }, {}, {} });
    ASSERT_TRUE(waitUntil([&] { return !first.isEmpty(); }));
    subscription = runner.listen(
        "in_process/events", "second", { [&](const EncodableValue& e) { second << textOf(e); }, {}, {} });

    // the restart cancelled the old stream once on the platform side; nothing cancelled the new one
    EXPECT_EQ(stream.seenByPlatform(runner, "pushed"), std::make_pair(2, 1));
    EXPECT_TRUE(waitUntil([&] { return second.contains("pushed"); }));
    EXPECT_EQ(second, (QStringList { "second", "pushed" }));
    EXPECT_EQ(first, QStringList { "first" });

    // the new subscription still cancels its own stream
    subscription.reset();
    EXPECT_EQ(stream.seenByPlatform(runner), std::make_pair(2, 2));
}

TEST(Runner, ApplicationSideMethodChannelAnswersThePlatform)
{
    Runner runner;
    std::unique_ptr<MethodChannel> channel;
    runner.registerPlugin([&](TalvoPluginRegistrarRef handle) {
        auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
        channel = std::make_unique<MethodChannel>(registrar->messenger(), "app/methods");
    });
    QStringList calls;
    runner.setMethodCallHandler("app/methods", [&](QString method, EncodableValue args) -> QCoro::Task<EncodableValue> {
        calls << method;
        if (method == "fail")
            throw Error(QStringLiteral("asked to fail"));
        co_return args;
    });

    std::mutex mutex;
    std::vector<MethodReply> replies;
    auto call = [&](const std::string& method, EncodableValue args) {
        runner.registerPlugin([&, method, args](TalvoPluginRegistrarRef) {
            channel->invokeMethod(method, args, [&](const MethodReply& reply) {
                std::lock_guard lock(mutex);
                replies.push_back(reply);
            });
        });
    };
    auto replyCount = [&] {
        std::lock_guard lock(mutex);
        return replies.size();
    };
    call("echo", 42);
    ASSERT_TRUE(waitUntil([&] { return replyCount() == 1; }));
    call("fail", {});
    ASSERT_TRUE(waitUntil([&] { return replyCount() == 2; }));

    EXPECT_EQ(calls, (QStringList { "echo", "fail" }));
    EXPECT_EQ(replies[0].kind, MethodReply::Kind::success);
    EXPECT_EQ(replies[0].result, EncodableValue(42));
    EXPECT_EQ(replies[1].kind, MethodReply::Kind::error);
    EXPECT_EQ(replies[1].errorMessage, "asked to fail");

    // removed: the platform's call finds nobody
    runner.setMethodCallHandler("app/methods", {});
    call("echo", 1);
    ASSERT_TRUE(waitUntil([&] { return replyCount() == 3; }));
    EXPECT_EQ(replies[2].kind, MethodReply::Kind::error);
    EXPECT_EQ(calls.size(), 2);
}
