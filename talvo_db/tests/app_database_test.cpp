/*
 * Runs the database layer against real SQLite files in temporary folders and checks both what its
 * calls return and what ends up on disk. Statements go through the DAO calls, whose tasks are
 * driven to their result by runTask, while RawFile opens the same file on a second connection to
 * inspect or prepare it independently. Watched queries deliver later through the event loop, so
 * the tests wait for a condition and then drain events to show that nothing further arrives. The
 * database opens its file with its first statement, which is why a new session is usually inserted
 * before anything else looks at the file.
 */
#include "talvo_db/app_database.h"
#include "pemra_utils/error.h"
#include "pemra_utils/tests/temp_home.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>

#include <thread>

#include <sqlite3.h>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {
// Reads a fresh file with its own connection, as any SQLite tool would.
struct RawFile {
    sqlite3* db = nullptr;
    // Creates the file when it is missing, so a test can plant a prepared file before the database
    // under test opens it.
    explicit RawFile(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    // SQLite normally hands out a handle even when opening fails, and closing a null handle is a
    // harmless no-op, so no check is needed here.
    ~RawFile() { sqlite3_close(db); }
    // Collects the first column of each row as text; SQLite converts integers, so a user_version
    // of 7 comes back as "7". A statement that does not prepare leaves a null handle, stepping it
    // returns no row, and the result is an empty list.
    QStringList column(const char* sql) const
    {
        QStringList out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return out;
    }
    // Runs several statements separated by semicolons and stops at the first that fails. The
    // result is dropped, so callers check the effect through later reads.
    void exec(const char* sql) const { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// GoogleTest builds a new fixture object for each test, so every test here starts with its own
// empty folder and its own database.
class AppDatabaseTest : public ::testing::Test {
protected:
    // Must stay declared before the database: members are built in order and destroyed in reverse,
    // so the path exists when the database is set up and the folder is removed only after the
    // database has gone.
    QTemporaryDir documents;
    AppDatabase database { DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents.path()) };
    RecordingsDao& recordings = database.recordingsDao();

    // The database name given above plus the extension; RawFile needs the full path to reach the
    // same file.
    QString filePath() const { return documents.path() + QStringLiteral("/app_db_v1.sqlite"); }

    // Recordings refer to a session through a foreign key, so nearly every test needs one first.
    // On a fresh fixture this is also the statement that creates the file and its schema.
    AppSession newSession() { return runTask(database.appSessionsDao().insertAppSession()); }

    // Fills the columns an insert needs and leaves the creation and update times absent, so they
    // get their defaults unless a test sets them. The edited text is absent too.
    static RecordingsTableCompanion dictation(const AppSession& session, const QString& text)
    {
        // Generated here and not left to the insert, so a test can look the row up by id even when
        // the insert was rejected or has not been awaited yet.
        const RecordingId id = RecordingId::generate();
        RecordingsTableCompanion row;
        row.id = id;
        row.cloudRecordingId = CloudRecordingId { id.id };
        row.sessionId = session.id;
        row.model = QStringLiteral("pocketsphinx-en-us");
        row.generatedText = text;
        row.status = RecordingStatus::waiting;
        row.fileType = RecordingFileType::flac;
        // 1,500,900 µs is 1500.9 ms, deliberately not a whole number of milliseconds: it makes
        // truncation (1500) distinguishable from rounding (1501).
        row.duration = 1500900us;
        return row;
    }

    // Returns the text of the DatabaseError that fn throws, or an empty string when it throws
    // none, so a missing error makes the caller's contains() check fail. Other exception types
    // pass through and fail the test.
    template <typename Fn> static QString failureOf(Fn fn)
    {
        try {
            fn();
        } catch (const DatabaseError& e) {
            return e.text();
        }
        return {};
    }
};

// Reduces rows to their generated text, which keeps the order and makes list comparisons readable.
QStringList texts(const std::vector<Recording>& rows)
{
    QStringList out;
    for (const auto& r : rows)
        out << r.generatedText;
    return out;
}
} // namespace

TEST_F(AppDatabaseTest, AFreshFileGetsTheSchemaTheVersionAndForeignKeys)
{
    EXPECT_FALSE(QFileInfo::exists(filePath())); // opened lazily
    const AppSession session = newSession();
    EXPECT_EQ(session.id, AppSessionId { 1 });

    // Opened only after the first insert, because before that there is no schema to read.
    RawFile raw(filePath());
    // SQLite keeps its own objects under the sqlite_ prefix, such as the automatic index behind a
    // text primary key. They are filtered out so that the lists hold only what the schema
    // declares.
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (QStringList { QStringLiteral("app_sessions"), QStringLiteral("recordings") }));
    EXPECT_EQ(
        raw.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
        (QStringList { QStringLiteral("app_sessions_idx"), QStringLiteral("recordings_idx") }));
    EXPECT_EQ(raw.column("PRAGMA user_version"), QStringList { QString::number(DatabaseConnection::kSchemaVersion) });
    // WAL mode and user_version are stored in the file, so a second connection can see them.
    // Foreign key enforcement is a setting of each connection and has to be shown through the
    // database's own insert further down.
    EXPECT_EQ(raw.column("PRAGMA journal_mode"), QStringList { QStringLiteral("wal") });
    // sqlite_master keeps the text of the CREATE statement, so these checks also pin its spelling
    // and spacing, not only its meaning.
    EXPECT_EQ(raw.column("SELECT sql FROM sqlite_master WHERE name = 'recordings_idx'"),
        QStringList { QStringLiteral("CREATE INDEX recordings_idx ON recordings (id)") });
    const QString recordingsSql = raw.column("SELECT sql FROM sqlite_master WHERE name = 'recordings'").value(0);
    EXPECT_TRUE(recordingsSql.contains(QStringLiteral("session_id INTEGER NOT NULL REFERENCES app_sessions (id)")));
    EXPECT_TRUE(recordingsSql.contains(QStringLiteral("edited_text TEXT NULL")));
    // The key is the last item of the table definition, so a column added to the fresh schema has
    // to be written before it.
    EXPECT_TRUE(recordingsSql.endsWith(QStringLiteral("PRIMARY KEY (id))")));

