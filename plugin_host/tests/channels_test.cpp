// Channels through the C registrar handle, with a synchronous host standing in for the window host.
#include "plugin_client/event_channel.h"
#include "plugin_host/host_plugin_registrar.h"
#include "plugin_client/method_channel.h"
#include "plugin_client/plugin_registrar.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace talvo;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs everything on the calling thread without queuing, so a test can check results right after
// each call. Plug-in handlers are kept in platform, and messages from plug-ins are recorded in
// received in the order they were sent.
class LoopbackHost : public PluginHostMessenger {
public:
    void setPlatformHandler(const std::string& channel, BinaryMessageHandler handler) override
    {
        if (handler)
            platform[channel] = std::move(handler);
        else
            platform.erase(channel);
    }
    void sendFromPlatform(const std::string& channel, Bytes message, BinaryReply reply) override
    {
        received.push_back({ channel, message });
        // Answers as a host without an application handler does: null data and size 0.
        if (reply)
            reply(nullptr, 0);
    }

    // Sends like the application side; nullopt when no handler took it.
    std::optional<Bytes> call(const std::string& channel, const Bytes& message)
    {
        auto it = platform.find(channel);
        if (it == platform.end())
            return std::nullopt;
        std::optional<Bytes> answer;
        // The callback writes to a local by reference, so the handler has to answer before it
        // returns. If it does not answer, the result is nullopt, just as for a missing handler.
        it->second(message.data(), message.size(), [&](const uint8_t* d, size_t s) { answer = Bytes(d, d + s); });
        return answer;
    }
    MethodReply invoke(const std::string& channel, const std::string& method, const EncodableValue& args = {})
    {
        auto reply = call(channel, StandardMethodCodec::encodeMethodCall({ method, args }));
        EXPECT_TRUE(reply.has_value());
        return StandardMethodCodec::decodeEnvelope(reply->data(), reply->size());
    }

    std::map<std::string, BinaryMessageHandler> platform;
    std::vector<std::pair<std::string, Bytes>> received;
};

int destroyedPlugins = 0;

// The method name selects the outcome, so one plug-in covers success, error, no answer, an
// exception and an unknown method.
class EchoPlugin : public Plugin {
public:
    explicit EchoPlugin(BinaryMessenger* messenger)
        : m_channel(messenger, "test/echo")
    {
        m_channel.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method == "echo")
                result->success(call.arguments);
            else if (call.method == "fail")
                result->error("FAILED", "as asked", call.arguments);
            else if (call.method == "drop")
                return; // the result's destructor answers
            else if (call.method == "throw")
                throw std::runtime_error("boom");
            else
                result->notImplemented();
        });
    }
    // Counted so that the test can tell that the plug-in was destroyed exactly once.
    ~EchoPlugin() override { ++destroyedPlugins; }

private:
    MethodChannel m_channel;
};

// Has the signature of a library's register function. The registrar takes ownership of the
// plug-in, which therefore lives until the registrar goes.
extern "C" void registerEcho(TalvoPluginRegistrarRef handle)
{
    auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
    registrar->addPlugin(std::make_unique<EchoPlugin>(registrar->messenger()));
}

} // namespace

TEST(Channels, MethodCallsThroughTheRegistrarHandle)
{
    LoopbackHost host;
    // The counter is global to the test program, so it is reset before use.
    destroyedPlugins = 0;
    {
        // Lives in an inner scope so that its destructor has run before the checks at the end.
        HostPluginRegistrar registrar(host);
        registerEcho(registrar.handle());

        EncodableValue args = EncodableMap { { EncodableValue("text"), EncodableValue("Zweite Zeile äöü ß €") } };
        auto reply = host.invoke("test/echo", "echo", args);
        EXPECT_EQ(reply.kind, MethodReply::Kind::success);
        EXPECT_EQ(reply.result, args);

        reply = host.invoke("test/echo", "fail", 3);
        EXPECT_EQ(reply.kind, MethodReply::Kind::error);
        EXPECT_EQ(reply.errorCode, "FAILED");
        EXPECT_EQ(reply.errorMessage, "as asked");
        EXPECT_EQ(reply.errorDetails, EncodableValue(3));

        // Method names are case-sensitive: "Echo" matches no branch and falls through to
        // notImplemented.
        EXPECT_EQ(host.invoke("test/echo", "Echo").kind, MethodReply::Kind::notImplemented);
        reply = host.invoke("test/echo", "drop");
        EXPECT_EQ(reply.errorCode, "NO_REPLY");
        // an exception inside the plug-in never crosses the boundary; the host still gets an answer
        EXPECT_EQ(host.invoke("test/echo", "throw").errorCode, "NO_REPLY");

        // Sent with call() because invoke() would encode a well-formed method call. Bytes that
        // cannot be decoded still get an error envelope as their answer.
        auto garbage = host.call("test/echo", { 7, 9, 'x' });
        ASSERT_TRUE(garbage);
        reply = StandardMethodCodec::decodeEnvelope(garbage->data(), garbage->size());
        EXPECT_EQ(reply.errorCode, "MALFORMED_CALL");

        EXPECT_FALSE(host.call("test/missing", {}));
    }
    EXPECT_EQ(destroyedPlugins, 1);
    EXPECT_TRUE(host.platform.empty()) << "destroying the registrar removes its handlers";
}

