/*
 * Keeps users, sessions, feedback, training submissions and sign-in failures in SQL that is
 * written for SQLite and PostgreSQL alike. openStoreBackend picks the backend from the URL;
 * ServiceDatabase takes it over, migrates the schema and then sends statements with numbered
 * parameters. Values come back as optional text by position, so a SELECT list and the code that
 * reads its rows must keep the same order. Where replicas could get in each other's way, the
 * condition stands in the statement itself, and the number of changed rows tells whether it took
 * effect.
 */
#include "service/service_database.h"

#include "service/store_backends.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace talvo::service {

namespace {

int64_t integerOf(const std::optional<std::string>& text)
{
    // NULL and text that does not start with a number both give 0, because from_chars leaves v
    // alone when it fails.
    int64_t v = 0;
    if (text)
        std::from_chars(text->data(), text->data() + text->size(), v);
    return v;
}

std::string textOf(const std::optional<std::string>& text)
{
    return text.value_or(std::string());
}

using Row = std::vector<std::optional<std::string>>;

UserRecord readUser(const Row& r)
{
    // The positions follow kUserColumns; a column added there has to be read here at the same
    // place.
    UserRecord u;
    u.id = textOf(r[0]);
    u.email = textOf(r[1]);
    u.name = textOf(r[2]);
    u.passwordHash = textOf(r[3]);
    u.emailVerified = integerOf(r[4]) != 0;
    u.role = textOf(r[5]);
    u.createdAt = integerOf(r[6]);
    u.updatedAt = integerOf(r[7]);
    u.useRecordingsForTraining = integerOf(r[8]) != 0;
    return u;
}

SessionRecord readSession(const Row& r)
{
    // Follows the order of kSessionColumns. The last value is false by default; sessionByCookie
    // sets byPreviousCookie when the match was an older cookie.
    return SessionRecord { textOf(r[0]), textOf(r[1]), integerOf(r[2]), integerOf(r[3]), integerOf(r[4]), false };
}

// Ends in a blank because the callers append their WHERE clause directly.
constexpr const char* kUserColumns = "SELECT id, email, name, password_hash, email_verified, role, created_at, "
                                     "updated_at, use_recordings_for_training FROM users ";
constexpr const char* kSessionColumns
    = "SELECT id, user_id, expires_at, refreshable_until, absolute_expires_at FROM sessions ";

// Advisory lock held by the replica that deletes ended sessions.
constexpr int64_t kCleanupLock = 0x74616c766f02;

int64_t boolValue(bool b)
{
    // The flags are INTEGER columns, which take 0 and 1 in both databases; the readers treat
    // anything but 0 as true.
    return b ? 1 : 0;
}

} // namespace

// users comes first because the other tables refer to it. PostgresBackend::migrate runs this
// script at version 0 only, so a change made here does not reach existing databases; those need an
// entry in kStoreUpgrades. Deleting a user also removes the rows that refer to it, through ON
// DELETE CASCADE.
const char* const kStoreTables = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  email_verified INTEGER NOT NULL DEFAULT 0,
  role TEXT NOT NULL DEFAULT 'user',
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  use_recordings_for_training INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_digest TEXT NOT NULL UNIQUE,
  cookie_digest TEXT NOT NULL UNIQUE,
  expires_at BIGINT NOT NULL,
  refreshable_until BIGINT NOT NULL,
  absolute_expires_at BIGINT NOT NULL DEFAULT 0,
  previous_cookie_digest TEXT,
  previous_cookie_until BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS feedback (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  rating INTEGER NOT NULL,
  feedback TEXT,
  created_at BIGINT NOT NULL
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
  created_at BIGINT NOT NULL,
  file_size BIGINT NOT NULL DEFAULT 0
);
)sql";

// Primary keys and UNIQUE columns bring their own index. These cover the remaining lookups: the
// previous cookie in sessionByCookie, the sum per user in insertTrainingWithinQuota, and the rows
// that go with a deleted user.
const char* const kStoreIndexes = R"sql(
CREATE INDEX IF NOT EXISTS sessions_previous_cookie ON sessions(previous_cookie_digest);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
CREATE INDEX IF NOT EXISTS training_by_user ON training_submissions(user_id);
)sql";

// Entry i lifts the schema from version i + 1 to i + 2, so new steps go at the end and existing
// ones keep their place. The first index serves signInFailures, which filters by kind and key and
// sorts by time; the second serves the clean-up by age.
const char* const kStoreUpgrades[1] = {
    R"sql(
CREATE TABLE sign_in_failures (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  failed_at BIGINT NOT NULL
);
CREATE INDEX sign_in_failures_by_key ON sign_in_failures(kind, key, failed_at);
CREATE INDEX sign_in_failures_by_time ON sign_in_failures(failed_at);
)sql",
};