    // Foreign keys are on for this connection: an unknown session is rejected and nothing is written.
    RecordingsTableCompanion orphan = dictation(AppSession { AppSessionId { 999 }, {}, {} }, QStringLiteral("orphan"));
    // The other columns are all filled in, so the unknown session 999 is what the insert can be
    // rejected for.
    const QString error = failureOf([&] { runTask(recordings.insertRecording(orphan)); });
    EXPECT_TRUE(error.contains(QStringLiteral("FOREIGN KEY constraint failed"))) << error.toStdString();
    EXPECT_EQ(runTask(recordings.getRecording(*orphan.id)), std::nullopt);

    // The temporary folder is set once for the process and exists.
    EXPECT_EQ(QString::fromUtf8(sqlite3_temp_directory), QDir::tempPath() + QStringLiteral("/Talvo"));
    EXPECT_TRUE(QFileInfo(DbUtils::temporaryDirectory()).isDir());
}

TEST_F(AppDatabaseTest, InsertReturnsTheStoredRowWithItsDefaults)
{
    const AppSession session = newSession();
    // Creation times are compared in whole seconds. Taking both bounds in the same unit keeps the
    // inclusive checks valid even when the insert finishes within one second.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    RecordingsTableCompanion row = dictation(session, QStringLiteral("Hallo Welt"));
    row.id.reset(); // the program supplies one
    const Recording stored = runTask(recordings.insertRecording(row));
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters; with braces it would
    // be 38.
    EXPECT_EQ(stored.id.id.size(), 36);
    EXPECT_EQ(QUuid::fromString(stored.id.id).version(), QUuid::Random);
    EXPECT_EQ(stored.sessionId, session.id);
    EXPECT_EQ(stored.generatedText, QStringLiteral("Hallo Welt"));
    EXPECT_EQ(stored.editedText, std::nullopt);
    EXPECT_EQ(stored.status, RecordingStatus::waiting);
    EXPECT_EQ(stored.fileType, RecordingFileType::flac);
    EXPECT_EQ(stored.duration, 1500ms); // whole milliseconds, truncated
    EXPECT_GE(stored.createdAt.toSecsSinceEpoch(), before);
    EXPECT_LE(stored.createdAt.toSecsSinceEpoch(), after);
    // Local wall time of that second.
    EXPECT_EQ(stored.createdAt.timeZone(), QTimeZone::systemTimeZone());
    EXPECT_EQ(stored.createdAt.offsetFromUtc(), QDateTime::fromSecsSinceEpoch(before).offsetFromUtc());
    // The row returned by the insert must equal a later read in every field compared, so it cannot
    // be just an echo of the companion: the duration, for one, is already truncated.
    EXPECT_EQ(runTask(recordings.getRecording(stored.id)), stored);

    RawFile raw(filePath());
    // Checks the storage format itself: the duration is a number of milliseconds, and the enums
    // are stored by name. Renaming an enum value's stored text would make existing files
    // unreadable or change their meaning.
    EXPECT_EQ(raw.column("SELECT duration || ' ' || status || ' ' || file_type FROM recordings"),
        QStringList { QStringLiteral("1500 waiting flac") });
}

