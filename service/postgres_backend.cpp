/*
 * Runs the store's SQL on PostgreSQL through libpq, over a small pool of connections shared by the
 * calling threads. Each store operation takes a Lease, which gets a connection from acquire and
 * hands it back through release at the end of its scope, also when an exception passes. Statements
 * with values go through exec, fixed scripts through execScript, and both turn a libpq failure
 * into a DatabaseError. m_mutex guards the list of idle connections and the count of open ones,
 * and m_cv wakes a thread that waits for either a connection or a free slot. The schema is brought
 * up to date one version per transaction.
 */
#include "service/store_backends.h"

#include <libpq-fe.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace talvo::service {

namespace {

// Held while a replica migrates; the others wait for it.
constexpr int64_t kMigrationLock = 0x74616c766f01;
// A free connection is waited for this long before the request fails.
constexpr auto kPoolWait = std::chrono::seconds(15);

constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

// ?N placeholders become PostgreSQL's $N.
std::string postgresPlaceholders(const std::string& sql)
{
    // Only the question mark is replaced, so "id = ?1" becomes "id = $1" and ?11 becomes $11.
    // Quotes are not looked at: a question mark before a digit inside an SQL literal would change
    // too, so such text has to be passed as a parameter.
    std::string out = sql;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '?' && out[i + 1] >= '0' && out[i + 1] <= '9')
            out[i] = '$';
    }
    return out;
}

std::string firstLine(const char* message)
{
    // libpq messages may span several lines with details and hints; the first one goes into the
    // exception text. A null pointer gets a fixed text instead.
    std::string text = message ? message : "unknown failure";
    if (const auto nl = text.find('\n'); nl != std::string::npos)
        text.resize(nl);
    return text;
}

class PostgresBackend : public StoreBackend {
public:
    PostgresBackend(std::string url, int connections)
        : m_url(std::move(url))
        , m_max(std::max(connections, 1))
    {
        // Fail at start when the server cannot be reached or refuses us.
        m_open = 1;
        // acquire is bypassed here, so m_open was counted by hand; release then puts the
        // connection into the pool for the first caller.
        release(connect());
    }
    ~PostgresBackend() override
    {
        // Only idle connections are in the list. One that is still leased would not be closed
        // here, so all calls must have ended before the backend is destroyed.
        for (PGconn* c : m_idle)
            PQfinish(c);
    }

    SqlResult run(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        Lease lease(*this);
        return exec(lease.conn, sql, params);
    }

    std::vector<SqlResult> transaction(const std::vector<SqlStatement>& statements) override
    {
        // One lease for the whole call: BEGIN, the statements and COMMIT have to reach the server
        // over the same connection. The results come back in the order of the statements.
        Lease lease(*this);
        exec(lease.conn, "BEGIN", {});
        std::vector<SqlResult> results;
        try {
            for (const auto& s : statements)
                results.push_back(exec(lease.conn, s.sql, s.params));
            exec(lease.conn, "COMMIT", {});
        } catch (...) {
            // Runs before the lease ends, so that release finds the connection idle and can keep
            // it. The first error is the one the caller sees.
            rollback(lease.conn);
            throw;
        }
        return results;
    }

    std::optional<SqlResult> runAlone(
        int64_t lockKey, const std::string& sql, const std::vector<SqlValue>& params) override
    {
        Lease lease(*this);
        exec(lease.conn, "BEGIN", {});
        try {
            // Asks without waiting: the answer is "t" when the lock was free and "f" when another
            // session holds it. The lock belongs to the transaction, so COMMIT or ROLLBACK frees
            // it and no unlock call is needed.
            const auto got = exec(lease.conn, "SELECT pg_try_advisory_xact_lock(?1)", { lockKey });
            if (got.rows.empty() || got.rows[0][0] != "t") {
                exec(lease.conn, "ROLLBACK", {});
                // nullopt means that sql was not run at all, which differs from a result with zero
                // changed rows.
                return std::nullopt;
            }
            auto result = exec(lease.conn, sql, params);
            exec(lease.conn, "COMMIT", {});
            return result;
        } catch (...) {
            rollback(lease.conn);
            throw;
        }
    }