std::optional<DatabaseKind> databaseKindOf(const std::string& url)
{
    // "sqlite:" has 7 characters, so at least one more has to follow as the path.
    if (url.starts_with("sqlite:") && url.size() > 7)
        return DatabaseKind::Sqlite;
    if (url.starts_with("postgresql://") || url.starts_with("postgres://"))
        return DatabaseKind::Postgres;
    return std::nullopt;
}

std::string maskedDatabaseUrl(const std::string& url)
{
    std::string out = url;
    // user:password@ in the authority
    if (const auto scheme = out.find("://"); scheme != std::string::npos) {
        const auto start = scheme + 3;
        // The authority ends at the first slash or question mark, or with the text. An @ further
        // on belongs to the path or the parameters.
        const auto end = std::min(out.find_first_of("/?", start), out.size());
        // The last @ counts, so a password that contains one itself is covered in full.
        const auto at = out.rfind('@', end);
        if (at != std::string::npos && at >= start) {
            const auto colon = out.find(':', start);
            // A colon after the @ separates host and port and means that there is no password.
            // Counted from start, user:pw@host/db has its colon at 4 and its @ at 7, so the two
            // characters from 5 on become ***.
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=… among the parameters
    for (size_t pos = out.find("password="); pos != std::string::npos; pos = out.find("password=", pos + 1)) {
        const auto value = pos + 9;
        const auto end = std::min(out.find('&', value), out.size());
        out.replace(value, end - value, "***");
    }
    return out;
}

std::unique_ptr<StoreBackend> openStoreBackend(const std::string& url, int connections)
{
    // A URL of no known kind also lands in the Sqlite case, where one without the sqlite: prefix
    // is refused. The message shows it masked, since it may contain a password.
    switch (databaseKindOf(url).value_or(DatabaseKind::Sqlite)) {
    case DatabaseKind::Postgres:
        return openPostgresBackend(url, connections);
    case DatabaseKind::Sqlite:
        if (!url.starts_with("sqlite:"))
            throw DatabaseError("unknown database " + maskedDatabaseUrl(url));
        return openSqliteBackend(url.substr(7));
    }
    return nullptr;
}

ServiceDatabase::ServiceDatabase(std::unique_ptr<StoreBackend> backend)
    : m_backend(std::move(backend))
{
    // Done before the object can be used: if the migration throws, there is no ServiceDatabase and
    // no query meets an outdated schema.
    m_backend->migrate();
}

bool ServiceDatabase::insertUser(const UserRecord& user)
{
    // A taken id or email makes the statement change no row, and the answer is false. The database
    // decides this in one step, so two simultaneous registrations for one email cannot both
    // succeed.
    return m_backend
               ->run("INSERT INTO users (id, email, name, password_hash, email_verified, role, created_at, updated_at, "
                     "use_recordings_for_training) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                     "ON CONFLICT DO NOTHING",
                   { user.id, user.email, user.name, user.passwordHash, boolValue(user.emailVerified), user.role,
                       user.createdAt, user.updatedAt, boolValue(user.useRecordingsForTraining) })
               .changed
        == 1;
}

std::optional<UserRecord> ServiceDatabase::userByEmail(const std::string& email)
{
    // Compared exactly as passed in, so callers need the same spelling, including upper and lower
    // case, as at insertUser.
    const auto r = m_backend->run(std::string(kUserColumns) + "WHERE email = ?1", { email });
    if (r.rows.empty())
        return std::nullopt;
    return readUser(r.rows.front());
}

std::optional<UserRecord> ServiceDatabase::userById(const std::string& id)
{
    const auto r = m_backend->run(std::string(kUserColumns) + "WHERE id = ?1", { id });
    if (r.rows.empty())
        return std::nullopt;
    return readUser(r.rows.front());
}

void ServiceDatabase::setUseRecordingsForTraining(const std::string& userId, bool value, int64_t now)
{
    // An unknown user id changes nothing and is not reported.
    m_backend->run("UPDATE users SET use_recordings_for_training = ?1, updated_at = ?2 WHERE id = ?3",
        { boolValue(value), now, userId });
}

void ServiceDatabase::insertSession(
    const SessionRecord& session, const std::string& tokenDigest, const std::string& cookieDigest)
{
    // The columns for the previous cookie keep their defaults, NULL and 0, so a new session can
    // only be found by its current cookie.
    m_backend->run("INSERT INTO sessions (id, user_id, token_digest, cookie_digest, expires_at, refreshable_until, "
                   "absolute_expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { session.id, session.userId, tokenDigest, cookieDigest, session.expiresAt, session.refreshableUntil,
            session.absoluteExpiresAt });
}

std::optional<SessionRecord> ServiceDatabase::sessionByToken(const std::string& tokenDigest, int64_t now)
{
    // Both limits are inclusive: with expires_at = 5000 the session is found at now = 5000 and no
    // longer at 5001. ?2 appears twice but is passed once.
    const auto r = m_backend->run(
        std::string(kSessionColumns) + "WHERE token_digest = ?1 AND expires_at >= ?2 AND absolute_expires_at >= ?2",
        { tokenDigest, now });
    if (r.rows.empty())
        return std::nullopt;
    return readSession(r.rows.front());
}

std::optional<SessionRecord> ServiceDatabase::sessionByCookie(const std::string& cookieDigest, int64_t now)
{
    // Checks refreshable_until rather than expires_at: the cookie may still renew a session whose
    // token has run out.
    auto r = m_backend->run(std::string(kSessionColumns)
            + "WHERE cookie_digest = ?1 AND refreshable_until >= ?2 AND absolute_expires_at >= ?2",
        { cookieDigest, now });
    if (!r.rows.empty())
        return readSession(r.rows.front());
    // Strictly before its end: a grace of 0 s means none, also within the same millisecond.
    r = m_backend->run(std::string(kSessionColumns)
            + "WHERE previous_cookie_digest = ?1 AND previous_cookie_until > ?2 AND refreshable_until >= ?2 "
              "AND absolute_expires_at >= ?2",
        { cookieDigest, now });
    if (r.rows.empty())
        return std::nullopt;
    SessionRecord record = readSession(r.rows.front());
    // Tells the caller that the match came from the cookie that rotateCookie had replaced.
    record.byPreviousCookie = true;
    return record;
}

void ServiceDatabase::extendSession(const std::string& sessionId, int64_t expiresAt, int64_t refreshableUntil)
{
    // Each time only moves forward: with 5000 stored, an argument of 4000 leaves 5000 and one of
    // 6000 sets 6000. Two overlapping calls thus end with the later time, whatever their order.
    // absolute_expires_at is not touched, so the session still ends there.
    m_backend->run("UPDATE sessions SET expires_at = CASE WHEN expires_at > ?1 THEN expires_at ELSE ?1 END, "
                   "refreshable_until = CASE WHEN refreshable_until > ?2 THEN refreshable_until ELSE ?2 END "
                   "WHERE id = ?3",
        { expiresAt, refreshableUntil, sessionId });
}

bool ServiceDatabase::rotateCookie(const std::string& sessionId, const std::string& oldDigest,
    const std::string& newDigest, int64_t graceUntil, int64_t expiresAt, int64_t refreshableUntil)
{
    // In an UPDATE the right-hand sides see the row as it was, so previous_cookie_digest receives
    // the old digest although cookie_digest is assigned first. Of two requests that rotate the
    // same old cookie one changes the row; the other no longer finds oldDigest and gets false.
    // Only one earlier cookie is kept per session.
    return m_backend
               ->run("UPDATE sessions SET cookie_digest = ?1, previous_cookie_digest = cookie_digest, "
                     "previous_cookie_until = ?2, expires_at = ?3, refreshable_until = ?4 "
                     "WHERE id = ?5 AND cookie_digest = ?6",
                   { newDigest, graceUntil, expiresAt, refreshableUntil, sessionId, oldDigest })
               .changed
        == 1;
}

int ServiceDatabase::deleteEndedSessions(int64_t now, int64_t failuresBefore)
{
    // A session goes when its absolute end has passed, or when both its token and its cookie are
    // past their time. The comparisons are strict, so a session that the lookups still accept at
    // now is not deleted.
    const auto r = m_backend->runAlone(kCleanupLock,
        "DELETE FROM sessions WHERE absolute_expires_at < ?1 OR (expires_at < ?1 AND refreshable_until < ?1)", { now });
    // Another replica is cleaning up at this moment, so this one leaves the old failures alone as
    // well.
    if (!r)
        return 0;
    // A value of 0 or less keeps all recorded failures. The number returned counts sessions only.
    if (failuresBefore > 0)
        m_backend->run("DELETE FROM sign_in_failures WHERE failed_at <= ?1", { failuresBefore });
    return int(r->changed);
}

std::vector<int64_t> ServiceDatabase::signInFailures(
    const std::string& kind, const std::string& key, int64_t since, int limit)
{
    // Newest first, so that the limit cuts off the oldest entries; a failure exactly at since is
    // left out.
    const auto r = m_backend->run("SELECT failed_at FROM sign_in_failures WHERE kind = ?1 AND key = ?2 "
                                  "AND failed_at > ?3 ORDER BY failed_at DESC LIMIT ?4",
        { kind, key, since, int64_t(limit) });
    std::vector<int64_t> times;
    for (const auto& row : r.rows)
        times.push_back(integerOf(row[0]));
    return times;
}

void ServiceDatabase::recordSignInFailure(const std::string& account, const std::string& address, int64_t at)
{
    // One statement writes both rows, so neither is stored without the other. The words 'account'
    // and 'address' are what signInFailures and clearSignInFailures have to be given as kind.
    m_backend->run("INSERT INTO sign_in_failures (kind, key, failed_at) VALUES ('account', ?1, ?3), "
                   "('address', ?2, ?3)",
        { account, address, at });
}

void ServiceDatabase::clearSignInFailures(const std::string& kind, const std::string& key)
{
    m_backend->run("DELETE FROM sign_in_failures WHERE kind = ?1 AND key = ?2", { kind, key });
}

void ServiceDatabase::insertFeedback(const FeedbackRecord& f)
{
    // Absent feedback is stored as NULL, which keeps it distinct from an empty text.
    m_backend->run(
        "INSERT INTO feedback (id, user_id, category, rating, feedback, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        { f.id, f.userId, f.category, int64_t(f.rating),
            f.feedback ? SqlValue(*f.feedback) : SqlValue(std::monostate()), f.createdAt });
}

