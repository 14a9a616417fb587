// A plug-in for the runner tests: a method channel and an event channel fed from a thread of its own.
#include "plugin_client/event_channel.h"
#include "plugin_client/method_channel.h"
#include "plugin_client/plugin_registrar.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace talvo;

namespace {

// Answers method calls with fixed outcomes and, for each listen, streams numbered events from a
// thread of its own. At most one such thread exists at a time, because a new listen and the
// destructor both join the previous one first.
class RunnerTestPlugin : public Plugin {
public:
    explicit RunnerTestPlugin(BinaryMessenger* messenger)
        : m_methods(messenger, "runner_test/method")
        , m_events(messenger, "runner_test/events")
    {
        m_methods.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method == "echo") {
                result->success(call.arguments);
            } else if (call.method == "threadId") {
                // Hashed and cast the same way as idOf in the runner test, so the values compare
                // equal for the same thread.
                result->success(int64_t(std::hash<std::thread::id> {}(std::this_thread::get_id())));
            } else if (call.method == "sleep") {
                // Blocks the thread that runs the handler, so the reply comes only after the full
                // delay.
                std::this_thread::sleep_for(std::chrono::milliseconds(call.arguments.integer().value_or(0)));
                result->success(true);
            } else if (call.method == "fail") {
                result->error("TEST_ERROR", "asked to fail", call.arguments);
            } else {
                result->notImplemented();
            }
        });
        m_events.setStreamHandler(std::make_unique<StreamHandlerFunctions>(
            [this](const EncodableValue& args, std::unique_ptr<EventSink> sink) -> std::unique_ptr<StreamHandlerError> {
                // Assigning to a std::thread that is still joinable ends the process, so the
                // earlier feeder must finish first.
                join();
                int64_t count = args.integer().value_or(0);
                // The thread owns the sink and a copy of the count. A count of 3 sends index 0, 1
                // and 2, then the error, then the end of the stream; a count of 0 sends only the
                // last two.
                m_feeder = std::thread([count, sink = std::move(sink)] {
                    for (int64_t i = 0; i < count; ++i)
                        sink->success(EncodableMap { { EncodableValue("index"), EncodableValue(i) } });
                    sink->error("TEST_EVENT_ERROR", "after the events");
                    sink->endOfStream();
                });
                return nullptr;
            },
            [](const EncodableValue&) -> std::unique_ptr<StreamHandlerError> { return nullptr; }));
    }
    ~RunnerTestPlugin() override { join(); }

private:
    void join()
    {
        if (m_feeder.joinable())
            m_feeder.join();
    }
    MethodChannel m_methods;
    EventChannel m_events;
    std::thread m_feeder;
};

} // namespace

// C linkage keeps the symbol unmangled, so it can be looked up by the plain name listed in
// kTestPlugins.
extern "C" TALVO_PLUGIN_EXPORT void RunnerTestPluginRegister(TalvoPluginRegistrarRef handle)
{
    auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
    registrar->addPlugin(std::make_unique<RunnerTestPlugin>(registrar->messenger()));
}
