/*
 * Holds a value and tells listeners about changes through queued calls on the application's event
 * loop. The subject and its pending calls meet in a shared State: the subject owns it, while
 * queued calls and subscriptions hold weak pointers, so they do nothing once it is gone. A
 * delivery looks its listener up by id when it runs, so cancelling also stops values already
 * queued. A Qt application object must exist before listen() is called.
 */
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace talvo {

// Cancels a subscription when cancel() is called or when the handle is destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    // Emptying the source leaves one handle responsible, so the moved-from one cancels nothing
    // when destroyed.
    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            // The subscription held so far ends before the new one is taken over.
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel()
    {
        // The function is taken out before it runs, so a second cancel() or the destructor finds
        // nothing to call.
        if (auto c = std::exchange(m_cancel, nullptr))
            c();
    }
    // Keeps the subscription for the life of the subject (components listening to other components).
    void detach() { m_cancel = nullptr; }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// An observable value. add() stores at once; listeners are told later through the event loop,
// in add order, never from inside add(). A new listener is first told the latest value.
template <typename T>
class DataSubject {
public:
    using Listener = std::function<void(const T&)>;

    explicit DataSubject(T initial = T{})
        : m_state(std::make_shared<State>())
    {
        m_state->value = std::move(initial);
    }
    DataSubject(const DataSubject&) = delete;
    DataSubject& operator=(const DataSubject&) = delete;
    ~DataSubject() { m_state->alive = false; }

    const T& value() const { return m_state->value; }
    bool isClosed() const { return m_state->closed; }

    void add(T value)
    {
        assert(!m_state->closed && "add on a closed DataSubject");
        if (m_state->closed)
            return;
        m_state->value = std::move(value);
        // Listeners share one snapshot per add(). After add(1) and add(2) in a row they are told 1
        // and then 2, although value() already returns 2 when the first call arrives.
        auto shared = std::make_shared<const T>(m_state->value);
        for (auto& [id, entry] : m_state->listeners)
            post(m_state, id, shared);
    }

    // onDone is told once when the subject is closed.
    [[nodiscard]] Subscription listen(Listener onValue, std::function<void()> onDone = {})
    {
        // Ids are not reused, so a call queued for a cancelled listener cannot reach a later one.
        const auto id = ++m_state->nextId;
        m_state->listeners.emplace(id, Entry{std::move(onValue), std::move(onDone)});
        // On a closed subject the new listener gets no value, just its onDone.
        if (!m_state->closed)
            post(m_state, id, std::make_shared<const T>(m_state->value));
        else
            postDone(m_state, id);
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, id] {
            if (auto s = weak.lock())
                s->listeners.erase(id);
        });
    }

    void close()
    {
        if (m_state->closed)
            return;
        // Values queued before closing still arrive first, since the done calls are queued behind
        // them.
        m_state->closed = true;
        for (auto& [id, entry] : m_state->listeners)
            postDone(m_state, id);
    }

private:
    struct Entry {
        Listener onValue;
        std::function<void()> onDone;
    };
    struct State {
        T value{};
        bool closed = false;
        bool alive = true;
        std::uint64_t nextId = 0;
        // Ordered by id, so listeners are told in the order they subscribed.
        std::map<std::uint64_t, Entry> listeners;
    };

    static QObject* loop()
    {
        QObject* app = QCoreApplication::instance();
        assert(app && "DataSubject needs a Qt application");
        return app;
    }

    static void post(const std::shared_ptr<State>& state, std::uint64_t id, std::shared_ptr<const T> value)
    {
        std::weak_ptr<State> weak = state;
        QMetaObject::invokeMethod(
            loop(),
            [weak, id, value = std::move(value)] {
                auto s = weak.lock();
                if (!s)
                    return;
                auto it = s->listeners.find(id);
                if (it == s->listeners.end() || !it->second.onValue)
                    return;
                auto callback = it->second.onValue; // the listener may cancel itself while running
                callback(*value);
            },
            Qt::QueuedConnection);
    }

    static void postDone(const std::shared_ptr<State>& state, std::uint64_t id)
    {
        std::weak_ptr<State> weak = state;
        QMetaObject::invokeMethod(
            loop(),
            [weak, id] {
                auto s = weak.lock();
                if (!s)
                    return;
                auto it = s->listeners.find(id);
                if (it == s->listeners.end())
                    return;
                auto done = it->second.onDone;
                // Removed before the callback runs, so onDone cannot be told twice; the copy keeps
                // the function alive after the erase.
                s->listeners.erase(it);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace talvo
