#pragma once

#include "pemra_utils/error_reporter.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <coroutine>
#include <exception>

namespace talvo {

namespace detail {
// A self-owning coroutine: runs at once and frees itself when it ends.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept { }
        void unhandled_exception() noexcept { ErrorReporter::report(std::current_exception()); }
    };
};

inline Detached runDetached(QCoro::Task<void> task, QString context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ErrorReporter::report(std::current_exception(), context);
    }
}
} // namespace detail

// Work started without waiting: the task is kept alive until it ends, and a failure goes to the
// error reporter instead of being dropped.
inline void startDetached(QCoro::Task<void> task, const QString& context = {})
{
    detail::runDetached(std::move(task), context);
}

template <typename T>
void startDetached(QCoro::Task<T> task, const QString& context = {})
{
    auto voided = [](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); };
    detail::runDetached(voided(std::move(task)), context);
}

} // namespace talvo
