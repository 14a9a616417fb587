#include "talvo_db/database_connection.h"

#include "talvo_db/sqlite_statement.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>

namespace talvo {

namespace {
const char* const kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS app_sessions ("
    "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
    "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)));",
    "CREATE TABLE IF NOT EXISTS recordings ("
    "id TEXT NOT NULL, "
    "cloud_recording_id TEXT NOT NULL, "
    "session_id INTEGER NOT NULL REFERENCES app_sessions (id), "
    "model TEXT NOT NULL, "
    "generated_text TEXT NOT NULL, "
    "edited_text TEXT NULL, "
    "status TEXT NOT NULL, "
    "file_type TEXT NOT NULL, "
    "duration INTEGER NOT NULL, "
    "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
    "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
    "transcription_failure TEXT NULL, "
    "PRIMARY KEY (id));",
    "CREATE INDEX recordings_idx ON recordings (id);",
    "CREATE INDEX app_sessions_idx ON app_sessions (id);",
};

// Upgrade steps by the version they start from: step i takes version i + 1 to version i + 2.
const char* const kUpgradeStatements[] = {
    // Dictations the service did not transcribe are kept with their audio.
    "ALTER TABLE recordings ADD COLUMN transcription_failure TEXT NULL;",
};
static_assert(std::size(kUpgradeStatements) == DatabaseConnection::kSchemaVersion - 1);

// Runs `steps` and records the current version in one transaction, so a crash never leaves a
// half-made or half-upgraded schema.
template <typename Steps> void inTransaction(sqlite3* db, const Steps& steps)
{
    executeSql(db, QStringLiteral("BEGIN;"));
    try {
        steps();
        executeSql(db, QStringLiteral("PRAGMA user_version = %1;").arg(DatabaseConnection::kSchemaVersion));
        executeSql(db, QStringLiteral("COMMIT;"));
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        throw;
    }
}

// A commit then costs no fsync (only checkpoints do): a finished dictation reaches the open history
// well within its budget. The file stays consistent on power loss; at worst the last rows are lost,
// and the history only ever holds the current run anyway.
void useWriteAheadLog(sqlite3* db)
{
    executeSql(db, QStringLiteral("PRAGMA journal_mode = WAL;"));
    executeSql(db, QStringLiteral("PRAGMA synchronous = NORMAL;"));
}

// SQLite's temporary directory is process-wide and must be set before the first connection opens.
void setTemporaryDirectoryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QString folder = DbUtils::temporaryDirectory();
        if (!QDir().mkpath(folder))
            throw DatabaseError(QStringLiteral("Could not create the temporary folder %1").arg(folder));
        // SQLite takes UTF-8 file names on every platform, not the local 8-bit encoding.
        sqlite3_temp_directory = sqlite3_mprintf("%s", folder.toUtf8().constData());
    });
}
} // namespace

std::shared_ptr<DatabaseConnection> DatabaseConnection::create(QString filePath)
{
    return std::shared_ptr<DatabaseConnection>(new DatabaseConnection(std::move(filePath)));
}

DatabaseConnection::DatabaseConnection(QString filePath)
    : m_filePath(std::move(filePath))
{
    m_thread = std::thread([this] { threadMain(); });
}

DatabaseConnection::~DatabaseConnection()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_watches.clear();
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_db)
        sqlite3_close_v2(m_db);
}

void DatabaseConnection::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void DatabaseConnection::threadMain()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Statements issued before the connection was dropped still run, so their callers resume.
            if (m_queue.empty())
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job();
    }
}

sqlite3* DatabaseConnection::ensureOpen()
{
    if (!m_openAttempted) {
        m_openAttempted = true;
        try {
            openOnWorker();
        } catch (const std::exception& e) {
            m_openError = errorText(e);
            if (m_db) {
                sqlite3_close_v2(m_db);
                m_db = nullptr;
            }
        }
    }
    if (!m_db)
        throw DatabaseError(m_openError);
    return m_db;
}

