#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace talvo::testing {

// Runs the event loop until pred() holds or the timeout passes; returns pred().
// Tests only: application code never runs a nested loop.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Lets queued deliveries run: processes events until the queue stays empty.
void drainEvents();

// Runs `body` (which awaits a task) to its end on the event loop; rethrows its failure.
void runToEnd(const std::function<QCoro::Task<void>()>& body, std::chrono::milliseconds timeout);

// This process's resident memory in kB (VmRSS from /proc), or -1 where there is none.
long residentKb();

// Runs a task to completion on the event loop and returns its value (rethrows its failure).
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    std::optional<T> result;
    runToEnd([&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); }, timeout);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    runToEnd([&]() -> QCoro::Task<void> { co_await std::move(task); }, timeout);
}

} // namespace talvo::testing