TEST_F(AppDatabaseTest, InsertWithoutRequiredColumnsNamesThemAndWritesNothing)
{
    const AppSession session = newSession();
    RecordingsTableCompanion row = dictation(session, QStringLiteral("x"));
    // Two columns are missing at once, so an error that named only the first one found would not
    // pass. The message uses the column name generated_text, not the member name.
    row.model.reset();
    row.generatedText.reset();
    const QString error = failureOf([&] { runTask(recordings.insertRecording(row)); });
    EXPECT_TRUE(error.contains(QStringLiteral("model"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("generated_text"))) << error.toStdString();
    // The id was left in place by the resets above, so the lookup is for exactly the row that must
    // not exist.
    EXPECT_EQ(runTask(recordings.getRecording(*row.id)), std::nullopt);
}

TEST_F(AppDatabaseTest, UpdateSetsThePresentColumnsAndAlwaysUpdatedAtNow)
{
    const AppSession session = newSession();
    RecordingsTableCompanion row = dictation(session, QStringLiteral("raw"));
    // A time far in the past, so a creation time that is kept and an update time that is replaced
    // by now cannot be confused.
    row.createdAt = QDateTime::fromSecsSinceEpoch(1000);
    row.updatedAt = QDateTime::fromSecsSinceEpoch(1000);
    const Recording stored = runTask(recordings.insertRecording(row));
    EXPECT_EQ(stored.updatedAt, QDateTime::fromSecsSinceEpoch(1000));

    RecordingsTableCompanion change;
    change.id = stored.id;
    // The field is an optional inside an optional: the outer one says whether the column is
    // changed, the inner one holds the value or NULL. The SQL inside the text must come back
    // unchanged, which shows that it is treated as a value and not as part of the statement.
    change.editedText = std::optional<QString>(QStringLiteral("corrected; DROP TABLE recordings; --"));
    change.updatedAt = QDateTime::fromSecsSinceEpoch(5); // ignored: the update uses now
    // The result is the number of rows changed: 1 for a known id, and 0 without an error for the
    // unknown id at the end of this test.
    EXPECT_EQ(runTask(recordings.updateRecording(change)), 1);

    const auto updated = runTask(recordings.getRecording(stored.id));
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->editedText, QStringLiteral("corrected; DROP TABLE recordings; --"));
    // The change left the generated text absent, so the stored one must survive; absent means
    // untouched, not cleared.
    EXPECT_EQ(updated->generatedText, QStringLiteral("raw"));
    EXPECT_EQ(updated->createdAt, QDateTime::fromSecsSinceEpoch(1000));
    // Five seconds of slack for a slow run, still far away from both the 1000 stored before and
    // the 5 passed in.
    EXPECT_GE(updated->updatedAt.toSecsSinceEpoch(), QDateTime::currentSecsSinceEpoch() - 5);

    RecordingsTableCompanion submitted;
    submitted.id = stored.id;
    submitted.cloudRecordingId = CloudRecordingId { QStringLiteral("cloud-42") };
    submitted.status = RecordingStatus::submitted;
    EXPECT_EQ(runTask(recordings.updateRecording(submitted)), 1);
    EXPECT_EQ(runTask(recordings.getRecording(stored.id))->status, RecordingStatus::submitted);

    // Copies a change that is known to work and replaces only the id, so the id alone explains the
    // result of 0.
    RecordingsTableCompanion missing = change;
    missing.id = RecordingId::generate();
    EXPECT_EQ(runTask(recordings.updateRecording(missing)), 0);
}

