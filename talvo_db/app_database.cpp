#include "talvo_db/app_database.h"

#include "talvo_db/sqlite_statement.h"

#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace talvo {

namespace {
const QString kRecordingColumns = QStringLiteral(
    "id, cloud_recording_id, session_id, model, generated_text, edited_text, status, file_type, duration, "
    "created_at, updated_at, transcription_failure");
const QString kAppSessionColumns = QStringLiteral("id, created_at, updated_at");
const QString kRecordingsTable = QStringLiteral("recordings");

// What a write of one recording tells the watched queries.
RowChanges recordingChanged(const RecordingId& id)
{
    return RowChanges { kRecordingsTable, { id.id } };
}

// Whole seconds since the epoch, rounded down.
std::int64_t secondsOf(const QDateTime& time)
{
    const std::int64_t ms = time.toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Local wall time of that second. Through the system zone rather than Qt::LocalTime: the latter asks
// the C library per value (about 10 µs each), which alone broke the history's redelivery budget.
QDateTime timeOf(std::int64_t seconds)
{
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return QDateTime::fromSecsSinceEpoch(seconds, zone);
}

Recording readRecording(const SqliteStatement& s)
{
    Recording r;
    r.id = RecordingId { s.text(0) };
    r.cloudRecordingId = CloudRecordingId { s.text(1) };
    r.sessionId = AppSessionId { s.integer(2) };
    r.model = s.text(3);
    r.generatedText = s.text(4);
    r.editedText = s.optionalText(5);
    r.status = recordingStatusFromName(s.text(6));
    r.fileType = recordingFileTypeFromName(s.text(7));
    r.duration = std::chrono::milliseconds(s.integer(8));
    r.createdAt = timeOf(s.integer(9));
    r.updatedAt = timeOf(s.integer(10));
    if (const auto failure = s.optionalText(11))
        r.transcriptionFailure = transcriptionFailureFromName(*failure);
    return r;
}

AppSession readAppSession(const SqliteStatement& s)
{
    return AppSession { AppSessionId { s.integer(0) }, timeOf(s.integer(1)), timeOf(s.integer(2)) };
}

// Columns the companion carries, as (column, value) pairs; the id and updated_at are left to the caller.
std::vector<std::pair<QString, SqlValue>> presentColumns(const RecordingsTableCompanion& row)
{
    std::vector<std::pair<QString, SqlValue>> columns;
    if (row.cloudRecordingId)
        columns.emplace_back(QStringLiteral("cloud_recording_id"), row.cloudRecordingId->cloudRecordingId);
    if (row.sessionId)
        columns.emplace_back(QStringLiteral("session_id"), row.sessionId->id);
    if (row.model)
        columns.emplace_back(QStringLiteral("model"), *row.model);
    if (row.generatedText)
        columns.emplace_back(QStringLiteral("generated_text"), *row.generatedText);
    if (row.editedText)
        columns.emplace_back(
            QStringLiteral("edited_text"), *row.editedText ? SqlValue(**row.editedText) : SqlValue(std::monostate {}));
    if (row.status)
        columns.emplace_back(QStringLiteral("status"), valueName(*row.status));
    if (row.fileType)
        columns.emplace_back(QStringLiteral("file_type"), valueName(*row.fileType));
    if (row.duration)
        columns.emplace_back(QStringLiteral("duration"),
            static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*row.duration).count()));
    if (row.createdAt)
        columns.emplace_back(QStringLiteral("created_at"), secondsOf(*row.createdAt));
    if (row.transcriptionFailure)
        columns.emplace_back(QStringLiteral("transcription_failure"),
            *row.transcriptionFailure ? SqlValue(valueName(**row.transcriptionFailure)) : SqlValue(std::monostate {}));
    return columns;
}

const RecordingId& requireId(const RecordingsTableCompanion& row, const char* operation)
{
    if (!row.id)
        throw DatabaseError(QStringLiteral("%1 needs the recording's id").arg(QLatin1String(operation)));
    return *row.id;
}
} // namespace

RecordingsDao::RecordingsDao(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection))
{
}

