#pragma once

#include "pemra_utils/data_subject.h"
#include "pemra_utils/error.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

namespace talvo {

// A statement or the opening of the database failed; the text is SQLite's own message.
class DatabaseError : public Error {
public:
    using Error::Error;
};

// What a write changed, when the writer knows it: rows of one table, by their keys.
struct RowChanges {
    QString table;
    std::vector<QString> keys;
};

namespace detail {
// A watched query as the worker sees it: re-run after completed writes. A burst of writes re-runs it
// once: while a run is queued and not yet started, further writes only add their changes.
class WatchBase {
public:
    virtual ~WatchBase() = default;
    std::atomic<bool> queued { false };
    // Worker only: the changes since the last run; a write that did not say what it changed asks
    // for a whole run.
    void note(const std::optional<RowChanges>& changes)
    {
        if (changes)
            pending.push_back(*changes);
        else
            wholeRun = true;
    }
    // Runs on the worker; `db` is null when opening failed (then `openError` is set).
    virtual void runOnWorker(sqlite3* db, const QString& openError) = 0;

protected:
    std::vector<RowChanges> pending;
    bool wholeRun = true;
};
} // namespace detail

// One SQLite connection on its own worker thread. Every statement runs there, one at a time, in
// the order it was issued; callers on the UI thread await the result. The file is opened lazily by
// the first statement; if that fails, every later statement fails with the same error.
class DatabaseConnection : public std::enable_shared_from_this<DatabaseConnection> {
public:
    static constexpr int kSchemaVersion = 2;
    static constexpr int kBusyTimeoutMs = 5000;

    static std::shared_ptr<DatabaseConnection> create(QString filePath);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    const QString& filePath() const { return m_filePath; }

    // Runs `work` on the worker and resumes the caller on the UI thread with its result or failure.
    // After a write that completed, every watched query is queued to run again; `changes` lets the
    // queries that can patch their last result do that instead.
    template <typename T>
    QCoro::Task<T> run(
        std::function<T(sqlite3*)> work, bool isWrite, std::optional<RowChanges> changes = std::nullopt);

    // Registers a watched query; it runs at once (queued) and again after each completed write.
    void watch(const std::shared_ptr<detail::WatchBase>& watch);
    void unwatch(const detail::WatchBase* watch);

private:
    explicit DatabaseConnection(QString filePath);

    template <typename T> struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    struct Awaiter;

    void post(std::function<void()> job);
    void threadMain();
    // Worker only: the open connection, or throws the opening's error (again on every call).
    sqlite3* ensureOpen();
    void openOnWorker();
    void afterWrite(const std::optional<RowChanges>& changes);

