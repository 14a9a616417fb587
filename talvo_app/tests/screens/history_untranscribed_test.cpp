// Dictations the service did not transcribe, as the history lists them: the failure in the interface
// language, the retry on the tile and by keyboard, and the runs a kept history spans.
#include "talvo_app/tests/support/screen_window.h"
#include "talvo_db/app_database.h"
#include "talvo_app/screens/history/history_list.h"
#include "pemra_utils/io_file_store.h"
#include "talvo_app/screens/history/recording_actions.h"
#include "testing/test_support.h"
#include "pemra_components/toast.h"
#include "talvo_app/screens/history/untranscribed_recording.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QVBoxLayout>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// All recordings lie on one fixed day. The time is given in the system's own zone, so labels such
// as "05.03.2025 11:30" come out the same wherever the test runs.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2025, 3, 5), QTime(hour, minute), QTimeZone::systemTimeZone());
}

// A database and a file store in a temporary directory, with the hooks a history list needs. The
// directory is declared first because both stores take their path from it, and it is removed last.
// Lists made with deps() point back into this object, so it has to outlive them.
struct Storage {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database
        = std::make_shared<AppDatabase>(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), dir.path()));
    std::shared_ptr<RecordingFileStore> files
        = std::make_shared<RecordingFileStore>(std::make_shared<IOFileStore>(dir.filePath(QStringLiteral("store"))));
    // The ids of the recordings being sent again, as strings. A test adds a set here to play the
    // part of a running retry.
    DataSubject<QSet<QString>> retrying { {} };
    // Logs each retry a list asks for, in order; nothing is sent.
    QList<RecordingId> retried;

    // Inserts a run and blocks until the database has given it an id.
    AppSessionId newRun() { return runTask(database->appSessionsDao().insertAppSession()).id; }

    // Inserts one recording and returns the stored row. With a failure the model stays empty,
    // without one it is "fixed". The text is empty unless given, which suits a dictation that was
    // not transcribed.
    Recording add(AppSessionId run, QDateTime created, std::optional<TranscriptionFailure> failure,
        const QString& text = QString())
    {
        RecordingsTableCompanion row;
        row.id = RecordingId::generate();
        // Reuses the string of the id generated in the line above, so the id has to be set first.
        row.cloudRecordingId = CloudRecordingId { row.id->id };
        row.sessionId = run;
        row.model = failure ? QString() : QStringLiteral("fixed");
        row.generatedText = text;
        // The status is the same for transcribed and failed rows; what sets them apart here is
        // transcriptionFailure, the model and the text.
        row.status = RecordingStatus::waiting;
        row.fileType = RecordingFileType::flac;
        row.duration = std::chrono::milliseconds(2100);
        row.createdAt = created;
        row.transcriptionFailure = failure;
        return runTask(database->recordingsDao().insertRecording(row));
    }

    HistoryListDependencies deps()
    {
        HistoryListDependencies d { database, files, {} };
        // The callback captures this and the next line hands out an address, so both are valid as
        // long as this Storage is.
        d.retryTranscription = [this](const RecordingId& id) { retried << id; };
        d.retrying = &retrying;
        return d;
    }
};

// Finds the tile by recording id among those visible at the moment, or gives null while the list
// has not shown it yet. Tests call it again after a change instead of trusting an older pointer.
RecordingTile* tileOf(HistorySliverList* list, const Recording& r)
{
    for (auto* tile : list->visibleTiles())
        if (tile->recording().id == r.id)
            return tile;
    return nullptr;
}

} // namespace

TEST(UntranscribedRecording, TheTileSaysWhyInTheInterfaceLanguage)
{
    const struct {
        const char* locale;
        TranscriptionFailure failure;
        const char* shown;
    } cases[] = {
        { "de", TranscriptionFailure::noConnection, "Nicht transkribiert: Der Dienst war nicht erreichbar." },
        { "de", TranscriptionFailure::timeout, "Nicht transkribiert: Der Dienst hat nicht rechtzeitig geantwortet." },
        { "de", TranscriptionFailure::serviceError, "Nicht transkribiert: Der Dienst hat einen Fehler gemeldet." },
        { "de", TranscriptionFailure::signedOut, "Nicht transkribiert: Die Anmeldung ist abgelaufen." },
        { "en", TranscriptionFailure::noConnection, "Not transcribed: the service could not be reached." },
        { "en", TranscriptionFailure::other, "Not transcribed: the transcription failed." },
    };
    // Each case gets its own storage and window, so the list holds a single recording and the
    // language of one case cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + valueName(c.failure).toStdString());
        Storage storage;
        const Recording failed = storage.add(storage.newRun(), at(10, 0), c.failure);
        auto* holder = new QWidget;
        auto* list = new HistorySliverList(storage.deps(), std::nullopt, 16, 16, holder);
        auto* layout = new QVBoxLayout(holder);
        layout->addWidget(list);
        // The interface language enters here, through the App around the list, and not through the
        // list's own arguments.
        auto* host = new ToastHost(new App(Brightness::light, QString(), QLocale(QString::fromLatin1(c.locale)), holder));
        host->resize(450, 600);
        talvo::testing::showActive(host);
        ASSERT_TRUE(waitUntil([&] { return tileOf(list, failed) != nullptr; }));
        EXPECT_EQ(tileOf(list, failed)->shownText(), QString::fromUtf8(c.shown));
        // The accessible name must match the visible text, so that a screen reader gives the
        // reason too.
        EXPECT_EQ(tileOf(list, failed)->pressable()->accessibleName(), QString::fromUtf8(c.shown));
        // Deleted by hand inside the loop body: the list holds a pointer into storage, which ends
        // with this round.
        delete host;
        talvo::testing::drainEvents();
    }
}