TEST(Channels, EventStreamListenEventsErrorsEndAndCancel)
{
    LoopbackHost host;
    HostPluginRegistrar hostRegistrar(host);
    auto* registrar = PluginRegistrarManager::instance().getRegistrar(hostRegistrar.handle());
    // Asking twice for the same handle must give the same registrar object, not a second wrapper.
    EXPECT_EQ(registrar, PluginRegistrarManager::instance().getRegistrar(hostRegistrar.handle()));

    // sink and cancels are declared before the channel, whose callbacks refer to them, so they are
    // destroyed after it.
    std::unique_ptr<EventSink> sink;
    std::vector<EncodableValue> cancels;
    EventChannel channel(registrar->messenger(), "test/events");
    channel.setStreamHandler(std::make_unique<StreamHandlerFunctions>(
        [&](const EncodableValue& args, std::unique_ptr<EventSink> events) -> std::unique_ptr<StreamHandlerError> {
            // A returned error refuses the stream. events is destroyed unused, and sink stays
            // empty.
            if (args == EncodableValue("refuse"))
                return std::make_unique<StreamHandlerError>(StreamHandlerError { "NOPE", "refused", {} });
            sink = std::move(events);
            return nullptr;
        },
        [&](const EncodableValue& args) -> std::unique_ptr<StreamHandlerError> {
            cancels.push_back(args);
            return nullptr;
        }));

    auto refused = host.invoke("test/events", "listen", "refuse");
    EXPECT_EQ(refused.errorCode, "NOPE");
    // The refused listen opened no stream, so this cancel is answered with an error and does not
    // reach the cancel callback; the count of one in cancels at the end confirms that.
    EXPECT_EQ(host.invoke("test/events", "cancel").kind, MethodReply::Kind::error) << "nothing to cancel";

    EXPECT_EQ(host.invoke("test/events", "listen", 5).kind, MethodReply::Kind::success);
    ASSERT_TRUE(sink);
    sink->success(EncodableMap { { EncodableValue("status"), EncodableValue("down") } });
    sink->error("E", "bad");
    sink->endOfStream();
    // One message for each sink call, in order: a success envelope, an error envelope and, for the
    // end of the stream, a message without bytes.
    ASSERT_EQ(host.received.size(), 3u);
    auto first = StandardMethodCodec::decodeEnvelope(host.received[0].second.data(), host.received[0].second.size());
    EXPECT_EQ(first.result, (EncodableValue(EncodableMap { { EncodableValue("status"), EncodableValue("down") } })));
    auto second = StandardMethodCodec::decodeEnvelope(host.received[1].second.data(), host.received[1].second.size());
    EXPECT_EQ(second.errorCode, "E");
    EXPECT_TRUE(host.received[2].second.empty());

    // The argument of the cancel call is handed on to the cancel callback.
    EXPECT_EQ(host.invoke("test/events", "cancel", "bye").kind, MethodReply::Kind::success);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0], EncodableValue("bye"));
}

TEST(Channels, CallsFromThePlugInSideReportMissingHandlers)
{
    LoopbackHost host;
    HostPluginRegistrar hostRegistrar(host);
    auto* registrar = PluginRegistrarManager::instance().getRegistrar(hostRegistrar.handle());
    MethodChannel channel(registrar->messenger(), "test/app");
    std::optional<MethodReply> reply;
    // The host replies inside sendFromPlatform, so the callback has already run when invokeMethod
    // returns. The null reply reaches it as an error with the code NO_HANDLER.
    channel.invokeMethod("hello", 1, [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->errorCode, "NO_HANDLER");
    // The message did reach the host; only the application side had nobody to take it.
    ASSERT_EQ(host.received.size(), 1u);
    EXPECT_EQ(host.received[0].first, "test/app");
}