TEST_F(AppDatabaseTest, WatchedQueriesDeliverEveryChangeOrderedAndFiltered)
{
    const AppSession first = newSession();
    const AppSession second = newSession();
    RecordingsTableCompanion late = dictation(first, QStringLiteral("late"));
    late.createdAt = QDateTime::fromSecsSinceEpoch(2000);
    RecordingsTableCompanion early = dictation(first, QStringLiteral("early"));
    early.createdAt = QDateTime::fromSecsSinceEpoch(1000);
    // The later recording goes in first, so the order of insertion and the order of creation time
    // differ and only sorting by time passes the check below.
    runTask(recordings.insertRecording(late));

    std::vector<QStringList> all, ofSecond;
    std::vector<std::optional<Recording>> single;
    auto allSub
        = recordings.streamRecordings().listen([&](const std::vector<Recording>& rows) { all.push_back(texts(rows)); });
    auto secondSub = recordings.streamRecordings(second.id).listen(
        [&](const std::vector<Recording>& rows) { ofSecond.push_back(texts(rows)); });
    auto singleSub
        = recordings.streamRecording(*late.id).listen([&](const std::optional<Recording>& r) { single.push_back(r); });
    // Each watcher first delivers the current state, even an empty one: the list for the second
    // session has no rows yet but still counts as a delivery.
    ASSERT_TRUE(waitUntil([&] { return all.size() == 1 && ofSecond.size() == 1 && single.size() == 1; }));
    EXPECT_EQ(all.back(), QStringList { QStringLiteral("late") });
    EXPECT_TRUE(ofSecond.back().isEmpty());
    ASSERT_TRUE(single.back());
    EXPECT_EQ(single.back()->generatedText, QStringLiteral("late"));

    runTask(recordings.insertRecording(early));
    runTask(recordings.insertRecording(dictation(second, QStringLiteral("other"))));
    // One initial delivery plus two inserts makes 3. The watcher of the second session also gets
    // one for "early", which belongs to the first session, so a delivery does not mean that its
    // rows changed.
    ASSERT_TRUE(waitUntil([&] { return all.size() == 3 && ofSecond.size() == 3; }));
    EXPECT_EQ(all.back(), (QStringList { QStringLiteral("early"), QStringLiteral("late"), QStringLiteral("other") }));
    EXPECT_EQ(ofSecond.back(), QStringList { QStringLiteral("other") });

    RecordingsTableCompanion remove;
    remove.id = late.id;
    EXPECT_EQ(runTask(recordings.deleteRecording(remove)), 1);
    // The single-row watcher has delivered 4 times as well: the initial row, once for each of the
    // two inserts of other rows, and now the empty value for the deleted one.
    ASSERT_TRUE(waitUntil([&] { return all.size() == 4 && single.size() == 4; }));
    EXPECT_EQ(all.back(), (QStringList { QStringLiteral("early"), QStringLiteral("other") }));
    EXPECT_EQ(single.back(), std::nullopt);

    // A cancelled watcher hears nothing more.
    allSub.cancel();
    EXPECT_EQ(runTask(recordings.deleteAllRecordings()), 2);
    // The other watcher is still active and serves as the signal: initial state plus four writes
    // is 5. Once it has heard the last write, the count of the cancelled one must still be 4.
    ASSERT_TRUE(waitUntil([&] { return ofSecond.size() == 5; }));
    drainEvents();
    EXPECT_EQ(all.size(), 4u);
    EXPECT_TRUE(ofSecond.back().isEmpty());
}