    void migrate() override
    {
        Lease lease(*this);
        PGconn* c = lease.conn;
        // Session lock: a replica starting meanwhile waits here (bounded by the statement timeout).
        exec(c, "SELECT pg_advisory_lock(?1)", { kMigrationLock });
        // The lock belongs to the session and outlives each COMMIT and ROLLBACK below. Every way
        // out of this block therefore has to unlock, or the pooled connection would keep the other
        // replicas waiting.
        try {
            exec(c,
                "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_at BIGINT NOT "
                "NULL)",
                {});
            // MAX over an empty table is NULL, which COALESCE turns into 0, the mark of a database
            // without any schema step.
            const auto r = exec(c, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {});
            int64_t version = std::stoll(r.rows.at(0).at(0).value_or("0"));
            if (version > kStoreSchemaVersion)
                throw DatabaseError("the database has schema version " + std::to_string(version)
                    + ", newer than this talvo-service knows (" + std::to_string(kStoreSchemaVersion) + ")");
            // Each round lifts the schema by one version. From 0 the first round creates tables
            // and indexes and records 1; the next one runs kStoreUpgrades[0] and records 2, as far
            // as kStoreSchemaVersion allows.
            for (; version < kStoreSchemaVersion; ++version) {
                exec(c, "BEGIN", {});
                try {
                    if (version == 0) {
                        execScript(c, kStoreTables);
                        execScript(c, kStoreIndexes);
                    } else {
                        // The last index used is kStoreSchemaVersion - 2, so raising that constant
                        // requires a matching new entry in kStoreUpgrades.
                        execScript(c, kStoreUpgrades[version - 1]);
                    }
                    // Written in the same transaction as the schema change: either both are kept
                    // or neither, and a failed step is tried again at the next start.
                    exec(c,
                        "INSERT INTO schema_migrations (version, applied_at) VALUES "
                        "(?1, (EXTRACT(EPOCH FROM now()) * 1000)::BIGINT)",
                        { version + 1 });
                    exec(c, "COMMIT", {});
                } catch (...) {
                    // The transaction must end before the outer handler unlocks, since PostgreSQL
                    // refuses further statements in a failed transaction.
                    rollback(c);
                    throw;
                }
            }
        } catch (...) {
            unlockMigration(c);
            throw;
        }
        unlockMigration(c);
    }

private:
    // A connection taken from the pool for one call; a broken one is closed instead of returned.
    struct Lease {
        // If acquire throws, no Lease exists and its destructor does not run, so nothing is
        // released that was never taken.
        explicit Lease(PostgresBackend& b)
            : backend(b)
            , conn(b.acquire())
        {
        }
        ~Lease() { backend.release(conn); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PostgresBackend& backend;
        PGconn* conn;
    };

    PGconn* connect()
    {
        // Defaults first: the URL may override them.
        const char* keys[] = { "connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
            "keepalives_count", "dbname", nullptr };
        const char* values[] = { "10", "talvo-service", "30", "10", "3", m_url.c_str(), nullptr };
        // The last argument lets libpq expand dbname as a connection URL. For a repeated setting
        // the later entry wins, which is why dbname stands at the end. With the keepalive values
        // given, a silent peer is noticed after about 30 + 3 * 10 = 60 seconds.
        PGconn* c = PQconnectdbParams(keys, values, 1);
        if (!c)
            throw DatabaseError("database: out of memory");
        if (PQstatus(c) != CONNECTION_OK) {
            const std::string why = firstLine(PQerrorMessage(c));
            // A failed attempt still returns an object that has to be freed; its message is copied
            // first because it lives inside that object.
            PQfinish(c);
            throw DatabaseError("cannot connect to " + maskedDatabaseUrl(m_url) + ": " + why);
        }
        // Drops server notices, such as those CREATE TABLE IF NOT EXISTS gives for an existing
        // table; libpq would print them to stderr.
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        try {
            // No statement or lock wait outlasts a request.
            exec(c, "SET statement_timeout = '30s'", {});
            exec(c, "SET lock_timeout = '20s'", {});
        } catch (...) {
            // The connection has no other owner yet, so it must be closed here.
            PQfinish(c);
            throw;
        }
        return c;
    }

    PGconn* acquire()
    {
        std::unique_lock lock(m_mutex);
        // Either an idle connection or room for a new one is enough. The predicate is checked
        // again after each wake-up, so a spurious one does no harm.
        if (!m_cv.wait_for(lock, kPoolWait, [this] { return !m_idle.empty() || m_open < m_max; }))
            throw DatabaseError("database: no free connection within " + std::to_string(kPoolWait.count()) + " s");
        // The most recently returned connection is tried first. Dead ones are closed and give up
        // their slot, so even with a full pool there is room for a new connection once the list is
        // empty.
        while (!m_idle.empty()) {
            PGconn* c = m_idle.back();
            m_idle.pop_back();
            if (stillOpen(c))
                return c;
            PQfinish(c);
            --m_open;
        }
        // The slot is claimed before the mutex is let go. Connecting may take seconds and must not
        // block other threads, yet they have to see the slot as taken or the pool could outgrow
        // m_max.
        ++m_open;
        lock.unlock();
        try {
            return connect();
        } catch (...) {
            // Gives the claimed slot back and wakes one waiter, who may now try to connect.
            lock.lock();
            --m_open;
            m_cv.notify_one();
            throw;
        }
    }