void DatabaseConnection::openOnWorker()
{
    if (m_filePath.isEmpty())
        throw DatabaseError(
            QStringLiteral("No documents folder is known for this user, so the history database cannot be created"));
    setTemporaryDirectoryOnce();
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // The documents folder does not exist on every fresh account.
    if (!QDir().mkpath(folder))
        throw DatabaseError(QStringLiteral("Could not create the folder %1 for the database").arg(folder));

    const QByteArray path = m_filePath.toUtf8();
    if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const QString why = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        throw DatabaseError(QStringLiteral("Could not open the database %1: %2").arg(m_filePath, why));
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Another connection to the file (a tool, a second process) may hold a write lock for a moment:
    // wait for it instead of failing with "database is locked".
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);

    executeSql(m_db, QStringLiteral("PRAGMA foreign_keys = ON;"));

    std::int64_t version = 0;
    {
        // Finalised at once: a live statement would hold a read transaction open.
        SqliteStatement versionQuery(m_db, QStringLiteral("PRAGMA user_version;"));
        if (versionQuery.step())
            version = versionQuery.integer(0);
    }
    if (version == kSchemaVersion) {
        useWriteAheadLog(m_db);
        return;
    }
    if (version < 0 || version > kSchemaVersion)
        throw DatabaseError(QStringLiteral(
            "The database %1 records schema version %2, but this build only knows versions up to %3; it is not opened")
                                .arg(m_filePath)
                                .arg(version)
                                .arg(kSchemaVersion));

    if (version == 0) {
        inTransaction(m_db, [this] {
            for (const char* statement : kCreateStatements)
                executeSql(m_db, QString::fromLatin1(statement));
        });
    } else {
        inTransaction(m_db, [this, version] {
            for (auto step = version - 1; step < kSchemaVersion - 1; ++step)
                executeSql(m_db, QString::fromLatin1(kUpgradeStatements[step]));
        });
    }
    useWriteAheadLog(m_db);
}

void DatabaseConnection::afterWrite(const std::optional<RowChanges>& changes)
{
    std::vector<std::shared_ptr<detail::WatchBase>> watches;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_watches)
            if (auto w = weak.lock())
                watches.push_back(std::move(w));
        for (auto& w : watches) {
            w->note(changes);
            if (w->queued.exchange(true))
                continue;
            m_queue.push_back([this, w] {
                w->queued = false;
                w->runOnWorker(m_db, m_openError);
            });
        }
    }
}

void DatabaseConnection::watch(const std::shared_ptr<detail::WatchBase>& watch)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_watches, [](const auto& w) { return w.expired(); });
        m_watches.push_back(watch);
    }
    watch->queued = true;
    std::weak_ptr<detail::WatchBase> weak = watch;
    post([this, weak] {
        auto w = weak.lock();
        if (!w)
            return;
        w->queued = false;
        sqlite3* db = nullptr;
        QString error;
        try {
            db = ensureOpen();
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        w->runOnWorker(db, error);
    });
}

void DatabaseConnection::unwatch(const detail::WatchBase* watch)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_watches, [watch](const auto& w) {
        auto locked = w.lock();
        return !locked || locked.get() == watch;
    });
}

QString DbUtils::temporaryDirectory()
{
    return QDir::tempPath() + QDir::separator() + QStringLiteral("Talvo");
}

std::shared_ptr<DatabaseConnection> DbUtils::openDriftDatabase(const QString& name)
{
    return openDriftDatabase(name, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

std::shared_ptr<DatabaseConnection> DbUtils::openDriftDatabase(const QString& name, const QString& documentsFolder)
{
    // An empty folder would put the file into the root of the file system; the open then fails clearly.
    if (documentsFolder.isEmpty())
        return DatabaseConnection::create(QString());
    return DatabaseConnection::create(documentsFolder + QDir::separator() + name + QStringLiteral(".sqlite"));
}

} // namespace talvo
