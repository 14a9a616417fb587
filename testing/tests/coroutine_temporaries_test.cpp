// The compiler must keep a temporary inside a co_await expression alive across the suspension and
// destroy it exactly once. GCC 12 destroys it twice (a use after free under ASan); this test fails there.
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <coroutine>
#include <deque>
#include <gtest/gtest.h>
#include <string>

#include "testing/test_support.h"

namespace {

// Counts how often a temporary passed by reference into an awaited coroutine is built and
// destroyed, and fails when the two counts differ. The first test drives a small hand-written task
// type: a suspended coroutine leaves its handle in a queue, the test's loop resumes it, and a
// finished inner task passes control to the coroutine that awaits it. The second test makes the
// same check with QCoro tasks on the Qt event loop. Both share the global counters, so each resets
// them first.
int constructed = 0;
int destroyed = 0;

// Copies and moves count too, so a temporary copied into a coroutine frame still balances; only a
// missing or repeated destruction upsets the equality.
struct Tracked {
    std::string text;
    explicit Tracked(const char* t)
        : text(t)
    {
        ++constructed;
    }
    Tracked(const Tracked& o)
        : text(o.text)
    {
        ++constructed;
    }
    Tracked(Tracked&& o) noexcept
        : text(std::move(o.text))
    {
        ++constructed;
    }
    ~Tracked() { ++destroyed; }
};

// A minimal eager task with a hand-driven scheduler, so the result does not depend on any library.
std::deque<std::coroutine_handle<>> ready;

struct Task {
    struct promise_type {
        std::coroutine_handle<> continuation;
        Task get_return_object() { return Task { std::coroutine_handle<promise_type>::from_promise(*this) }; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        struct Final {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept
            {
                // Returning the handle resumes the awaiting coroutine directly. The outermost task
                // has no continuation, and the no-op handle then returns control to the caller of
                // resume().
                auto c = h.promise().continuation;
                return c ? c : std::noop_coroutine();
            }
            void await_resume() noexcept { }
        };
        // Suspending at the end keeps the frame alive, so handle.done() stays valid until ~Task
        // destroys it.
        Final final_suspend() noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
    explicit Task(std::coroutine_handle<promise_type> h)
        : handle(h)
    {
    }
    // The source is left with a null handle, so only one Task destroys the frame.
    Task(Task&& o) noexcept
        : handle(std::exchange(o.handle, {}))
    {
    }
    ~Task()
    {
        if (handle)
            handle.destroy();
    }
    bool await_ready() { return handle.done(); }
    void await_suspend(std::coroutine_handle<> c) { handle.promise().continuation = c; }
    void await_resume() { }
};

struct Yield {
    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<> c) { ready.push_back(c); }
    void await_resume() { }
};

std::vector<std::string> seen;

Task inner(const Tracked& t)
{
    co_await Yield {};
    seen.push_back(t.text);
}

Task outer()
{
    co_await inner(Tracked("in the expression"));
    if (co_await inner(Tracked("in a condition")), true) { }
}

QCoro::Task<QString> qcoroInner(const Tracked& t)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    co_return QString::fromStdString(t.text);
}

QCoro::Task<QString> qcoroOuter()
{
    const QString a = co_await qcoroInner(Tracked("first"));
    const QString b = co_await qcoroInner(Tracked { "second" });
    co_return a + QLatin1Char(' ') + b;
}

} // namespace

TEST(CoroutineTemporaries, PlainCoroutineDestroysEachTemporaryOnce)
{
    constructed = destroyed = 0;
    seen.clear();
    {
        // Runs eagerly up to the first Yield. The enclosing block destroys the task before the
        // counts are compared.
        auto task = outer();
        while (!ready.empty()) {
            auto c = ready.front();
            ready.pop_front();
            c.resume();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "in the expression", "in a condition" }));
    // One per call of inner: the reference parameter makes no copy.
    EXPECT_EQ(constructed, 2);
    EXPECT_EQ(destroyed, constructed);
}

TEST(CoroutineTemporaries, QCoroTaskDestroysEachTemporaryOnce)
{
    constructed = destroyed = 0;
    const QString result = talvo::testing::runTask(qcoroOuter());
    EXPECT_EQ(result, QStringLiteral("first second"));
    EXPECT_EQ(destroyed, constructed);
}
