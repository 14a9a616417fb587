/*
 * Carries binary messages between the application on the UI thread and plug-in handlers on one
 * platform thread, and builds method calls and event streams on top. Messenger holds the handlers
 * of both directions and queues messages and replies on the receiving thread's event loop.
 * invokeMethod and listen encode a call, pass it through sendToPlatform and turn the decoded
 * answer into a result, a ChannelError or a callback. Plug-in messages take sendFromPlatform to
 * the handlers that listen and setMethodCallHandler install. Registrars are created and cleared on
 * the platform thread, before the messenger is shut down and the thread stopped.
 */
#include "plugin_host/runner.h"

#include "plugin_host/host_plugin_registrar.h"
#include "plugin_client/standard_codec.h"

#include "pemra_utils/async.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

namespace talvo {

namespace {

void logLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString noHandlerText(const QString& channel)
{
    return QStringLiteral("No handler for channel \"%1\" (its plug-in is not loaded)").arg(channel);
}

// Resumes the awaiting coroutine when the reply arrives on the UI thread.
struct PendingReply {
    bool done = false;
    std::optional<std::vector<uint8_t>> bytes;
    std::coroutine_handle<> waiter;

    // The first reply wins: a handler that answers twice must not resume the coroutine again. done
    // is set and waiter emptied before the resume, because the coroutine continues inside this
    // call.
    void complete(std::optional<std::vector<uint8_t>> reply)
    {
        if (done)
            return;
        bytes = std::move(reply);
        done = true;
        if (auto h = std::exchange(waiter, nullptr))
            h.resume();
    }
};

struct PendingReplyAwaiter {
    std::shared_ptr<PendingReply> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    // Moves the bytes out, so a reply can be awaited only once.
    std::optional<std::vector<uint8_t>> await_resume() { return std::move(state->bytes); }
};

} // namespace

// Thread-safe: plug-ins call it from the platform thread (or threads of their own), the application
// from the UI thread.
class Runner::Messenger : public PluginHostMessenger {
public:
    Messenger(QObject* ui, QObject* platform)
        : m_ui(ui)
        , m_platform(platform)
    {
    }

    bool postToUi(std::function<void()> fn) { return post(m_ui, std::move(fn)); }
    bool postToPlatform(std::function<void()> fn) { return post(m_platform, std::move(fn)); }

    // Once this returns, no post can reach the UI or platform object, so the runner can go on to
    // delete them. A post that already holds the mutex finishes queuing first.
    void shutDown()
    {
        std::lock_guard lock(m_contextMutex);
        m_ui = nullptr;
        m_platform = nullptr;
    }

    void setPlatformHandler(const std::string& channel, BinaryMessageHandler handler) override
    {
        std::lock_guard lock(m_handlerMutex);
        if (handler)
            m_platformHandlers[channel] = std::make_shared<BinaryMessageHandler>(std::move(handler));
        else
            m_platformHandlers.erase(channel);
    }

    // Hands out a share of the handler, which keeps it alive if another thread erases the entry
    // meanwhile. The caller runs it without holding the mutex, so the handler may itself call
    // setPlatformHandler.
    std::shared_ptr<BinaryMessageHandler> platformHandler(const std::string& channel)
    {
        std::lock_guard lock(m_handlerMutex);
        auto it = m_platformHandlers.find(channel);
        return it == m_platformHandlers.end() ? nullptr : it->second;
    }

    // Queues the message to the UI thread, looks up the handler there and posts its reply back to
    // the platform thread. The lambdas hold weak references, so neither queued work nor a reply
    // kept by a handler prolongs the messenger's life.
    void sendFromPlatform(const std::string& channel, std::vector<uint8_t> message, BinaryReply reply) override
    {
        std::weak_ptr<Messenger> weak = m_self;
        postToUi([weak, channel, message = std::move(message), reply = std::move(reply)]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            auto it = self->m_appHandlers.find(channel);
            if (it == self->m_appHandlers.end()) {
                // A null pointer tells the plug-in that nobody handled the message; an empty reply
                // has a valid pointer and size 0.
                if (reply)
                    self->postToPlatform([reply] { reply(nullptr, 0); });
                return;
            }
            BinaryMessageHandler handler = it->second; // may remove itself while running
            handler(message.data(), message.size(), [weak, reply](const uint8_t* data, size_t size) {
                auto self = weak.lock();
                if (!self || !reply)
                    return;
                std::vector<uint8_t> copy(data, data + size);
                self->postToPlatform([reply, copy] {
                    // data() of an empty vector may be null, which would look like a missing
                    // handler. The dummy byte keeps the two cases apart.
                    static const uint8_t kEmpty = 0;
                    reply(copy.empty() ? &kEmpty : copy.data(), copy.size());
                });
            });
        });
    }