// The first statement changes no value but locks the user's row until the end of the transaction.
// The INSERT then selects its own values only if the sum still fits: with 900 bytes stored and a
// quota of 1000, a file of 100 is accepted and one of 101 is not. The quota is capped at INT64_MAX
// because a larger unsigned value would turn negative as int64_t.
bool ServiceDatabase::insertTrainingWithinQuota(const TrainingRecord& t, uint64_t quotaBytes)
{
    // The user's row is locked first: two replicas storing for the same user cannot both pass the sum.
    const auto results = m_backend->transaction({
        { "UPDATE users SET updated_at = updated_at WHERE id = ?1", { t.userId } },
        { "INSERT INTO training_submissions (id, user_id, model, generated_text, user_edited_text, "
          "transcript_requested_at, file_name, mime_type, created_at, file_size) "
          "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10 WHERE "
          "(SELECT COALESCE(SUM(file_size), 0) FROM training_submissions WHERE user_id = ?2) + ?10 <= ?11",
            { t.id, t.userId, t.model, t.generatedText,
                t.userEditedText ? SqlValue(*t.userEditedText) : SqlValue(std::monostate()), t.transcriptRequestedAt,
                t.fileName, t.mimeType, t.createdAt, t.fileSize,
                int64_t(std::min<uint64_t>(quotaBytes, uint64_t(INT64_MAX))) } },
    });
    // The last result belongs to the INSERT; 0 changed rows means that the quota would have been
    // exceeded.
    return results.back().changed == 1;
}