// After each write a watcher patches its last list with the changed row; what it then holds must be
// exactly what a whole query gives.
TEST_F(AppDatabaseTest, PatchedDeliveriesEqualAWholeQueryAfterEveryKindOfWrite)
{
    const AppSession first = newSession();
    const AppSession second = newSession();
    auto at = [](qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds); };
    RecordingsTableCompanion a = dictation(first, QStringLiteral("a"));
    a.createdAt = at(1000);
    RecordingsTableCompanion b = dictation(first, QStringLiteral("b"));
    b.createdAt = at(2000);
    runTask(recordings.insertRecording(a));
    runTask(recordings.insertRecording(b));

    // The shared form passes a pointer to a constant list. Keeping the pointer holds on to exactly
    // what the watcher delivered, without copying it.
    std::shared_ptr<const std::vector<Recording>> all, ofFirst;
    int deliveries = 0;
    auto allSub = recordings.streamRecordings().listenShared([&](const auto& rows) {
        all = rows;
        ++deliveries;
    });
    auto firstSub = recordings.streamRecordings(first.id).listenShared([&](const auto& rows) { ofFirst = rows; });
    ASSERT_TRUE(waitUntil([&] { return all && ofFirst; }));

    // A new listener has no earlier list to patch, so its first delivery is the reference result.
    // The lambda returns a value, so it cannot use ASSERT_ macros; on a timeout it records the
    // failure and goes on with an empty list.
    auto wholeQuery = [&](std::optional<AppSessionId> session) {
        std::optional<std::vector<Recording>> rows;
        auto sub = recordings.streamRecordings(session).listen([&](const auto& r) { rows = r; });
        EXPECT_TRUE(waitUntil([&] { return rows.has_value(); }));
        return rows.value_or(std::vector<Recording> {});
    };
    // Keeps only the id, so each update below names just the column it changes, and a delete gets
    // nothing but the id it needs.
    auto edit = [](const RecordingsTableCompanion& row) {
        RecordingsTableCompanion e;
        e.id = row.id;
        return e;
    };

    // The writes build on each other, so their order matters. From a(1000), b(2000): a moves to
    // 3000 and gives b, a; c at 2000 gives b, c, a; b then leaves the first session, whose list
    // becomes c, a; after a is deleted, c remains there.
    const std::vector<std::pair<const char*, std::function<void()>>> writes {
        { "text edited in place",
            [&] {
                auto e = edit(a);
                e.editedText = std::optional<QString>(QStringLiteral("a, edited"));
                runTask(recordings.updateRecording(e));
            } },
        { "created later: moves behind b",
            [&] {
                auto e = edit(a);
                e.createdAt = at(3000);
                runTask(recordings.updateRecording(e));
            } },
        { "same time as b: after it",
            [&] {
                auto c = dictation(first, QStringLiteral("c"));
                c.createdAt = at(2000);
                runTask(recordings.insertRecording(c));
            } },
        { "moved to the other session",
            [&] {
                // The row stays in the unfiltered list but must disappear from the list of the
                // first session, so a patch has to apply the filter again to the changed row.
                auto e = edit(b);
                e.sessionId = second.id;
                runTask(recordings.updateRecording(e));
            } },
        { "deleted", [&] { runTask(recordings.deleteRecording(edit(a))); } },
        { "unknown id deleted", [&] { runTask(recordings.deleteRecording(edit(dictation(first, {})))); } },
        { "everything deleted", [&] { runTask(recordings.deleteAllRecordings()); } },
    };
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        // The count is taken before the write, and the wait needs a new delivery after each one,
        // including the delete of an unknown id that changes no row.
        const int before = deliveries;
        write();
        ASSERT_TRUE(waitUntil([&] { return deliveries > before; }));
        // The wait covers only the unfiltered watcher; draining lets the filtered one receive its
        // delivery before both are compared.
        drainEvents();
        EXPECT_EQ(*all, wholeQuery(std::nullopt));
        EXPECT_EQ(*ofFirst, wholeQuery(first.id));
    }
}

TEST_F(AppDatabaseTest, ABurstOfWritesReRunsEachWatcherOnce)
{
    const AppSession session = newSession();
    std::vector<std::size_t> deliveries;
    auto sub = recordings.streamRecordings().listen(
        [&](const std::vector<Recording>& rows) { deliveries.push_back(rows.size()); });
    ASSERT_TRUE(waitUntil([&] { return deliveries.size() == 1; }));

    // Issued back to back while the worker is busy: the re-run queued by the first write comes after all of them.
    auto busy = database.connection()->run<int>(
        [](sqlite3*) {
            // Holds up the worker long enough for all 30 inserts to queue behind this job. Without
            // it, early inserts could finish and trigger a re-run each, and the delivery count
            // would depend on timing.
            std::this_thread::sleep_for(200ms);
            return 0;
        },
        false);
    // QCoro tasks start running when they are called, so each insert is issued as it is added
    // here. The tasks are kept so their results can be awaited later.
    std::vector<QCoro::Task<Recording>> inserts;
    for (int i = 0; i < 30; ++i)
        inserts.push_back(recordings.insertRecording(dictation(session, QStringLiteral("burst %1").arg(i))));
    runTask(std::move(busy));
    for (auto& insert : inserts)
        runTask(std::move(insert));
    ASSERT_TRUE(waitUntil([&] { return deliveries.back() == 30u; }));
    drainEvents();
    // One initial delivery of the empty list and a single one with all 30 rows.
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries.back(), 30u);
}