    std::weak_ptr<Messenger> m_self;
    std::map<std::string, BinaryMessageHandler> m_appHandlers; // UI thread only

private:
    // target is a reference so that the member is read under the lock; by value it would be read
    // earlier, and shutDown() could slip in between. The call is queued even on the target's own
    // thread, so fn never runs inside the caller.
    bool post(QObject*& target, std::function<void()> fn)
    {
        std::lock_guard lock(m_contextMutex);
        if (!target)
            return false;
        QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
        return true;
    }

    std::mutex m_contextMutex;
    QObject* m_ui;
    QObject* m_platform;
    std::mutex m_handlerMutex;
    std::map<std::string, std::shared_ptr<BinaryMessageHandler>> m_platformHandlers;
};

std::vector<Runner::PluginLibrary> Runner::bundledPlugins()
{
    return { { QStringLiteral("typeinto_plugin"), QByteArrayLiteral("TypeintoPluginCApiRegisterWithRegistrar") } };
}

// The context has no parent, since Qt does not move an object that has one to another thread; the
// destructor deletes it by hand. m_self is set here because the messenger needs a weak reference
// to itself for the work it queues.
Runner::Runner(QObject* parent)
    : QObject(parent)
    , m_platformContext(new QObject)
{
    m_platformThread.setObjectName(QStringLiteral("talvo-platform"));
    m_platformContext->moveToThread(&m_platformThread);
    m_messenger = std::make_shared<Messenger>(this, m_platformContext);
    m_messenger->m_self = m_messenger;
    m_platformThread.start();
}

// The order matters. Clearing the registrars needs both the messenger and the platform event loop,
// so it comes first and is waited for. Then posts are cut off, the thread is stopped, and the
// context is deleted once nothing runs on its thread. Destroying the runner from the platform
// thread would deadlock in the blocking call.
Runner::~Runner()
{
    // Plug-in objects are created and destroyed on the platform thread.
    QMetaObject::invokeMethod(
        m_platformContext, [this] { m_registrars.clear(); }, Qt::BlockingQueuedConnection);
    m_messenger->shutDown();
    m_platformThread.quit();
    m_platformThread.wait();
    delete m_platformContext;
}

// For "/opt/app/bin" this gives "/opt/app/bin" and "/opt/app/lib/talvo"; cleanPath resolves the
// ".." as text.
QStringList Runner::pluginFolders(const QString& executableDir)
{
    return { executableDir, QDir::cleanPath(executableDir + QStringLiteral("/../lib/talvo")) };
}

QStringList Runner::loadPlugins(const QString& dir, const std::vector<PluginLibrary>& plugins)
{
    return loadPlugins(QStringList { dir }, plugins);
}

// The search for a plug-in ends at the first library that loads. If that one lacks the register
// function, the plug-in is skipped and later folders are not tried.
QStringList Runner::loadPlugins(const QStringList& dirs, const std::vector<PluginLibrary>& plugins)
{
    QStringList loaded;
    for (const auto& plugin : plugins) {
        std::unique_ptr<QLibrary> library;
        QStringList problems;
        for (const QString& dir : dirs) {
            auto candidate = std::make_unique<QLibrary>(QDir(dir).filePath(plugin.name));
            if (candidate->load()) {
                library = std::move(candidate);
                break;
            }
            // Collected per folder and logged only if none works: two folders that both fail give
            // one line with both errors.
            problems << candidate->errorString();
        }
        if (!library) {
            logLine(QStringLiteral("Plug-in %1 not loaded: %2").arg(plugin.name, problems.join(QStringLiteral("; "))));
            continue;
        }
        auto function = reinterpret_cast<TalvoPluginRegisterFunction>(library->resolve(plugin.registerFunction));
        if (!function) {
            logLine(QStringLiteral("Plug-in %1 not loaded: %2").arg(plugin.name, library->errorString()));
            continue;
        }
        registerPlugin(function);
        m_libraries.push_back(std::move(library)); // stays loaded for the whole run
        loaded << plugin.name;
    }
    return loaded;
}