    QString m_filePath;
    sqlite3* m_db = nullptr;
    bool m_openAttempted = false;
    QString m_openError;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::weak_ptr<detail::WatchBase>> m_watches;
    std::thread m_thread;
};

struct DatabaseConnection::Awaiter {
    DatabaseConnection* connection;
    std::function<void(sqlite3*)> job;
    bool isWrite;
    std::optional<RowChanges> changes;
    std::shared_ptr<std::exception_ptr> failure = std::make_shared<std::exception_ptr>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        connection->post([c = connection, job = std::move(job), write = isWrite, changes = std::move(changes),
                             failure = failure, handle] {
            bool completed = false;
            try {
                job(c->ensureOpen());
                completed = true;
            } catch (...) {
                *failure = std::current_exception();
            }
            if (completed && write)
                c->afterWrite(changes);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const
    {
        if (*failure)
            std::rethrow_exception(*failure);
    }
};

template <typename T>
QCoro::Task<T> DatabaseConnection::run(
    std::function<T(sqlite3*)> work, bool isWrite, std::optional<RowChanges> changes)
{
    auto result = std::make_shared<std::optional<T>>();
    std::function<void(sqlite3*)> job = [work = std::move(work), result](sqlite3* db) { result->emplace(work(db)); };
    Awaiter awaiter { this, std::move(job), isWrite, std::move(changes) };
    co_await awaiter;
    co_return std::move(**result);
}

// A query that delivers its whole result on subscription and again after every completed write.
// Values and errors arrive on the UI thread; cancelling the subscription stops delivery. With a
// patch, a write that says which rows it changed updates the last result through the patch instead
// of running the whole query again (the patch returns false when it cannot, and the query runs).
template <typename T> class QueryStream {
public:
    using Query = std::function<T(sqlite3*)>;
    using Patch = std::function<bool(sqlite3*, T&, const RowChanges&)>;

    QueryStream(std::weak_ptr<DatabaseConnection> connection, Query query, Patch patch = {})
        : m_connection(std::move(connection))
        , m_query(std::move(query))
        , m_patch(std::move(patch))
    {
    }

    [[nodiscard]] Subscription listen(
        std::function<void(const T&)> onData, std::function<void(const QString&)> onError = {}) const
    {
        return listenShared(
            [onData = std::move(onData)](const std::shared_ptr<const T>& value) { onData(*value); },
            std::move(onError));
    }

    // The same, handing over the delivered value itself: a large result is then never copied.
    [[nodiscard]] Subscription listenShared(std::function<void(const std::shared_ptr<const T>&)> onData,
        std::function<void(const QString&)> onError = {}) const
    {
        auto connection = m_connection.lock();
        if (!connection) {
            if (onError)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [onError] { onError(QStringLiteral("The database connection is gone")); }, Qt::QueuedConnection);
            return {};
        }
        auto watch = std::make_shared<Watch>(m_query, m_patch, std::move(onData), std::move(onError));
        connection->watch(watch);
        std::weak_ptr<DatabaseConnection> weakConnection = connection;
        return Subscription([watch, weakConnection] {
            watch->cancelled = true;
            if (auto c = weakConnection.lock())
                c->unwatch(watch.get());
        });
    }

private:
    struct Watch : detail::WatchBase, std::enable_shared_from_this<Watch> {
        Watch(Query q, Patch p, std::function<void(const std::shared_ptr<const T>&)> data,
            std::function<void(const QString&)> error)
            : query(std::move(q))
            , patch(std::move(p))
            , onData(std::move(data))
            , onError(std::move(error))
        {
        }
        void runOnWorker(sqlite3* db, const QString& openError) override
        {
            auto changes = std::exchange(pending, {});
            const bool whole = std::exchange(wholeRun, false) || !last || !patch;
            if (cancelled)
                return;
            auto self = this->shared_from_this();
            std::shared_ptr<const T> value;
            QString error = openError;
            if (db) {
                try {
                    if (!whole)
                        value = patched(db, changes);
                    if (!value)
                        value = std::make_shared<const T>(query(db));
                } catch (const std::exception& e) {
                    error = errorText(e);
                }
            }
            // Kept only where a patch can use it; a failed run leaves nothing to patch.
            last = patch ? value : nullptr;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, value, error] {
                    if (self->cancelled)
                        return;
                    if (value)
                        self->onData(value);
                    else if (self->onError)
                        self->onError(error);
                },
                Qt::QueuedConnection);
        }
        std::shared_ptr<const T> patched(sqlite3* db, const std::vector<RowChanges>& changes) const
        {
            T next = *last;
            for (const RowChanges& change : changes)
                if (!patch(db, next, change))
                    return nullptr;
            return std::make_shared<const T>(std::move(next));
        }
        Query query;
        Patch patch;
        std::function<void(const std::shared_ptr<const T>&)> onData;
        std::function<void(const QString&)> onError;
        std::atomic<bool> cancelled { false };
        std::shared_ptr<const T> last; // worker only
    };

    std::weak_ptr<DatabaseConnection> m_connection;
    Query m_query;
    Patch m_patch;
};

// Opens the application's databases.
class DbUtils {
public:
    // The file name + ".sqlite" in the user's documents folder, opened lazily on the worker.
    static std::shared_ptr<DatabaseConnection> openDriftDatabase(const QString& name);
    // The same in an explicit folder (tests, tools).
    static std::shared_ptr<DatabaseConnection> openDriftDatabase(const QString& name, const QString& documentsFolder);
    // The folder SQLite keeps its temporary files in: the system's temporary folder + "Talvo".
    static QString temporaryDirectory();
};

} // namespace talvo