TEST(UntranscribedRecording, TheTileRetriesByPointerAndKeyboardAndShowsTheRetryUnderWay)
{
    Storage storage;
    const AppSessionId run = storage.newRun();
    const Recording failed = storage.add(run, at(10, 0), TranscriptionFailure::noConnection);
    // Limited to one run, unlike the list in the test above, which is given no run.
    auto* list = new HistorySliverList(storage.deps(), run, 16, 16);
    talvo::testing::ScreenWindow window(list);
    ASSERT_TRUE(waitUntil([&] { return tileOf(list, failed) != nullptr; }));
    RecordingTile* tile = tileOf(list, failed);

    // A click on the text sends it again: there is nothing to copy yet.
    QTest::mouseClick(tile->pressable(), Qt::LeftButton);
    EXPECT_EQ(storage.retried, QList<RecordingId> { failed.id });

    // By keyboard: the text, then "Erneut transkribieren" and "Löschen"; no training, no copy.
    tile->pressable()->setFocus(Qt::TabFocusReason);
    // Keyboard focus on the text is enough to bring up the actions; no pointer hovers over the
    // tile.
    ASSERT_TRUE(waitUntil([&] { return tile->popupsShown(); }));
    QStringList order;
    for (int i = 0; i < 2; ++i) {
        // Each Tab goes to whichever widget has the focus by then, so two rounds record the two
        // stops after the text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->accessibleName();
    }
    EXPECT_EQ(order, (QStringList { "Erneut transkribieren", "Löschen" }));
    // Null means the action is not offered at all, as opposed to being there but disabled.
    EXPECT_EQ(tile->popupAction(QStringLiteral("Training")), nullptr);
    EXPECT_EQ(tile->popupAction(QStringLiteral("Kopieren")), nullptr);
    tile->popupAction(UntranscribedRecording::kRetryLabel)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The click gave the first entry and Return on the retry action the second.
    EXPECT_EQ(storage.retried.size(), 2);

    // While it is sent again the tile says so and offers no second retry.
    storage.retrying.add({ failed.id.id });
    // The tile is looked up in every round, because the change may put another widget in its
    // place.
    ASSERT_TRUE(waitUntil([&] {
        return tileOf(list, failed) && tileOf(list, failed)->shownText() == QStringLiteral("Wird erneut transkribiert …");
    }));
    QTest::mouseClick(tileOf(list, failed)->pressable(), Qt::LeftButton);
    // Still the two entries from before: a click on the text retried at first, but does nothing
    // while the retry runs.
    EXPECT_EQ(storage.retried.size(), 2);

    // The question carries the date alone: the recording made at 10:00 on 5 March appears as
    // 05.03.2025.
    EXPECT_EQ(RecordingActions::deleteQuestion(failed),
        QStringLiteral("Bist du sicher, dass du diese nicht transkribierte Aufzeichnung vom 05.03.2025 löschen "
                       "möchtest? Ihr Audio geht dabei verloren."));
}

TEST(UntranscribedRecording, AHistoryOfSeveralRunsIsGroupedByRun)
{
    Storage storage;
    const AppSessionId first = storage.newRun();
    const AppSessionId second = storage.newRun();
    storage.add(first, at(9, 0), std::nullopt, QStringLiteral("erster Lauf"));
    storage.add(first, at(9, 5), TranscriptionFailure::timeout);
    storage.add(second, at(11, 30), std::nullopt, QStringLiteral("zweiter Lauf"));
    // No run given, so this list spans both runs; the second list below is limited to the later
    // one.
    auto* all = new HistorySliverList(storage.deps(), std::nullopt, 16, 16);
    // Parent for the second list, which stays outside the window under test.
    auto* holder = new QWidget;
    auto* runOnly = new HistorySliverList(storage.deps(), second, 16, 16, holder);
    talvo::testing::ScreenWindow window(all);
    runOnly->resize(450, 600);
    // The second list is never shown, so its loaded recordings are counted and not its visible
    // tiles.
    ASSERT_TRUE(waitUntil([&] { return all->visibleTiles().size() == 3 && runOnly->recordings().size() == 1; }));

    QStringList headers;
    for (auto* header : all->visibleSessionHeaders())
        headers << header->accessibleName();
    // The newer run comes first. The first run holds recordings from 09:00 and 09:05, and its
    // header carries the earlier time.
    EXPECT_EQ(headers, (QStringList { "Sitzung vom 05.03.2025 11:30", "Sitzung vom 05.03.2025 09:00" }));
    // each header sits above its run's oldest tile
    const auto tiles = all->visibleTiles();
    // Index 0 is the newest entry and lies lowest on the screen. From the top the order is header
    // 09:00, its tiles, header 11:30 and its tile.
    EXPECT_LE(all->visibleSessionHeaders()[0]->geometry().bottom(), tiles[0]->geometry().top());
    EXPECT_LE(all->visibleSessionHeaders()[1]->geometry().bottom(), tiles[2]->geometry().top());
    // The 11:30 header also lies below the 09:05 tile, so it separates the two runs.
    EXPECT_GE(all->visibleSessionHeaders()[0]->geometry().top(), tiles[1]->geometry().bottom());
    // one run alone needs no header
    EXPECT_TRUE(runOnly->visibleSessionHeaders().isEmpty());
    // The holder has no parent and was not handed to the window, so it is deleted here, together
    // with the list inside it and before storage ends.
    delete holder;
}