// Waits for the platform thread to run the lambda, which is why the lambda can capture by
// reference. Calling this from the platform thread would deadlock.
void Runner::registerPlugin(const std::function<void(TalvoPluginRegistrarRef)>& registerFunction)
{
    QMetaObject::invokeMethod(
        m_platformContext,
        [&] {
            auto registrar = std::make_unique<HostPluginRegistrar>(*m_messenger);
            registerFunction(registrar->handle());
            // Kept because destroying the registrar would run the plug-in's destruction handler
            // and remove its channels.
            m_registrars.push_back(std::move(registrar));
        },
        Qt::BlockingQueuedConnection);
}

// Looks for a handler at once, so the caller learns of a missing one from the return value, and
// does the rest on the platform thread. False also comes back after the messenger was shut down.
// When the result is false, onReply is never called.
bool Runner::sendToPlatform(const std::string& channel, std::vector<uint8_t> message, PlatformReply onReply)
{
    if (!m_messenger->platformHandler(channel))
        return false;
    std::weak_ptr<Messenger> weak = m_messenger;
    return m_messenger->postToPlatform([weak, channel, message = std::move(message), onReply = std::move(onReply)] {
        auto self = weak.lock();
        if (!self)
            return;
        // Looked up again here: a plug-in destroyed since the send must not be called.
        auto handler = self->platformHandler(channel);
        if (!handler) {
            if (onReply)
                self->postToUi([onReply] { onReply(std::nullopt); });
            return;
        }
        (*handler)(message.data(), message.size(), [weak, onReply](const uint8_t* data, size_t size) {
            auto self = weak.lock();
            if (!self || !onReply)
                return;
            std::vector<uint8_t> copy;
            // A null reply becomes empty bytes, because nullopt is reserved for a handler that
            // went away.
            if (data)
                copy.assign(data, data + size);
            self->postToUi([onReply, copy = std::move(copy)]() mutable { onReply(std::move(copy)); });
        });
    });
}

void Runner::setAppMessageHandler(const std::string& channel, BinaryMessageHandler handler)
{
    if (handler)
        m_messenger->m_appHandlers[channel] = std::move(handler);
    else
        m_messenger->m_appHandlers.erase(channel);
}

// Returns the state that the reply will complete, or nullptr if the call could not be sent. The
// void pointer keeps PendingReply out of the header; invokeMethod casts it back.
std::shared_ptr<void> Runner::startCall(const QString& channel, const QString& method, EncodableValue arguments)
{
    auto bytes = StandardMethodCodec::encodeMethodCall({ method.toStdString(), std::move(arguments) });
    auto pending = std::make_shared<PendingReply>();
    PlatformReply onReply
        = [pending](std::optional<std::vector<uint8_t>> reply) { pending->complete(std::move(reply)); };
    if (!sendToPlatform(channel.toStdString(), std::move(bytes), std::move(onReply)))
        return nullptr;
    return pending;
}

