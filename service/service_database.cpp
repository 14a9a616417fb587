#include "service_database.h"

#include <sqlite3.h>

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
  refreshable_until INTEGER NOT NULL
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
  created_at INTEGER NOT NULL
);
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
    } catch (...) {
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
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
        "INSERT INTO sessions (id, user_id, token_digest, cookie_digest, expires_at, refreshable_until) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, session.id)
        .bind(2, session.userId)
        .bind(3, tokenDigest)
        .bind(4, cookieDigest)
        .bind(5, session.expiresAt)
        .bind(6, session.refreshableUntil);
    s.step();
}

std::optional<SessionRecord> ServiceDatabase::sessionByToken(const std::string& tokenDigest, int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "SELECT id, user_id, expires_at, refreshable_until FROM sessions WHERE token_digest = ?1 AND expires_at >= ?2");
    s.bind(1, tokenDigest).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return SessionRecord { s.text(0), s.text(1), s.integer(2), s.integer(3) };
}

std::optional<SessionRecord> ServiceDatabase::sessionByCookie(const std::string& cookieDigest, int64_t now)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "SELECT id, user_id, expires_at, refreshable_until FROM sessions WHERE cookie_digest = ?1 "
        "AND refreshable_until >= ?2");
    s.bind(1, cookieDigest).bind(2, now);
    if (!s.step())
        return std::nullopt;
    return SessionRecord { s.text(0), s.text(1), s.integer(2), s.integer(3) };
}

void ServiceDatabase::extendSession(const std::string& sessionId, int64_t expiresAt, int64_t refreshableUntil)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db, "UPDATE sessions SET expires_at = ?1, refreshable_until = ?2 WHERE id = ?3");
    s.bind(1, expiresAt).bind(2, refreshableUntil).bind(3, sessionId);
    s.step();
}

void ServiceDatabase::insertFeedback(const FeedbackRecord& f)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "INSERT INTO feedback (id, user_id, category, rating, feedback, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, f.id).bind(2, f.userId).bind(3, f.category).bind(4, f.rating).bind(5, f.feedback).bind(6, f.createdAt);
    s.step();
}

void ServiceDatabase::insertTraining(const TrainingRecord& t)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "INSERT INTO training_submissions (id, user_id, model, generated_text, user_edited_text, "
        "transcript_requested_at, file_name, mime_type, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s.bind(1, t.id)
        .bind(2, t.userId)
        .bind(3, t.model)
        .bind(4, t.generatedText)
        .bind(5, t.userEditedText)
        .bind(6, t.transcriptRequestedAt)
        .bind(7, t.fileName)
        .bind(8, t.mimeType)
        .bind(9, t.createdAt);
    s.step();
}

std::optional<TrainingRecord> ServiceDatabase::trainingById(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    Statement s(m_db,
        "SELECT id, user_id, model, generated_text, user_edited_text, transcript_requested_at, file_name, mime_type, "
        "created_at FROM training_submissions WHERE id = ?1");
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
    return t;
}

} // namespace talvo::service
