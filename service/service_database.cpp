#include "service_database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvo::service {

namespace {

class Statement {
public:
    Statement(sqlite3* db, const char* sql)
        : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw DatabaseError(std::string("database: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }

    Statement& bind(int i, const std::string& v)
    {
        check(sqlite3_bind_text(m_stmt, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, const std::optional<std::string>& v)
    {
        if (v)
            return bind(i, *v);
        check(sqlite3_bind_null(m_stmt, i));
        return *this;
    }
    Statement& bind(int i, int64_t v)
    {
        check(sqlite3_bind_int64(m_stmt, i, v));
        return *this;
    }
    Statement& bind(int i, bool v) { return bind(i, int64_t(v ? 1 : 0)); }
    Statement& bind(int i, int v) { return bind(i, int64_t(v)); }

    // True while there is a row.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw DatabaseError(std::string("database: ") + sqlite3_errmsg(m_db));
    }
    int stepResult() { return sqlite3_step(m_stmt); }

    std::string text(int col)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    std::optional<std::string> optText(int col)
    {
        if (sqlite3_column_type(m_stmt, col) == SQLITE_NULL)
            return std::nullopt;
        return text(col);
    }
    int64_t integer(int col) { return sqlite3_column_int64(m_stmt, col); }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw DatabaseError(std::string("database: ") + sqlite3_errmsg(m_db));
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void exec(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "unknown failure";
        sqlite3_free(error);
        throw DatabaseError("database: " + text);
    }
}

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  email_verified INTEGER NOT NULL DEFAULT 0,
  role TEXT NOT NULL DEFAULT 'user',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  use_recordings_for_training INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_digest TEXT NOT NULL UNIQUE,
  cookie_digest TEXT NOT NULL UNIQUE,
  expires_at INTEGER NOT NULL,
  refreshable_until INTEGER NOT NULL,
  absolute_expires_at INTEGER NOT NULL DEFAULT 0,
  previous_cookie_digest TEXT,
  previous_cookie_until INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS feedback (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  rating INTEGER NOT NULL,
  feedback TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS training_submissions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  generated_text TEXT NOT NULL,
  user_edited_text TEXT,
  transcript_requested_at TEXT NOT NULL,
  file_name TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  file_size INTEGER NOT NULL DEFAULT 0
);
)sql";

// Indexes on columns that older files gain in migrate().
constexpr const char* kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS sessions_previous_cookie ON sessions(previous_cookie_digest);
CREATE INDEX IF NOT EXISTS training_by_user ON training_submissions(user_id);
)sql";

UserRecord readUser(Statement& s)
{
    UserRecord u;
    u.id = s.text(0);
    u.email = s.text(1);
    u.name = s.text(2);
    u.passwordHash = s.text(3);
    u.emailVerified = s.integer(4) != 0;
    u.role = s.text(5);
    u.createdAt = s.integer(6);
    u.updatedAt = s.integer(7);
    u.useRecordingsForTraining = s.integer(8) != 0;
    return u;
}

constexpr const char* kUserColumns = "SELECT id, email, name, password_hash, email_verified, role, created_at, "
                                     "updated_at, use_recordings_for_training FROM users ";

} // namespace

ServiceDatabase::ServiceDatabase(const std::filesystem::path& file)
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
        std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError("cannot open " + file.string() + ": " + why);
    }
    sqlite3_busy_timeout(m_db, 5000);
    try {
        exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
        exec(m_db, kSchema);
        migrate();
        exec(m_db, kIndexes);
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

void ServiceDatabase::migrate()
{
    auto hasColumn = [this](const char* table, const std::string& column) {
        Statement s(m_db, (std::string("SELECT name FROM pragma_table_info('") + table + "')").c_str());
        while (s.step()) {
            if (s.text(0) == column)
                return true;
        }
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
}

ServiceDatabase::~ServiceDatabase()
{
    sqlite3_close(m_db);
}

bool ServiceDatabase::insertUser(const UserRecord& user)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "INSERT INTO users (id, email, name, password_hash, email_verified, role, created_at, updated_at, "
        "use_recordings_for_training) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s.bind(1, user.id)
        .bind(2, user.email)
        .bind(3, user.name)
        .bind(4, user.passwordHash)
        .bind(5, user.emailVerified)
        .bind(6, user.role)
        .bind(7, user.createdAt)
        .bind(8, user.updatedAt)
        .bind(9, user.useRecordingsForTraining);
    const int rc = s.stepResult();
    if (rc == SQLITE_DONE)
        return true;
    if (rc == SQLITE_CONSTRAINT)
        return false;
    throw DatabaseError(std::string("database: ") + sqlite3_errmsg(m_db));
}

std::optional<UserRecord> ServiceDatabase::userByEmail(const std::string& email)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, (std::string(kUserColumns) + "WHERE email = ?1").c_str());
    s.bind(1, email);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

std::optional<UserRecord> ServiceDatabase::userById(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, (std::string(kUserColumns) + "WHERE id = ?1").c_str());
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    return readUser(s);
}

void ServiceDatabase::setUseRecordingsForTraining(const std::string& userId, bool value, int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "UPDATE users SET use_recordings_for_training = ?1, updated_at = ?2 WHERE id = ?3");
    s.bind(1, value).bind(2, now).bind(3, userId);
    s.step();
}

void ServiceDatabase::insertSession(
    const SessionRecord& session, const std::string& tokenDigest, const std::string& cookieDigest)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "INSERT INTO sessions (id, user_id, token_digest, cookie_digest, expires_at, refreshable_until, "
        "absolute_expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    s.bind(1, session.id)
        .bind(2, session.userId)
        .bind(3, tokenDigest)
        .bind(4, cookieDigest)
        .bind(5, session.expiresAt)
        .bind(6, session.refreshableUntil)
        .bind(7, session.absoluteExpiresAt);
    s.step();
}