// Suspends until the reply is back on the UI thread. The parameters are taken by value because
// they are used after the co_await, when references to the caller's objects could dangle.
QCoro::Task<EncodableValue> Runner::invokeMethod(QString channel, QString method, EncodableValue arguments)
{
    auto pending = std::static_pointer_cast<PendingReply>(startCall(channel, method, std::move(arguments)));
    if (!pending)
        throw ChannelError(noHandlerText(channel), QStringLiteral("NO_HANDLER"));
    PendingReplyAwaiter awaiter { pending };
    auto answer = co_await awaiter;
    // The handler existed at the send but was gone when the platform thread looked it up again.
    if (!answer)
        throw ChannelError(noHandlerText(channel), QStringLiteral("NO_HANDLER"));
    const std::vector<uint8_t>& reply = *answer;

    MethodReply decoded;
    try {
        decoded = StandardMethodCodec::decodeEnvelope(reply.data(), reply.size());
    } catch (const CodecError& e) {
        throw ChannelError(QStringLiteral("Malformed reply to %1 on channel \"%2\": %3")
                               .arg(method, channel, QString::fromStdString(e.what())),
            QStringLiteral("MALFORMED_REPLY"));
    }
    switch (decoded.kind) {
    case MethodReply::Kind::success:
        co_return std::move(decoded.result);
    case MethodReply::Kind::error: {
        QString code = QString::fromStdString(decoded.errorCode);
        // Code "FAILED" with message "as asked" gives "FAILED: as asked"; with an empty message
        // the text is just "FAILED".
        QString text = decoded.errorMessage.empty()
            ? code
            : QStringLiteral("%1: %2").arg(code, QString::fromStdString(decoded.errorMessage));
        throw ChannelError(text, code, std::move(decoded.errorDetails));
    }
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw ChannelError(QStringLiteral("Method %1 is not implemented on channel \"%2\"").arg(method, channel),
        QStringLiteral("NOT_IMPLEMENTED"));
}

namespace {

// Shared by the subscription, the message handler and the reply callback of one listen. Once
// active is false, after a cancel or the end of the stream, callbacks that are still queued stay
// silent.
struct ListenState {
    EventHandlers handlers;
    bool active = true;

    // Leaves active as it is, so events may still follow an error.
    void fail(const ChannelError& error)
    {
        if (active && handlers.onError)
            handlers.onError(error);
    }
};

} // namespace

// Destroying the subscription cancels it. It may outlive the runner: the QPointer is then null,
// and cancel() only marks the state inactive.
class Runner::Subscription : public EventSubscription {
public:
    Subscription(Runner* runner, std::string channel, std::shared_ptr<ListenState> state)
        : m_runner(runner)
        , m_channel(std::move(channel))
        , m_state(std::move(state))
    {
    }
    ~Subscription() override { cancel(); }

    void cancel() override
    {
        if (!m_state->active)
            return;
        m_state->active = false;
        if (!m_runner)
            return;
        // A newer listen on the channel has already restarted the stream on the other side; cancelling
        // here would end that new stream.
        auto current = m_runner->m_currentListeners.find(m_channel);
        // Only addresses are compared. This subscription keeps its own state alive, so a newer
        // listen cannot have been given the same address.
        if (current == m_runner->m_currentListeners.end() || current->second != m_state.get())
            return;
        m_runner->m_currentListeners.erase(current);
        m_runner->setAppMessageHandler(m_channel, {});
        m_runner->sendToPlatform(m_channel, StandardMethodCodec::encodeMethodCall({ "cancel", {} }), {});
    }

private:
    QPointer<Runner> m_runner;
    std::string m_channel;
    std::shared_ptr<ListenState> m_state;
};

// Installing the handler replaces that of an earlier listen on the same channel, which then
// receives no more events. Recording the state in m_currentListeners keeps the earlier
// subscription's cancel() from ending this stream.
std::unique_ptr<EventSubscription> Runner::listen(QString channel, EncodableValue arguments, EventHandlers handlers)
{
    auto name = channel.toStdString();
    auto state = std::make_shared<ListenState>();
    state->handlers = std::move(handlers);

    setAppMessageHandler(name, [this, state, name, channel](const uint8_t* data, size_t size, BinaryReply reply) {
        // Answered before anything else, so the plug-in gets its reply even when the subscription
        // is inactive or the event is malformed.
        if (reply) {
            static const uint8_t kEmpty = 0;
            reply(&kEmpty, 0);
        }
        if (!state->active)
            return;
        MethodReply event;
        try {
            event = StandardMethodCodec::decodeEnvelope(data, size);
        } catch (const CodecError& e) {
            state->fail(ChannelError(
                QStringLiteral("Malformed event on channel \"%1\": %2").arg(channel, QString::fromStdString(e.what())),
                QStringLiteral("MALFORMED_REPLY")));
            return;
        }
        switch (event.kind) {
        case MethodReply::Kind::success:
            if (state->handlers.onEvent)
                state->handlers.onEvent(event.result);
            break;
        case MethodReply::Kind::error: {
            QString code = QString::fromStdString(event.errorCode);
            state->fail(ChannelError(QStringLiteral("%1: %2").arg(code, QString::fromStdString(event.errorMessage)),
                code, event.errorDetails));
            break;
        }
        case MethodReply::Kind::notImplemented:
            // All bookkeeping is cleared before onDone runs, so onDone may listen on the channel
            // again without its new entry being erased. With active false, a later cancel() sends
            // nothing to the plug-in.
            state->active = false;
            m_currentListeners.erase(name);
            setAppMessageHandler(name, {});
            if (state->handlers.onDone)
                state->handlers.onDone();
            break;
        }
    });

    m_currentListeners[name] = state.get();

    auto listenCall = StandardMethodCodec::encodeMethodCall({ "listen", std::move(arguments) });
    bool sent
        = sendToPlatform(name, std::move(listenCall), [state, channel](std::optional<std::vector<uint8_t>> answer) {
              if (!answer) {
                  state->fail(ChannelError(noHandlerText(channel), QStringLiteral("NO_HANDLER")));
                  return;
              }
              const std::vector<uint8_t>& reply = *answer;
              try {
                  auto decoded = StandardMethodCodec::decodeEnvelope(reply.data(), reply.size());
                  if (decoded.kind == MethodReply::Kind::error) {
                      QString code = QString::fromStdString(decoded.errorCode);
                      state->fail(
                          ChannelError(QStringLiteral("%1: %2").arg(code, QString::fromStdString(decoded.errorMessage)),
                              code, decoded.errorDetails));
                  } else if (decoded.kind == MethodReply::Kind::notImplemented) {
                      state->fail(ChannelError(QStringLiteral("Channel \"%1\" is not an event channel").arg(channel),
                          QStringLiteral("NOT_IMPLEMENTED")));
                  }
              } catch (const CodecError& e) {
                  state->fail(ChannelError(QStringLiteral("Malformed reply to listen on channel \"%1\": %2")
                                               .arg(channel, QString::fromStdString(e.what())),
                      QStringLiteral("MALFORMED_REPLY")));
              }
          });
    // The subscription is returned all the same. If it is cancelled before the queued call runs,
    // fail() finds it inactive and reports nothing.
    if (!sent) {
        // Reported later, never from inside listen().
        QMetaObject::invokeMethod(
            this, [state, channel] { state->fail(ChannelError(noHandlerText(channel), QStringLiteral("NO_HANDLER"))); },
            Qt::QueuedConnection);
    }
    return std::make_unique<Subscription>(this, name, state);
}

void Runner::setMethodCallHandler(QString channel, AppMethodCallHandler handler)
{
    if (!handler) {
        setAppMessageHandler(channel.toStdString(), {});
        return;
    }
    // Shared with each running call, so a handler that is replaced or removed while a call is
    // suspended lives until that call ends.
    auto shared = std::make_shared<AppMethodCallHandler>(std::move(handler));
    setAppMessageHandler(channel.toStdString(), [shared](const uint8_t* data, size_t size, BinaryReply reply) {
        auto answer = [reply](const std::vector<uint8_t>& bytes) {
            if (reply)
                reply(bytes.data(), bytes.size());
        };
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(data, size);
        } catch (const CodecError& e) {
            answer(StandardMethodCodec::encodeErrorEnvelope("MALFORMED_CALL", e.what()));
            return;
        }
        // Everything the coroutine uses comes in as a parameter, because parameters are kept in
        // its frame. Captures would live in the lambda object, which is gone when this function
        // returns, while the coroutine may still be suspended.
        auto run = [](std::shared_ptr<AppMethodCallHandler> handler, MethodCall call,
                       std::function<void(const std::vector<uint8_t>&)> answer) -> QCoro::Task<void> {
            std::vector<uint8_t> bytes;
            try {
                auto handling = (*handler)(QString::fromStdString(call.method), std::move(call.arguments));
                bytes = StandardMethodCodec::encodeSuccessEnvelope(co_await std::move(handling));
            } catch (...) {
                bytes = StandardMethodCodec::encodeErrorEnvelope(
                    "ERROR", errorText(std::current_exception()).toStdString());
            }
            answer(bytes);
        };
        startDetached(run(shared, std::move(call), std::move(answer)), QStringLiteral("method call"));
    });
}

// Takes the same route as a plug-in's message, so the application's handler runs later from the
// event loop. With no reply callback, a missing handler goes unnoticed.
void Runner::sendMenuCheckForUpdates()
{
    auto bytes = StandardMethodCodec::encodeMethodCall({ kCheckForUpdatesMethod.toStdString(), {} });
    m_messenger->sendFromPlatform(kAutoUpdaterMenuChannel.toStdString(), std::move(bytes), {});
}

} // namespace talvo
