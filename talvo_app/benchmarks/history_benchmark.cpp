// The history page with 10,000 stored recordings: navigation → first painted frame (budget 100 ms),
// memory the open page adds (budget 30 MB), and a new row shown while they are listed (budget 20 ms).
#include "pemra_components/app.h"
#include "talvo_db/app_database.h"
#include "testing/benchmark_support.h"
#include "talvo_app/screens/history/history_page.h"
#include "pemra_utils/io_file_store.h"
#include "pemra_components/toast.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <exception>

using namespace talvo;
using talvo::testing::await;
using talvo::testing::spinUntil;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kRows = 10'000;

// Takes the second field of statm, the resident pages, and counts 4096 bytes for each: 25600 pages
// give 100 MB. Gives 0 when the file cannot be opened or has too few fields.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// One database of 10,000 dictations of mixed length, shared by the benchmarks.
struct Fixture {
    // Declared first so that it is destroyed last: the database and the file store both work
    // inside this folder.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RecordingFileStore> files;
    AppSession session;

    Fixture()
    {
        database = std::make_shared<AppDatabase>(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), dir.path()));
        files = std::make_shared<RecordingFileStore>(
            std::make_shared<IOFileStore>(dir.filePath(QStringLiteral("store"))));
        // Awaited before the bulk insert, because each row is bound to this session's id.
        session = await(database->appSessionsDao().insertAppSession());
        // bulk rows through a second connection, in one transaction
        sqlite3* raw = nullptr;
        sqlite3_open(QFile::encodeName(dir.filePath(QStringLiteral("app_db_v1.sqlite"))).constData(), &raw);
        sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw,
            "INSERT INTO recordings (id, cloud_recording_id, session_id, model, generated_text, edited_text, status, "
            "file_type, duration, created_at, updated_at) VALUES (?, ?, ?, 'fixed', ?, NULL, 'waiting', 'flac', 5234, "
            "?, ?);",
            -1, &insert, nullptr);
        const QString sentence
            = QStringLiteral("Bitte schick mir bis Freitag die überarbeitete Fassung des Angebots. ");
        for (int i = 0; i < kRows; ++i) {
            const QByteArray id = RecordingId::generate().id.toUtf8();
            // Texts cycle through one, two, three and four sentences, so the list has to lay out
            // tiles of different heights.
            const QByteArray text = sentence.repeated(1 + i % 4).toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy; the byte arrays die at the end of
            // each pass while the bindings stay on the statement.
            sqlite3_bind_text(insert, 1, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, session.id.id);
            sqlite3_bind_text(insert, 4, text.constData(), -1, SQLITE_TRANSIENT);
            // Each row is 60 later than the one before: row 0 gets 1,700,000,000 and row 9,999
            // gets 1,700,599,940, so no two rows share a creation time.
            sqlite3_bind_int64(insert, 5, 1'700'000'000 + i * 60);
            sqlite3_bind_int64(insert, 6, 1'700'000'000 + i * 60);
            sqlite3_step(insert);
            // Makes the statement ready to run again; without it the next bind would be refused.
            sqlite3_reset(insert);
        }
        // Must come before sqlite3_close(), which refuses to close a connection that still has an
        // open statement.
        sqlite3_finalize(insert);
        sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }

    static Fixture& get()
    {
        // Filled on the first call and kept until the program ends, so rows added by one benchmark
        // are still there for the next.
        static Fixture fixture;
        return fixture;
    }
};

// The signed-in window around a page.
struct Window {
    QWidget* holder = new QWidget;
    ToastHost* host;
    Window()
    {
        auto* l = new QVBoxLayout(holder);
        l->setContentsMargins(0, 0, 0, 0);
        host = new ToastHost(new App(Brightness::light, QString(), QLocale(QStringLiteral("de")), holder));
        host->resize(450, 600);
        host->show();
        // Handles the events of showing the empty window now, so that they do not fall into the
        // measured time.
        QCoreApplication::processEvents();
    }
    ~Window()
    {
        delete host;
        // Carries out the deletions queued with deleteLater() at once, so that one iteration's
        // leftovers do not burden the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Builds the page on the shared fixture, puts it into the window and finds its list by type in
    // the widget tree. The list may still be empty on return; callers wait for hasReceivedList().
    HistorySliverList* open()
    {
        auto& f = Fixture::get();
        HistoryPageDependencies deps;
        deps.history = { f.database, f.files, {} };
        auto* content = buildHistoryPage(std::move(deps)).content;
        holder->layout()->addWidget(content);
        return content->findChild<HistorySliverList*>();
    }
};

void BM_HistoryOpenToFirstFrame(benchmark::State& state)
{
    // Fills the database before the loop, so that the first iteration does not pay for it.
    Fixture::get();
    double addedMb = 0;
    for (auto _ : state) {
        Window window;
        // Read after the window stands, so the difference covers the page alone.
        const double before = residentMegabytes();
        const auto start = Clock::now();
        auto* list = window.open();
        spinUntil([&] { return list->hasReceivedList(); });
        window.host->repaint(); // the first frame that shows the rows
        const auto end = Clock::now();
        // Manual time in seconds: building and destroying the window stay out of the result.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Keeps the largest growth, because later pages can reuse memory the process already holds
        // and then show little or none.
        addedMb = std::max(addedMb, residentMegabytes() - before);
        // Expects exactly kRows, so this benchmark has to run before BM_NewRowWhileListed, which
        // adds rows to the same database.
        if (list->recordings().size() != static_cast<std::size_t>(kRows) || list->visibleTiles().isEmpty())
            state.SkipWithError("the list did not show the stored rows");
    }
    state.counters["rows"] = kRows;
    state.counters["added_MB"] = addedMb;
}
BENCHMARK(BM_HistoryOpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_NewRowWhileListed(benchmark::State& state)
{
    auto& f = Fixture::get();
    Window window;
    auto* list = window.open();
    spinUntil([&] { return list->hasReceivedList(); });
    window.host->repaint();
    int n = 0;
    for (auto _ : state) {
        RecordingsTableCompanion row;
        row.id = RecordingId::generate();
        row.cloudRecordingId = CloudRecordingId { row.id->id };
        row.sessionId = f.session.id;
        row.model = QStringLiteral("fixed");
        row.generatedText = QStringLiteral("Neue Zeile %1").arg(++n);
        row.status = RecordingStatus::waiting;
        row.fileType = RecordingFileType::flac;
        row.duration = std::chrono::milliseconds(900);
        // Five years ahead plus n seconds makes each new row later than the stored ones and than
        // the row before it; the wait below looks for it in the first tile.
        row.createdAt = QDateTime::currentDateTime().addYears(5).addSecs(n);
        // Copied now because row is moved into the insert below.
        const QString id = row.id->id;
        const auto start = Clock::now();
        // Started but not awaited inside the measured span: the clock stops when the row is
        // painted, and the insert is collected afterwards.
        auto inserting = f.database->recordingsDao().insertRecording(std::move(row));
        spinUntil([&] {
            const auto tiles = list->visibleTiles();
            return !tiles.isEmpty() && tiles.first()->recording().id.id == id;
        });
        list->viewport()->repaint();
        const auto end = Clock::now();
        await(std::move(inserting));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_NewRowWhileListed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, which picks the platform plugin. A value
    // set from outside wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An exception that nobody catches ends here, so its text is printed before the abort.
    std::set_terminate([] {
        std::fprintf(stderr, "benchmark failed: %s\n", qPrintable(errorText(std::current_exception())));
        std::abort();
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
