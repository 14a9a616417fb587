#pragma once

#include "talvo_db/database_connection.h"
#include "talvo_db/recording.h"
#include "talvo_db/recording_file_store.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace talvo {

// The history: one row per finished dictation, and per dictation the service has not transcribed yet.
class RecordingsDao {
public:
    explicit RecordingsDao(std::shared_ptr<DatabaseConnection> connection);

    // Writes the present columns (a missing id gets a new RecordingId) and returns the stored row.
    QCoro::Task<Recording> insertRecording(RecordingsTableCompanion row);
    // All rows, or one session's, oldest first.
    QueryStream<std::vector<Recording>> streamRecordings(std::optional<AppSessionId> sessionId = std::nullopt) const;
    // The row, or absent when there is none (for example after it was deleted).
    QueryStream<std::optional<Recording>> streamRecording(RecordingId id) const;
    QCoro::Task<std::optional<Recording>> getRecording(RecordingId id);
    // Sets the present columns and updated_at = now; returns the rows changed (0 for an unknown id).
    QCoro::Task<int> updateRecording(RecordingsTableCompanion row);
    QCoro::Task<int> deleteRecording(RecordingsTableCompanion row);
    QCoro::Task<int> deleteAllRecordings();
    // The start-up's clean-up without kept history: rows still waiting for a transcript stay.
    QCoro::Task<int> deleteTranscribedRecordings();
    // The audio files the rows refer to.
    QCoro::Task<std::vector<RecordingFileReference>> getFileReferences();

private:
    std::shared_ptr<DatabaseConnection> m_connection;
};

// One row per run of the signed-in application.
class AppSessionsDao {
public:
    explicit AppSessionsDao(std::shared_ptr<DatabaseConnection> connection);

    QCoro::Task<AppSession> insertAppSession(AppSessionsTableCompanion row = {});

private:
    std::shared_ptr<DatabaseConnection> m_connection;
};

// The signed-in application's SQLite database and its two data access objects.
class AppDatabase {
public:
    static constexpr const char* kName = "app_db_v1";

    explicit AppDatabase(std::shared_ptr<DatabaseConnection> connection);

    const std::shared_ptr<DatabaseConnection>& connection() const { return m_connection; }
    RecordingsDao& recordingsDao();
    AppSessionsDao& appSessionsDao();

private:
    std::shared_ptr<DatabaseConnection> m_connection;
    std::unique_ptr<RecordingsDao> m_recordingsDao;
    std::unique_ptr<AppSessionsDao> m_appSessionsDao;
};

} // namespace talvo
