#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;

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

// The service's SQLite file. One connection, one statement at a time; every value is bound.
class ServiceDatabase {
public:
    explicit ServiceDatabase(const std::filesystem::path& file);
    ~ServiceDatabase();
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
    // Deletes sessions that neither a token nor a cookie can use any more; returns how many.
    int deleteEndedSessions(int64_t now);

    void insertFeedback(const FeedbackRecord& feedback);
    // Stores the submission when the user's stored training audio stays within `quotaBytes` with it.
    bool insertTrainingWithinQuota(const TrainingRecord& training, uint64_t quotaBytes);
    void deleteTraining(const std::string& id);
    std::optional<TrainingRecord> trainingById(const std::string& id);

private:
    void migrate();

    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
};

} // namespace talvo::service
