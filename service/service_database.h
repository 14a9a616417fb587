#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace talvo::service {

struct UserRecord {
    std::string id;
    std::string email;
    std::string name;
    std::string passwordHash;
    bool emailVerified = false;
    std::string role;
    int64_t createdAt = 0; // ms since the epoch
    int64_t updatedAt = 0;
    bool useRecordingsForTraining = false;
};

struct SessionRecord {
    std::string id;
    std::string userId;
    int64_t expiresAt = 0; // end of the token's validity
    int64_t refreshableUntil = 0; // the cookie renews the session until then
    int64_t absoluteExpiresAt = 0; // neither token nor cookie are valid after this
    bool byPreviousCookie = false; // found by the cookie secret that a renewal replaced
};

struct FeedbackRecord {
    std::string id;
    std::string userId;
    std::string category;
    int rating = 0;
    std::optional<std::string> feedback;
    int64_t createdAt = 0;
};

struct TrainingRecord {
    std::string id;
    std::string userId;
    std::string model;
    std::string generatedText;
    std::optional<std::string> userEditedText;
    std::string transcriptRequestedAt;
    std::string fileName;
    std::string mimeType;
    int64_t createdAt = 0;
    int64_t fileSize = 0;
};

class DatabaseError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bound statement value: NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, int64_t, std::string>;

struct SqlStatement {
    std::string sql;
    std::vector<SqlValue> params;
};

struct SqlResult {
    std::vector<std::vector<std::optional<std::string>>> rows; // every column as text
    int64_t changed = 0; // rows an INSERT, UPDATE or DELETE touched
};

// One database engine under the service's store. Statements use ?1..?N placeholders and every value
// is bound; each call is one statement, safe to call from any thread.
class StoreBackend {
public:
    virtual ~StoreBackend() = default;
    virtual SqlResult run(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
    // Runs the statements in one transaction; each statement sees what the ones before it committed
    // elsewhere, so a row lock taken by the first decides what the next ones read.
    virtual std::vector<SqlResult> transaction(const std::vector<SqlStatement>& statements) = 0;
    // Runs the statement only when no other replica is running work under `lockKey`; nothing then.
    virtual std::optional<SqlResult> runAlone(
        int64_t lockKey, const std::string& sql, const std::vector<SqlValue>& params)
        = 0;
    // Brings the schema up to date; replicas starting together apply each version once.
    virtual void migrate() = 0;
};

// "sqlite:PATH" or "postgresql://…" ("postgres://…" too); nothing when it is neither.
enum class DatabaseKind { Sqlite, Postgres };
std::optional<DatabaseKind> databaseKindOf(const std::string& url);
// The URL with any password replaced by "***", for messages and logs.
std::string maskedDatabaseUrl(const std::string& url);
// Opens (for SQLite: creates) the database without touching its schema.
std::unique_ptr<StoreBackend> openStoreBackend(const std::string& url, int connections = 8);

// The service's shared state: users, sessions, sign-in failures, feedback and training records.
class ServiceDatabase {
public:
    // Opens the database and brings its schema up to date.
    explicit ServiceDatabase(std::unique_ptr<StoreBackend> backend);
    ServiceDatabase(const ServiceDatabase&) = delete;
    ServiceDatabase& operator=(const ServiceDatabase&) = delete;

    // False when the e-mail is taken.
    bool insertUser(const UserRecord& user);
    std::optional<UserRecord> userByEmail(const std::string& email);
    std::optional<UserRecord> userById(const std::string& id);
    void setUseRecordingsForTraining(const std::string& userId, bool value, int64_t now);

    void insertSession(const SessionRecord& session, const std::string& tokenDigest, const std::string& cookieDigest);
    // The session whose token has this digest and is valid at `now`.
    std::optional<SessionRecord> sessionByToken(const std::string& tokenDigest, int64_t now);
    // The session that may still be renewed at `now` whose cookie secret has this digest, or whose
    // replaced secret has it and is still within its grace time.
    std::optional<SessionRecord> sessionByCookie(const std::string& cookieDigest, int64_t now);
    void extendSession(const std::string& sessionId, int64_t expiresAt, int64_t refreshableUntil);
    // Replaces the cookie secret `oldDigest` with `newDigest` and extends the session; the old secret
    // still renews until `graceUntil`. False when the secret was replaced meanwhile.
    bool rotateCookie(const std::string& sessionId, const std::string& oldDigest, const std::string& newDigest,
        int64_t graceUntil, int64_t expiresAt, int64_t refreshableUntil);
    // Deletes sessions that neither a token nor a cookie can use any more, and sign-in failures from
    // before `failuresBefore`; returns how many sessions. Skipped (0) while another replica does it.
    int deleteEndedSessions(int64_t now, int64_t failuresBefore = 0);

    // Failed sign-ins, per kind ("account" or "address") and key.
    // The times of the newest `limit` failures after `since`, newest first.
    std::vector<int64_t> signInFailures(const std::string& kind, const std::string& key, int64_t since, int limit);
    void recordSignInFailure(const std::string& account, const std::string& address, int64_t at);
    void clearSignInFailures(const std::string& kind, const std::string& key);

    void insertFeedback(const FeedbackRecord& feedback);
    // Stores the submission when the user's stored training audio stays within `quotaBytes` with it.
    bool insertTrainingWithinQuota(const TrainingRecord& training, uint64_t quotaBytes);
    void deleteTraining(const std::string& id);
    std::optional<TrainingRecord> trainingById(const std::string& id);

    StoreBackend& backend() { return *m_backend; }

private:
    std::unique_ptr<StoreBackend> m_backend;
};

} // namespace talvo::service
