#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace talvo::testing {

// Spins the event loop until pred() holds or the timeout passes; returns pred().
// Tests only: application code never runs a nested loop.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Lets queued deliveries run: processes events until the queue stays empty.
void drainEvents();

// Runs a task to completion on the event loop and returns its value (rethrows its failure).
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = waiter();
    if (!waitUntil([&] { return done; }, timeout))
        throw std::runtime_error("runTask: timed out");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    std::exception_ptr error;
    bool done = false;
    auto waiter = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = waiter();
    if (!waitUntil([&] { return done; }, timeout))
        throw std::runtime_error("runTask: timed out");
    if (error)
        std::rethrow_exception(error);
}

} // namespace talvo::testing