TEST_F(AppDatabaseTest, StatementsRunInIssueOrder)
{
    const AppSession session = newSession();
    RecordingsTableCompanion row = dictation(session, QStringLiteral("first"));
    // Issued back to back without waiting: the read still sees the insert, the delete comes after it.
    auto insert = recordings.insertRecording(row);
    // The id was chosen by the caller, so this read can be issued before the insert has returned
    // anything.
    auto read = recordings.getRecording(*row.id);
    auto removeAll = recordings.deleteAllRecordings();
    auto readAgain = recordings.getRecording(*row.id);
    // Awaited in reverse on purpose: results depend on the order of issue, not of waiting. The
    // first read still holds "first" although the row is long deleted by the time it is looked at.
    EXPECT_EQ(runTask(std::move(readAgain)), std::nullopt);
    EXPECT_EQ(runTask(std::move(read))->generatedText, QStringLiteral("first"));
    EXPECT_EQ(runTask(std::move(removeAll)), 1);
    EXPECT_EQ(runTask(std::move(insert)).generatedText, QStringLiteral("first"));
}

TEST_F(AppDatabaseTest, RowsAndIdsCompareByValueAndPrintTheirFields)
{
    EXPECT_EQ(AppSessionId { 7 }.toString(), QStringLiteral("AppSessionId{id: 7}"));
    EXPECT_EQ((RecordingId { QStringLiteral("a") }), (RecordingId { QStringLiteral("a") }));
    EXPECT_NE((CloudRecordingId { QStringLiteral("a") }), (CloudRecordingId { QStringLiteral("b") }));
    // Two generated ids must differ, otherwise recordings would collide on their primary key.
    EXPECT_NE(RecordingId::generate(), RecordingId::generate());

    const AppSession session = newSession();
    const Recording stored = runTask(recordings.insertRecording(dictation(session, QStringLiteral("text"))));
    Recording copy = stored;
    EXPECT_EQ(copy, stored);
    // Changing a single optional field is enough to make two rows unequal.
    copy.editedText = QStringLiteral("x");
    EXPECT_NE(copy, stored);
    EXPECT_TRUE(stored.toString().startsWith(QStringLiteral("Recording(id: RecordingId{id: ") + stored.id.id));
    EXPECT_TRUE(stored.toString().contains(QStringLiteral(", sessionId: AppSessionId{id: ")));
    EXPECT_TRUE(stored.toString().contains(
        QStringLiteral(", status: RecordingStatus.waiting, fileType: RecordingFileType.flac, ")));
    EXPECT_TRUE(session.toString().startsWith(QStringLiteral("AppSession(id: AppSessionId{id: 1}, createdAt: ")));
    EXPECT_TRUE(
        RecordingsTableCompanion {}.toString().startsWith(QStringLiteral("RecordingsTableCompanion(id: absent, ")));
}

TEST(AppDatabaseVersion, AFileOfAnotherVersionFailsToOpenAndEveryStatementSaysSo)
{
    QTemporaryDir documents;
    {
        // The inner block closes this connection before the database opens the file. Setting
        // user_version is enough to write a valid file that has a version but no tables.
        RawFile raw(documents.path() + QStringLiteral("/app_db_v1.sqlite"));
        raw.exec("PRAGMA user_version = 7;");
    }
    AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents.path()));
    QStringList errors;
    // Two attempts, because a failed open must not be mistaken for a working connection the second
    // time; both have to give the same message.
    for (int i = 0; i < 2; ++i) {
        try {
            runTask(database.recordingsDao().deleteAllRecordings());
        } catch (const DatabaseError& e) {
            errors << e.text();
        }
    }
    QString watchError;
    // A watcher has no task to throw from, so the failure to open reaches it through the second
    // callback, with the same text as the statements get.
    auto sub = database.recordingsDao().streamRecordings().listen(
        [](const std::vector<Recording>&) { FAIL() << "no rows from a file that did not open"; },
        [&](const QString& e) { watchError = e; });
    ASSERT_TRUE(waitUntil([&] { return !watchError.isEmpty(); }));

    // Stops here if an error is missing, since the lines below index into the list.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("schema version 7"))) << errors[0].toStdString();
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(watchError, errors[0]);
    RawFile raw(documents.path() + QStringLiteral("/app_db_v1.sqlite"));
    // The refused file must be left as it was: still version 7 and without any table.
    EXPECT_EQ(raw.column("PRAGMA user_version"), QStringList { QStringLiteral("7") });
    EXPECT_TRUE(raw.column("SELECT name FROM sqlite_master").isEmpty());
}

