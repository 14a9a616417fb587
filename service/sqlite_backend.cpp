/*
 * Runs SQL against one SQLite file over a single connection that threads share. Public calls take
 * m_mutex and then go through runLocked, which prepares, binds, steps and copies the rows out as
 * text. Multi-statement work and schema upgrades wrap this in a BEGIN IMMEDIATE transaction and
 * roll back on an exception. Failures reported by SQLite reach the caller as DatabaseError.
 */
#include "service/store_backends.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace talvo::service {

namespace {

DatabaseError errorOf(sqlite3* db)
{
    return DatabaseError(std::string("database: ") + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it; SQLite may leave the pointer
        // null.
        std::string text = error ? error : "unknown failure";
        sqlite3_free(error);
        throw DatabaseError("database: " + text);
    }
}

class SqliteBackend : public StoreBackend {
public:
    explicit SqliteBackend(const std::filesystem::path& file)
    {
        // Readable by our own user only, whatever the umask, also a file an older version left readable;
        // SQLite gives its -wal and -shm files the database's mode.
        if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
        if (sqlite3_open_v2(
                file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
            != SQLITE_OK) {
            // sqlite3_open_v2 usually yields a handle even when it fails, so the message is read
            // from it first and the handle still has to be closed.
            std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DatabaseError("cannot open " + file.string() + ": " + why);
        }
        sqlite3_busy_timeout(m_db, 5000);
        try {
            // foreign_keys belongs to the connection, not to the file, and cannot be changed
            // inside a transaction, so it is set here before other work.
            exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
        } catch (...) {
            // The destructor does not run for an object whose constructor threw, so the handle is
            // closed by hand.
            sqlite3_close(m_db);
            throw;
        }
    }
    ~SqliteBackend() override { sqlite3_close(m_db); }

    SqlResult run(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        std::lock_guard lock(m_mutex);
        return runLocked(sql, params);
    }

    std::vector<SqlResult> transaction(const std::vector<SqlStatement>& statements) override
    {
        std::lock_guard lock(m_mutex);
        // IMMEDIATE takes the write lock at the start, so a competing writer is waited for here,
        // under the busy timeout, and not halfway through the statements.
        exec(m_db, "BEGIN IMMEDIATE");
        std::vector<SqlResult> results;
        try {
            for (const auto& s : statements)
                results.push_back(runLocked(s.sql, s.params));
            exec(m_db, "COMMIT");
        } catch (...) {
            // Called directly and not through exec, whose exception would replace the one being
            // rethrown.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        return results;
    }

    // One process owns the file: there is nobody to share the work with.
    std::optional<SqlResult> runAlone(int64_t, const std::string& sql, const std::vector<SqlValue>& params) override
    {
        return run(sql, params);
    }

    // Holds the mutex and one transaction over all the steps, so a failed upgrade leaves the file
    // at its old version. It uses runLocked because run would lock the non-recursive mutex a
    // second time.
    void migrate() override
    {
        std::lock_guard lock(m_mutex);
        exec(m_db, "BEGIN IMMEDIATE");
        try {
            int64_t version = 0;
            if (const auto r = runLocked("PRAGMA user_version", {}); !r.rows.empty() && r.rows[0][0])
                version = std::stoll(*r.rows[0][0]);
            if (version > kStoreSchemaVersion)
                throw DatabaseError("the database has schema version " + std::to_string(version)
                    + ", newer than this talvo-service knows (" + std::to_string(kStoreSchemaVersion) + ")");
            // Each round moves the file up by one version: 0 goes through upgradeUnversioned to 1,
            // then kStoreUpgrades[0] leads from 1 to 2.
            for (; version < kStoreSchemaVersion; ++version) {
                if (version == 0)
                    upgradeUnversioned();
                else
                    exec(m_db, kStoreUpgrades[version - 1]);
                exec(m_db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
            }
            exec(m_db, "COMMIT");
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

private:
    // Version 1, also over a file from before schema versions (PRAGMA user_version 0).
    void upgradeUnversioned()
    {
        exec(m_db, kStoreTables);
        auto hasColumn = [this](const char* table, const std::string& column) {
            const auto r = runLocked(std::string("SELECT name FROM pragma_table_info('") + table + "')", {});
            for (const auto& row : r.rows)
                if (row[0] == column)
                    return true;
            return false;
        };
        if (!hasColumn("sessions", "absolute_expires_at")) {
            // Sessions of older files end when their renewal window ends.
            exec(m_db,
                "ALTER TABLE sessions ADD COLUMN absolute_expires_at INTEGER NOT NULL DEFAULT 0;"
                "UPDATE sessions SET absolute_expires_at = refreshable_until;");
        }
        if (!hasColumn("sessions", "previous_cookie_digest")) {
            exec(m_db,
                "ALTER TABLE sessions ADD COLUMN previous_cookie_digest TEXT;"
                "ALTER TABLE sessions ADD COLUMN previous_cookie_until INTEGER NOT NULL DEFAULT 0;");
        }
        if (!hasColumn("training_submissions", "file_size"))
            exec(m_db, "ALTER TABLE training_submissions ADD COLUMN file_size INTEGER NOT NULL DEFAULT 0;");
        exec(m_db, kStoreIndexes);
    }

    SqlResult runLocked(const std::string& sql, const std::vector<SqlValue>& params)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
            throw errorOf(m_db);
        // Finalizes the statement on each way out from here, also when a bind or a step throws.
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } finalize { stmt };
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite counts parameters from 1, so params[0] binds to index 1. SQLITE_TRANSIENT
            // below makes SQLite take its own copy of a text.
            const int index = int(i + 1);
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<int64_t>(&params[i]))
                rc = sqlite3_bind_int64(stmt, index, *n);
            else if (const auto* t = std::get_if<std::string>(&params[i]))
                rc = sqlite3_bind_text(stmt, index, t->data(), int(t->size()), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(stmt, index);
            if (rc != SQLITE_OK)
                throw errorOf(m_db);
        }
        SqlResult result;
        int rc = 0;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto& row = result.rows.emplace_back();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.emplace_back();
                    continue;
                }
                // sqlite3_column_text comes before sqlite3_column_bytes because it may convert the
                // value, and the length must be that of the converted text. Integers thus arrive
                // as decimal text, and embedded zero bytes are kept.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.emplace_back(std::string(p, size_t(sqlite3_column_bytes(stmt, c))));
            }
        }
        if (rc != SQLITE_DONE)
            throw errorOf(m_db);
        // Meaningful after INSERT, UPDATE or DELETE; other statements leave SQLite's earlier count
        // in place.
        result.changed = sqlite3_changes(m_db);
        return result;
    }

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

} // namespace

std::unique_ptr<StoreBackend> openSqliteBackend(const std::filesystem::path& file)
{
    return std::make_unique<SqliteBackend>(file);
}

} // namespace talvo::service
