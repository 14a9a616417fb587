#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <functional>
#include <optional>

namespace talvo::testing {

// Benchmarks drive the event loop themselves; the application never does. The loop sleeps until an
// event comes, so it takes no core from the worker whose time is measured.
inline void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs a task to its end on the event loop and returns its value (rethrows its failure).
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    auto waiter = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
    };
    auto running = waiter();
    spinUntil([&] { return result.has_value() || error; });
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

} // namespace talvo::testing