QCoro::Task<Recording> RecordingsDao::insertRecording(RecordingsTableCompanion row)
{
    QStringList missing;
    if (!row.cloudRecordingId)
        missing << QStringLiteral("cloud_recording_id");
    if (!row.sessionId)
        missing << QStringLiteral("session_id");
    if (!row.model)
        missing << QStringLiteral("model");
    if (!row.generatedText)
        missing << QStringLiteral("generated_text");
    if (!row.status)
        missing << QStringLiteral("status");
    if (!row.fileType)
        missing << QStringLiteral("file_type");
    if (!row.duration)
        missing << QStringLiteral("duration");
    if (!missing.isEmpty())
        throw DatabaseError(
            QStringLiteral("Cannot insert the recording: no value for %1").arg(missing.join(QStringLiteral(", "))));

    auto columns = presentColumns(row);
    const RecordingId id = row.id ? *row.id : RecordingId::generate();
    columns.insert(columns.begin(), { QStringLiteral("id"), id.id });
    if (row.updatedAt)
        columns.emplace_back(QStringLiteral("updated_at"), secondsOf(*row.updatedAt));

    QStringList names;
    QStringList marks;
    std::vector<SqlValue> values;
    for (auto& [name, value] : columns) {
        names << name;
        marks << QStringLiteral("?");
        values.push_back(std::move(value));
    }
    const QString sql = QStringLiteral("INSERT INTO recordings (%1) VALUES (%2) RETURNING %3;")
                            .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), kRecordingColumns);
    std::function<Recording(sqlite3*)> work = [sql, values](sqlite3* db) {
        SqliteStatement statement(db, sql);
        statement.bindAll(values);
        if (!statement.step())
            throw DatabaseError(QStringLiteral("The insert returned no row"));
        Recording stored = readRecording(statement);
        statement.execute();
        return stored;
    };
    co_return co_await m_connection->run<Recording>(std::move(work), true, recordingChanged(id));
}

namespace {
std::optional<Recording> selectRecording(sqlite3* db, const RecordingId& id)
{
    SqliteStatement statement(db, QStringLiteral("SELECT %1 FROM recordings WHERE id = ?;").arg(kRecordingColumns));
    statement.bindAll({ id.id });
    if (!statement.step())
        return std::nullopt;
    return readRecording(statement);
}
} // namespace

QueryStream<std::vector<Recording>> RecordingsDao::streamRecordings(std::optional<AppSessionId> sessionId) const
{
    auto query = [sessionId](sqlite3* db) {
        const QString sql = sessionId
            ? QStringLiteral("SELECT %1 FROM recordings WHERE session_id = ? ORDER BY created_at ASC;")
                  .arg(kRecordingColumns)
            : QStringLiteral("SELECT %1 FROM recordings ORDER BY created_at ASC;").arg(kRecordingColumns);
        SqliteStatement statement(db, sql);
        if (sessionId)
            statement.bindAll({ sessionId->id });
        std::vector<Recording> rows;
        while (statement.step())
            rows.push_back(readRecording(statement));
        return rows;
    };
    // Reading 10,000 rows again after every dictation is far slower than reading the one that changed.
    auto patch = [sessionId](sqlite3* db, std::vector<Recording>& rows, const RowChanges& change) {
        if (change.table != kRecordingsTable)
            return true;
        for (const QString& key : change.keys) {
            std::optional<Recording> row = selectRecording(db, RecordingId { key });
            if (row && sessionId && row->sessionId != *sessionId)
                row.reset();
            auto old = std::find_if(rows.begin(), rows.end(), [&](const Recording& r) { return r.id.id == key; });
            if (old != rows.end() && row && old->createdAt == row->createdAt) {
                *old = std::move(*row);
                continue;
            }
            if (old != rows.end())
                rows.erase(old);
            if (row) {
                // after the rows of the same time, as the query orders a newer insert
                auto at = std::upper_bound(rows.begin(), rows.end(), row->createdAt,
                    [](const QDateTime& t, const Recording& r) { return t < r.createdAt; });
                rows.insert(at, std::move(*row));
            }
        }
        return true;
    };
    return QueryStream<std::vector<Recording>>(m_connection, std::move(query), std::move(patch));
}

QueryStream<std::optional<Recording>> RecordingsDao::streamRecording(RecordingId id) const
{
    return QueryStream<std::optional<Recording>>(m_connection, [id](sqlite3* db) { return selectRecording(db, id); });
}

QCoro::Task<std::optional<Recording>> RecordingsDao::getRecording(RecordingId id)
{
    std::function<std::optional<Recording>(sqlite3*)> work = [id](sqlite3* db) { return selectRecording(db, id); };
    co_return co_await m_connection->run<std::optional<Recording>>(std::move(work), false);
}