TEST(AppDatabaseOpening, CreatesAMissingDocumentsFolderAndReopensTheSameFile)
{
    QTemporaryDir home;
    const QString documents = home.path() + QStringLiteral("/Documents");
    {
        // The folder does not exist yet and is created when the first statement opens the
        // database. The block ends the first database before the second one opens the same file.
        AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents));
        runTask(database.appSessionsDao().insertAppSession());
    }
    AppDatabase again(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents));
    // Id 2 shows that the earlier session is still there; a new or replaced file would start at 1
    // again.
    EXPECT_EQ(runTask(again.appSessionsDao().insertAppSession()).id, AppSessionId { 2 });
    EXPECT_TRUE(QFileInfo(documents + QStringLiteral("/app_db_v1.sqlite")).isFile());
}

TEST(AppDatabaseOpening, AWriteWaitsForAnotherConnectionsLockInsteadOfFailing)
{
    QTemporaryDir home;
    // A non-ASCII folder, as user folders often are: the file name reaches SQLite as UTF-8.
    const QString documents = home.path() + QStringLiteral("/Dokumente Jörg Ångström");
    AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents));
    // Creates the folder, file and schema before the lock is taken, so the later insert competes
    // for the lock as a plain write and not as part of opening.
    runTask(database.appSessionsDao().insertAppSession());
    ASSERT_TRUE(QFileInfo(documents + QStringLiteral("/app_db_v1.sqlite")).isFile());

    // Another connection (a second process, a tool) holds the write lock for a moment.
    RawFile other(documents + QStringLiteral("/app_db_v1.sqlite"));
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first
    // statement.
    other.exec("BEGIN IMMEDIATE;");
    // The commit fires from this thread's event loop, so it can run only because waiting for the
    // insert keeps that loop going while the write waits elsewhere. The insert finishes after the
    // commit, so the captured connection is still alive when the timer runs.
    QTimer::singleShot(300, [&] { other.exec("COMMIT;"); });
    EXPECT_EQ(runTask(database.appSessionsDao().insertAppSession()).id, AppSessionId { 2 })
        << "the write failed at once instead of waiting for the lock";
}

TEST(AppDatabaseOpening, AnUnknownDocumentsFolderIsAClearErrorNotAFileInTheRoot)
{
    AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), QString()));
    // Creating the database object does not fail; the error appears with the first statement. The
    // base exception type is caught because the check is about the message, not the class.
    try {
        runTask(database.appSessionsDao().insertAppSession());
        FAIL() << "opened a database without a documents folder";
    } catch (const std::exception& e) {
        EXPECT_TRUE(talvo::errorText(e).contains(QStringLiteral("documents folder")))
            << talvo::errorText(e).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/app_db_v1.sqlite")));
}

