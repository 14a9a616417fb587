// History and settings costs: insert → re-delivered watched list on the UI thread with 1,000 rows
// (budget 20 ms), and one settings update written through to the settings file.
#include "talvo_db/app_database.h"
#include "talvo_db/app_settings_bloc.h"
#include "testing/benchmark_support.h"
#include "pemra_utils/shared_preferences_key_value_store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <exception>

using namespace talvo;
using talvo::testing::await;
using talvo::testing::spinUntil;

namespace {
// Where the files go: TALVO_BENCH_DIR if set (to compare disks), else the system's temporary folder.
QString benchFolder()
{
    // A variable set to empty text counts as unset.
    const QByteArray dir = qgetenv("TALVO_BENCH_DIR");
    return dir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(dir);
}

// Builds one unsaved row with a fresh id, so repeated inserts never clash on the primary key. The
// number n varies the text and the length: n = 5 gives 3005 ms.
RecordingsTableCompanion dictation(AppSessionId session, int n)
{
    const RecordingId id = RecordingId::generate();
    RecordingsTableCompanion row;
    row.id = id;
    row.cloudRecordingId = CloudRecordingId { id.id };
    row.sessionId = session;
    row.model = QStringLiteral("pocketsphinx-en-us");
    row.generatedText = QStringLiteral("Dictation number %1 with a sentence of ordinary length in it.").arg(n);
    row.status = RecordingStatus::waiting;
    row.fileType = RecordingFileType::flac;
    row.duration = std::chrono::milliseconds(3000 + n);
    return row;
}

// Fills the table through a separate SQLite connection, so the database under test is not told of
// these rows and no watched query re-runs. The tables and the session row must already exist, and
// a listener has to subscribe afterwards to see the rows.
void seed(const QString& file, std::int64_t session, int rows)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    // One transaction around the loop means a single commit instead of one for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO recordings (id, cloud_recording_id, session_id, model, generated_text, status, file_type, "
        "duration) "
        "VALUES (?, ?, ?, 'pocketsphinx-en-us', ?, 'waiting', 'flac', 3000)",
        -1, &s, nullptr);
    for (int i = 0; i < rows; ++i) {
        const QByteArray id = RecordingId::generate().id.toUtf8();
        const QByteArray text
            = QStringLiteral("Seeded dictation %1 with a sentence of ordinary length in it.").arg(i).toUtf8();
        // SQLite copies the bytes here, because bindings outlive sqlite3_reset while id and text
        // end with this pass.
        sqlite3_bind_text(s, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, session);
        sqlite3_bind_text(s, 4, text.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(s);
        // A stepped statement has to be reset before it accepts the next row's bindings.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
} // namespace

// Times the span from issuing an insert to the listener receiving the longer list. Each pass
// removes its row again with the clock stopped, so the table size stays constant: with 1000 rows,
// every timed insert goes from 1000 to 1001.
static void BM_InsertToRedeliveredHistory(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    QTemporaryDir documents(benchFolder() + QStringLiteral("/talvo-bench-XXXXXX"));
    AppDatabase database(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), documents.path()));
    // The file is opened lazily, so this first statement also creates the tables that seed()
    // writes to. Its id satisfies the foreign key of the seeded rows.
    const AppSession session = await(database.appSessionsDao().insertAppSession());
    seed(documents.path() + QStringLiteral("/app_db_v1.sqlite"), session.id.id, rows);

    std::size_t delivered = 0;
    int deliveries = 0;
    auto subscription = database.recordingsDao()
                            .streamRecordings(session.id)
                            .listen(
                                [&](const std::vector<Recording>& list) {
                                    delivered = list.size();
                                    ++deliveries;
                                },
                                [](const QString& error) { qFatal("History query failed: %s", qPrintable(error)); });
    // The first full delivery is awaited here, which keeps opening and the initial query out of
    // the timings.
    spinUntil([&] { return delivered == static_cast<std::size_t>(rows); });

    int n = 0;
    for (auto _ : state) {
        const int before = deliveries;
        auto insert = database.recordingsDao().insertRecording(dictation(session.id, n++));
        // Needs a delivery newer than this insert as well as the right length, so an older list
        // cannot end the wait.
        spinUntil([&] { return deliveries > before && delivered == static_cast<std::size_t>(rows) + 1; });

        state.PauseTiming();
        // The task is collected outside the timed span; its result supplies the id to delete.
        const Recording stored = await(std::move(insert));
        RecordingsTableCompanion remove;
        remove.id = stored.id;
        const int beforeDelete = deliveries;
        await(database.recordingsDao().deleteRecording(remove));
        // Waiting for the shortened list keeps the delete's own delivery from landing in the next
        // timed pass.
        spinUntil([&] { return deliveries > beforeDelete && delivered == static_cast<std::size_t>(rows); });
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
// Wall-clock time is used because the queries run on the database's worker thread, which the main
// thread's CPU time would not include.
BENCHMARK(BM_InsertToRedeliveredHistory)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_SettingsUpdate(benchmark::State& state)
{
    QTemporaryDir home(benchFolder() + QStringLiteral("/talvo-bench-XXXXXX"));
    auto store = std::make_shared<SharedPreferencesKeyValueStore>(
        QStringLiteral("talvo_app_settings_v1"), home.path() + QStringLiteral("/Talvo.ini"));
    AppSettingsBloc bloc(store);
    // Loading must be over first, or its read would overlap the first timed update.
    spinUntil([&] { return bloc.loadFinished(); });
    bool floating = false;
    for (auto _ : state) {
        // Flipping the flag makes successive records differ: true, false, true and so on.
        floating = !floating;
        bool done = false;
        // The coroutine uses the closure's captured references after suspending, so the closure is
        // a named variable and the pass does not end until done is set.
        auto waiter = [&]() -> QCoro::Task<void> {
            std::function<AppSettings(const AppSettings&)> change
                = [floating](const AppSettings& s) { return s.copyWith({ .floating = floating }); };
            co_await bloc.updateAppSettingsBuilder(std::move(change));
            done = true;
        };
        auto running = waiter();
        spinUntil([&] { return done; });
    }
}
BENCHMARK(BM_SettingsUpdate)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Database results and settings loading are delivered through this object's event loop, so it
    // has to exist before any benchmark runs.
    QCoreApplication app(argc, argv);
    // Prints the text of an exception that escapes a benchmark before aborting.
    std::set_terminate([] {
        std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(errorText(std::current_exception())));
        std::abort();
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