namespace {

constexpr const char* kSessionColumns
    = "SELECT id, user_id, expires_at, refreshable_until, absolute_expires_at FROM sessions ";

SessionRecord readSession(Statement& s)
{
    return SessionRecord { s.text(0), s.text(1), s.integer(2), s.integer(3), s.integer(4), false };
}

} // namespace

std::optional<SessionRecord> ServiceDatabase::sessionByToken(const std::string& tokenDigest, int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        (std::string(kSessionColumns) + "WHERE token_digest = ?1 AND expires_at >= ?2 AND absolute_expires_at >= ?2")
            .c_str());
    s.bind(1, tokenDigest).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return readSession(s);
}

std::optional<SessionRecord> ServiceDatabase::sessionByCookie(const std::string& cookieDigest, int64_t now)
{
    std::lock_guard lock(m_mutex);
    {
        Statement s(m_db,
            (std::string(kSessionColumns)
                + "WHERE cookie_digest = ?1 AND refreshable_until >= ?2 AND absolute_expires_at >= ?2")
                .c_str());
        s.bind(1, cookieDigest).bind(2, now);
        if (s.step())
            return readSession(s);
    }
    // Strictly before its end: a grace of 0 s means none, also within the same millisecond.
    Statement s(m_db,
        (std::string(kSessionColumns)
            + "WHERE previous_cookie_digest = ?1 AND previous_cookie_until > ?2 AND refreshable_until >= ?2 "
              "AND absolute_expires_at >= ?2")
            .c_str());
    s.bind(1, cookieDigest).bind(2, now);
    if (!s.step())
        return std::nullopt;
    SessionRecord record = readSession(s);
    record.byPreviousCookie = true;
    return record;
}

void ServiceDatabase::extendSession(const std::string& sessionId, int64_t expiresAt, int64_t refreshableUntil)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "UPDATE sessions SET expires_at = MAX(expires_at, ?1), refreshable_until = MAX(refreshable_until, ?2) "
        "WHERE id = ?3");
    s.bind(1, expiresAt).bind(2, refreshableUntil).bind(3, sessionId);
    s.step();
}

bool ServiceDatabase::rotateCookie(const std::string& sessionId, const std::string& oldDigest,
    const std::string& newDigest, int64_t graceUntil, int64_t expiresAt, int64_t refreshableUntil)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "UPDATE sessions SET cookie_digest = ?1, previous_cookie_digest = cookie_digest, previous_cookie_until = ?2, "
        "expires_at = ?3, refreshable_until = ?4 WHERE id = ?5 AND cookie_digest = ?6");
    s.bind(1, newDigest)
        .bind(2, graceUntil)
        .bind(3, expiresAt)
        .bind(4, refreshableUntil)
        .bind(5, sessionId)
        .bind(6, oldDigest);
    s.step();
    return sqlite3_changes(m_db) == 1;
}

int ServiceDatabase::deleteEndedSessions(int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(
        m_db, "DELETE FROM sessions WHERE absolute_expires_at < ?1 OR (expires_at < ?1 AND refreshable_until < ?1)");
    s.bind(1, now);
    s.step();
    return sqlite3_changes(m_db);
}

void ServiceDatabase::insertFeedback(const FeedbackRecord& f)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "INSERT INTO feedback (id, user_id, category, rating, feedback, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, f.id).bind(2, f.userId).bind(3, f.category).bind(4, f.rating).bind(5, f.feedback).bind(6, f.createdAt);
    s.step();
}

bool ServiceDatabase::insertTrainingWithinQuota(const TrainingRecord& t, uint64_t quotaBytes)
{
    std::lock_guard lock(m_mutex);
    // One statement: the sum and the insert cannot be split by another writer.
    Statement s(m_db,
        "INSERT INTO training_submissions (id, user_id, model, generated_text, user_edited_text, "
        "transcript_requested_at, file_name, mime_type, created_at, file_size) "
        "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 WHERE "
        "(SELECT COALESCE(SUM(file_size), 0) FROM training_submissions WHERE user_id = ?2) + ?10 <= ?11");
    s.bind(1, t.id)
        .bind(2, t.userId)
        .bind(3, t.model)
        .bind(4, t.generatedText)
        .bind(5, t.userEditedText)
        .bind(6, t.transcriptRequestedAt)
        .bind(7, t.fileName)
        .bind(8, t.mimeType)
        .bind(9, t.createdAt)
        .bind(10, t.fileSize)
        .bind(11, int64_t(std::min<uint64_t>(quotaBytes, uint64_t(INT64_MAX))));
    s.step();
    return sqlite3_changes(m_db) == 1;
}

void ServiceDatabase::deleteTraining(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "DELETE FROM training_submissions WHERE id = ?1");
    s.bind(1, id);
    s.step();
}

std::optional<TrainingRecord> ServiceDatabase::trainingById(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "SELECT id, user_id, model, generated_text, user_edited_text, transcript_requested_at, file_name, mime_type, "
        "created_at, file_size FROM training_submissions WHERE id = ?1");
    s.bind(1, id);
    if (!s.step())
        return std::nullopt;
    TrainingRecord t;
    t.id = s.text(0);
    t.userId = s.text(1);
    t.model = s.text(2);
    t.generatedText = s.text(3);
    t.userEditedText = s.optText(4);
    t.transcriptRequestedAt = s.text(5);
    t.fileName = s.text(6);
    t.mimeType = s.text(7);
    t.createdAt = s.integer(8);
    t.fileSize = s.integer(9);
    return t;
}

} // namespace talvo::service