TEST(AppDatabaseUpgrade, AFileOfTheFirstVersionGainsTheFailureColumnAndKeepsItsRows)
{
    QTemporaryDir documents;
    const QString path = documents.path() + QStringLiteral("/app_db_v1.sqlite");
    {
        // The schema as the first release wrote it, with one dictation.
        RawFile raw(path);
        // Written out in full and not taken from the current schema code, so later schema changes
        // cannot alter what an old file looks like. The row insert names no columns, so its 11
        // values must follow the order of the table, and the version is set last.
        raw.exec("CREATE TABLE app_sessions (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                 "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                 "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)));"
                 "CREATE TABLE recordings (id TEXT NOT NULL, cloud_recording_id TEXT NOT NULL, "
                 "session_id INTEGER NOT NULL REFERENCES app_sessions (id), model TEXT NOT NULL, "
                 "generated_text TEXT NOT NULL, edited_text TEXT NULL, status TEXT NOT NULL, "
                 "file_type TEXT NOT NULL, duration INTEGER NOT NULL, "
                 "created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                 "updated_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
                 "PRIMARY KEY (id));"
                 "CREATE INDEX recordings_idx ON recordings (id);"
                 "CREATE INDEX app_sessions_idx ON app_sessions (id);"
                 "INSERT INTO app_sessions DEFAULT VALUES;"
                 "INSERT INTO recordings VALUES ('r1', 'r1', 1, 'm', 'kept text', 'edited', 'submitted', 'flac', 1200, "
                 "100, 200);"
                 "PRAGMA user_version = 1;");
    }
    AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents.path()));
    // This first statement opens the file and upgrades it before the row is read.
    const auto old = runTask(database.recordingsDao().getRecording(RecordingId { QStringLiteral("r1") }));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->generatedText, QStringLiteral("kept text"));
    EXPECT_EQ(old->editedText, QStringLiteral("edited"));
    EXPECT_EQ(old->status, RecordingStatus::submitted);
    // The old row has no value in the new column, and that has to read as a finished
    // transcription, not as a failure.
    EXPECT_TRUE(old->isTranscribed());

    // The upgraded file stores failed dictations and clears the mark once transcribed.
    RecordingsTableCompanion failed;
    failed.id = RecordingId { QStringLiteral("r2") };
    failed.cloudRecordingId = CloudRecordingId { QStringLiteral("r2") };
    failed.sessionId = AppSessionId { 1 };
    // Present but without text: leaving the model or the generated text absent would make the
    // insert fail for missing required columns.
    failed.model = QString();
    failed.generatedText = QString();
    failed.status = RecordingStatus::waiting;
    failed.fileType = RecordingFileType::flac;
    failed.duration = std::chrono::milliseconds(900);
    failed.transcriptionFailure = std::optional(TranscriptionFailure::noConnection);
    EXPECT_EQ(runTask(database.recordingsDao().insertRecording(failed)).transcriptionFailure,
        TranscriptionFailure::noConnection);
    RecordingsTableCompanion transcribed;
    transcribed.id = failed.id;
    transcribed.generatedText = QStringLiteral("now transcribed");
    // A present outer optional with an empty inner one writes NULL and so clears the mark. Leaving
    // the field absent would keep noConnection, and the recording would still count as failed.
    transcribed.transcriptionFailure = std::optional<TranscriptionFailure>();
    EXPECT_EQ(runTask(database.recordingsDao().updateRecording(transcribed)), 1);
    EXPECT_TRUE(runTask(database.recordingsDao().getRecording(*failed.id))->isTranscribed());

    RawFile raw(path);
    // Read through a separate connection: the upgraded file must carry the same version number as
    // a fresh one, so that it is not upgraded again at the next start.
    EXPECT_EQ(raw.column("PRAGMA user_version"), QStringList { QString::number(DatabaseConnection::kSchemaVersion) });
    EXPECT_EQ(raw.column("SELECT name FROM pragma_table_info('recordings') WHERE name = 'transcription_failure'"),
        QStringList { QStringLiteral("transcription_failure") });
}

TEST(AppDatabaseUpgrade, AnUnknownFailureNameIsAnErrorOfTheQuery)
{
    QTemporaryDir documents;
    AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents.path()));
    // Creates the tables and the session with id 1 that the raw row refers to.
    runTask(database.appSessionsDao().insertAppSession());
    {
        RawFile raw(documents.path() + QStringLiteral("/app_db_v1.sqlite"));
        // Goes around the DAO, which takes an enum and could not write such a name. The 12th value
        // lands in the failure column, so this also relies on that column being the last one.
        raw.exec(
            "INSERT INTO recordings VALUES ('r1', 'r1', 1, '', '', NULL, 'waiting', 'flac', 1, 1, 1, 'gremlins');");
    }
    // An unknown name must surface as an error of the query and not be turned into some default or
    // an absent failure.
    EXPECT_THROW(runTask(database.recordingsDao().getRecording(RecordingId { QStringLiteral("r1") })), DatabaseError);
}