    void release(PGconn* c)
    {
        {
            std::lock_guard lock(m_mutex);
            // A connection still inside a transaction, for instance after a failed ROLLBACK, is
            // closed so that the next caller does not continue it.
            if (PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE) {
                m_idle.push_back(c);
            } else {
                PQfinish(c);
                --m_open;
            }
        }
        // Wakes a waiter in both cases, as closing a connection frees a slot.
        m_cv.notify_one();
    }

    // An idle connection has nothing to read: a message or end of input means the server let it go
    // (a restart, an idle time-out). Checked without a round trip, so it is replaced before it can
    // fail a request.
    static bool stillOpen(PGconn* c)
    {
        if (PQstatus(c) != CONNECTION_OK)
            return false;
        pollfd p { PQsocket(c), POLLIN, 0 };
        // With a timeout of 0 poll returns at once; 0 means no event. Data, a hang-up or an error
        // all count as not open, which keeps this cheap enough to run under m_mutex.
        return ::poll(&p, 1, 0) == 0;
    }

    static void rollback(PGconn* c)
    {
        // The outcome is ignored on purpose: this runs while another exception is handled, and
        // release checks the transaction state afterwards.
        if (PGresult* r = PQexec(c, "ROLLBACK"))
            PQclear(r);
    }

    static void unlockMigration(PGconn* c)
    {
        const std::string sql = "SELECT pg_advisory_unlock(" + std::to_string(kMigrationLock) + ")";
        // Must use the connection that took the lock, because a session lock can only be freed by
        // its own session. It does not throw, so an error from the migration is not replaced.
        if (PGresult* r = PQexec(c, sql.c_str()))
            PQclear(r);
    }

    // A fixed script of several statements, no values.
    static void execScript(PGconn* c, const char* sql)
    {
        // PQexec accepts several statements in one string, which PQexecParams does not. It stops
        // at the first failing one and returns that result.
        PGresult* r = PQexec(c, sql);
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string why = firstLine(PQerrorMessage(c));
        PQclear(r);
        if (!ok)
            throw DatabaseError("database: " + why);
    }

    static SqlResult exec(PGconn* c, const std::string& sql, const std::vector<SqlValue>& params)
    {
        // texts owns the digits that values points to. It gets its full size up front, so no later
        // growth moves the strings and leaves those pointers dangling.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<Oid> types(params.size(), kTextOid);
        // A parameter that is neither a number nor text keeps its null pointer, which libpq sends
        // as SQL NULL with the type text.
        for (size_t i = 0; i < params.size(); ++i) {
            if (const auto* n = std::get_if<int64_t>(&params[i])) {
                texts[i] = std::to_string(*n);
                types[i] = kInt8Oid;
                values[i] = texts[i].c_str();
            } else if (const auto* t = std::get_if<std::string>(&params[i])) {
                values[i] = t->c_str();
            }
        }
        PGresult* r = PQexecParams(
            c, postgresPlaceholders(sql).c_str(), int(params.size()), types.data(), values.data(), nullptr, nullptr, 0);
        // A null result means libpq could not even build one, for example when memory ran out; the
        // reason is then found on the connection.
        const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string why = firstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(c));
            PQclear(r);
            throw DatabaseError("database: " + why);
        }
        SqlResult result;
        const int rows = PQntuples(r);
        const int cols = PQnfields(r);
        result.rows.reserve(size_t(rows));
        for (int i = 0; i < rows; ++i) {
            auto& row = result.rows.emplace_back();
            for (int j = 0; j < cols; ++j) {
                // NULL and empty text both have length 0 in libpq, so NULL is asked for separately
                // and becomes an empty optional.
                if (PQgetisnull(r, i, j))
                    row.emplace_back();
                else
                    row.emplace_back(std::string(PQgetvalue(r, i, j), size_t(PQgetlength(r, i, j))));
            }
        }
        const char* changed = PQcmdTuples(r);
        // The count arrives as text and is empty for commands without one, such as BEGIN, which
        // gives 0. For a SELECT it is the number of rows returned.
        result.changed = changed && *changed ? std::stoll(changed) : 0;
        PQclear(r);
        return result;
    }

    std::string m_url;
    int m_max;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<PGconn*> m_idle;
    // Counts idle and leased connections as well as those being opened, and stays within m_max.
    int m_open = 0;
};

} // namespace

std::unique_ptr<StoreBackend> openPostgresBackend(const std::string& url, int connections)
{
    return std::make_unique<PostgresBackend>(url, connections);
}

} // namespace talvo::service