QCoro::Task<int> RecordingsDao::updateRecording(RecordingsTableCompanion row)
{
    const RecordingId id = requireId(row, "updateRecording");
    QStringList assignments;
    std::vector<SqlValue> values;
    for (auto& [name, value] : presentColumns(row)) {
        assignments << name + QStringLiteral(" = ?");
        values.push_back(std::move(value));
    }
    // Always now, even when the companion brings an updatedAt of its own.
    assignments << QStringLiteral("updated_at = ?");
    values.emplace_back(secondsOf(QDateTime::currentDateTimeUtc()));
    values.emplace_back(id.id);
    const QString sql
        = QStringLiteral("UPDATE recordings SET %1 WHERE id = ?;").arg(assignments.join(QStringLiteral(", ")));
    std::function<int(sqlite3*)> work = [sql, values](sqlite3* db) {
        SqliteStatement statement(db, sql);
        statement.bindAll(values);
        return statement.execute();
    };
    co_return co_await m_connection->run<int>(std::move(work), true, recordingChanged(id));
}

QCoro::Task<int> RecordingsDao::deleteRecording(RecordingsTableCompanion row)
{
    const RecordingId id = requireId(row, "deleteRecording");
    std::function<int(sqlite3*)> work = [id](sqlite3* db) {
        SqliteStatement statement(db, QStringLiteral("DELETE FROM recordings WHERE id = ?;"));
        statement.bindAll({ id.id });
        return statement.execute();
    };
    co_return co_await m_connection->run<int>(std::move(work), true, recordingChanged(id));
}

QCoro::Task<int> RecordingsDao::deleteAllRecordings()
{
    std::function<int(sqlite3*)> work = [](sqlite3* db) {
        SqliteStatement statement(db, QStringLiteral("DELETE FROM recordings;"));
        return statement.execute();
    };
    co_return co_await m_connection->run<int>(std::move(work), true);
}

QCoro::Task<int> RecordingsDao::deleteTranscribedRecordings()
{
    std::function<int(sqlite3*)> work = [](sqlite3* db) {
        SqliteStatement statement(db, QStringLiteral("DELETE FROM recordings WHERE transcription_failure IS NULL;"));
        return statement.execute();
    };
    co_return co_await m_connection->run<int>(std::move(work), true);
}

QCoro::Task<std::vector<RecordingFileReference>> RecordingsDao::getFileReferences()
{
    std::function<std::vector<RecordingFileReference>(sqlite3*)> work = [](sqlite3* db) {
        SqliteStatement statement(db, QStringLiteral("SELECT id, file_type FROM recordings;"));
        std::vector<RecordingFileReference> references;
        while (statement.step())
            references.push_back(RecordingFileReference {
                RecordingId { statement.text(0) }, recordingFileTypeFromName(statement.text(1)) });
        return references;
    };
    co_return co_await m_connection->run<std::vector<RecordingFileReference>>(std::move(work), false);
}

AppSessionsDao::AppSessionsDao(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection))
{
}

QCoro::Task<AppSession> AppSessionsDao::insertAppSession(AppSessionsTableCompanion row)
{
    QStringList names;
    std::vector<SqlValue> values;
    if (row.id) {
        names << QStringLiteral("id");
        values.emplace_back(row.id->id);
    }
    if (row.createdAt) {
        names << QStringLiteral("created_at");
        values.emplace_back(secondsOf(*row.createdAt));
    }
    if (row.updatedAt) {
        names << QStringLiteral("updated_at");
        values.emplace_back(secondsOf(*row.updatedAt));
    }
    QString sql;
    if (names.isEmpty()) {
        sql = QStringLiteral("INSERT INTO app_sessions DEFAULT VALUES RETURNING %1;").arg(kAppSessionColumns);
    } else {
        QStringList marks;
        for (int i = 0; i < names.size(); ++i)
            marks << QStringLiteral("?");
        sql = QStringLiteral("INSERT INTO app_sessions (%1) VALUES (%2) RETURNING %3;")
                  .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")), kAppSessionColumns);
    }
    std::function<AppSession(sqlite3*)> work = [sql, values](sqlite3* db) {
        SqliteStatement statement(db, sql);
        statement.bindAll(values);
        if (!statement.step())
            throw DatabaseError(QStringLiteral("The insert returned no row"));
        AppSession stored = readAppSession(statement);
        statement.execute();
        return stored;
    };
    co_return co_await m_connection->run<AppSession>(std::move(work), true);
}

AppDatabase::AppDatabase(std::shared_ptr<DatabaseConnection> connection)
    : m_connection(std::move(connection))
{
}

RecordingsDao& AppDatabase::recordingsDao()
{
    if (!m_recordingsDao)
        m_recordingsDao = std::make_unique<RecordingsDao>(m_connection);
    return *m_recordingsDao;
}

AppSessionsDao& AppDatabase::appSessionsDao()
{
    if (!m_appSessionsDao)
        m_appSessionsDao = std::make_unique<AppSessionsDao>(m_connection);
    return *m_appSessionsDao;
}

} // namespace talvo