void ServiceDatabase::deleteTraining(const std::string& id)
{
    // The file_size of the deleted row also drops out of the sum that insertTrainingWithinQuota
    // checks. An unknown id is no error.
    m_backend->run("DELETE FROM training_submissions WHERE id = ?1", { id });
}

std::optional<TrainingRecord> ServiceDatabase::trainingById(const std::string& id)
{
    const auto r = m_backend->run(
        "SELECT id, user_id, model, generated_text, user_edited_text, transcript_requested_at, file_name, mime_type, "
        "created_at, file_size FROM training_submissions WHERE id = ?1",
        { id });
    if (r.rows.empty())
        return std::nullopt;
    const Row& row = r.rows.front();
    TrainingRecord t;
    t.id = textOf(row[0]);
    t.userId = textOf(row[1]);
    t.model = textOf(row[2]);
    t.generatedText = textOf(row[3]);
    // Copied as an optional, without textOf, so that "not edited" stays different from "edited to
    // nothing".
    t.userEditedText = row[4];
    t.transcriptRequestedAt = textOf(row[5]);
    t.fileName = textOf(row[6]);
    t.mimeType = textOf(row[7]);
    t.createdAt = integerOf(row[8]);
    t.fileSize = integerOf(row[9]);
    return t;
}

} // namespace talvo::service
