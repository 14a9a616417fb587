// The signed-in screens offscreen: home in its layouts and statuses, the history list on a real SQLite
// file with its actions, and the recording details with correction, saving and submission rules.
#include "pemra_components/app.h"
#include "talvo_db/app_database.h"
#include "pemra_components/controls.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "pemra_utils/error.h"
#include "talvo_app/screens/history/history_page.h"
#include "talvo_app/screens/home/home_page.h"
#include "pemra_utils/io_file_store.h"
#include "pemra_components/modal.h"
#include "talvo_app/screens/history/recording_actions.h"
#include "talvo_app/screens/details/recording_details_page.h"
#include "talvo_app/tests/support/screen_window.h"
#include "pemra_components/styled_textfield.h"
#include "testing/test_support.h"
#include "testing/fakes/fake_dictation_ports.h"
#include "testing/fakes/fake_recorder.h"
#include "pemra_components/toast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sqlite3.h>

#include <iostream>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::testing::drainEvents;
using talvo::testing::FakeRecorder;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

// Drives the home, history and details widgets with key events, mouse events and direct calls,
// then reads the outcome from labels, focus, toasts, modals and the database. Dictation supplies a
// bloc on a fake recorder and a settable clock, Storage supplies rows and files in a temporary
// folder, and Details adds a fake submitter and file chooser. A row written through Storage
// reaches a list or page later, so tests wait for the widget instead of checking right after the
// write. The tested widget is handed to a Window, and what it refers to is declared earlier so
// that it outlives it.
struct Dictation {
    std::shared_ptr<talvo::testing::FakeDictationPorts> ports = std::make_shared<talvo::testing::FakeDictationPorts>();
    std::unique_ptr<DictationBloc> bloc;
    Dictation()
    {
        DictationBloc::Options options;
        options.recorder = std::make_shared<FakeRecorder>();
        // The same ports object stays reachable through the struct, so a test can move the clock
        // the bloc reads.
        options.ports = ports;
        bloc = std::make_unique<DictationBloc>(std::move(options));
    }
    DictationRecordingController& controller() { return bloc->controller(); }
};

// The window the screens live in: toasts, theme, modal host.
struct Window : talvo::testing::ScreenWindow {
    using ScreenWindow::ScreenWindow;
    // Every label text shown in the top modal.
    QStringList modalTexts() const
    {
        QStringList texts;
        // With no modal open the list stays empty, so a wait on contains() can poll before the
        // modal has appeared.
        if (auto* route = Modal::topRoute(holder))
            for (auto* label : route->findChildren<QLabel*>())
                texts << label->text();
        return texts;
    }
};

// The shown one: replaced parts linger hidden until they are deleted.
template <typename T = QWidget> T* shown(QWidget* root, const QString& name = {})
{
    // isVisible() is also false while a parent is hidden, so this finds something only once the
    // widget is in a shown window. Without a name, the type alone decides.
    for (auto* w : root->findChildren<T*>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QString labelText(QWidget* root, const char* name)
{
    auto* label = shown<QLabel>(root, QLatin1String(name));
    return label ? label->text() : QStringLiteral("<none>");
}

// A real database and recordings folder in a temporary directory.
struct Storage {
    // Must stay the first member: the database and the file store take their paths from it, and it
    // has to be removed after they are released.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database
        = std::make_shared<AppDatabase>(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), dir.path()));
    std::shared_ptr<RecordingFileStore> files
        = std::make_shared<RecordingFileStore>(std::make_shared<IOFileStore>(dir.filePath(QStringLiteral("store"))));
    AppSession session = runTask(database->appSessionsDao().insertAppSession());

    // Inserts a row with a creation time chosen by the caller, so the order in the list does not
    // depend on the order of insertion. With withFile set to false the row has no audio file
    // behind it.
    Recording add(const QString& text, QDateTime created, std::optional<QString> edited = std::nullopt,
        RecordingStatus status = RecordingStatus::waiting, std::optional<AppSessionId> sessionId = std::nullopt,
        bool withFile = true)
    {
        RecordingsTableCompanion row;
        row.id = RecordingId::generate();
        row.cloudRecordingId = CloudRecordingId { row.id->id };
        // Without a session of its own, the recording belongs to the one made together with this
        // storage.
        row.sessionId = sessionId ? *sessionId : session.id;
        row.model = QStringLiteral("fixed");
        row.generatedText = text;
        row.editedText = edited;
        row.status = status;
        row.fileType = RecordingFileType::flac;
        // This is 5234.6 ms on purpose: the info line is expected to show 5234, so a change from
        // cutting to rounding would show up as 5235.
        row.duration = 5234600us;
        row.createdAt = created;
        Recording stored = runTask(database->recordingsDao().insertRecording(row));
        if (withFile) {
            QDir().mkpath(dir.filePath(QStringLiteral("store/recordings")));
            QFile file(filePath(stored));
            file.open(QIODevice::WriteOnly);
            // Not playable audio, just the marker followed by the id. The id makes each file
            // different, so a copy can be matched to its recording.
            file.write("fLaC" + stored.id.id.toUtf8());
        }
        return stored;
    }
    // Builds the path by hand instead of asking the file store. It has to agree with the store's
    // own layout, because the save and delete tests write here and let the store read or remove
    // the file.
    QString filePath(const Recording& r) const
    {
        return dir.filePath(QStringLiteral("store/recordings/") + r.id.id + QStringLiteral(".flac"));
    }
    // Reads the database anew on each call and gives nullopt when the row is gone, so it can be
    // used to check a deletion.
    std::optional<Recording> get(const Recording& r) { return runTask(database->recordingsDao().getRecording(r.id)); }
    // The list gets the same database object that add() writes to, which is how rows added later
    // reach a list already on screen.
    HistoryListDependencies deps(std::function<void(const RecordingId&)> open = {})
    {
        return { database, files, std::move(open) };
    }
};

// The day is fixed and the time is in the system's zone, so expected texts such as 05.03.2025 hold
// wherever the tests run.
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2025, 3, 5), QTime(hour, minute), QTimeZone::systemTimeZone());
}

} // namespace

// --- home ---------------------------------------------------------------------------------------

TEST(HomeScreen, TimerTextAndBarsFollowTheirRules)
{
    // 125 * 60 + 7 is 7507 seconds. Minutes run on past 59 instead of turning into hours, and the
    // extra 999 ms are cut, not rounded up to 125:08.
    EXPECT_EQ(formatElapsed((125 * 60 + 7) * 1000 + 999), QStringLiteral("125:07"));
    EXPECT_EQ(formatElapsed(59 * 1000), QStringLiteral("00:59"));
    EXPECT_EQ(formatElapsed(0), QStringLiteral("00:00"));

    using L = AmplitudeHistory::Levels;
    const auto none = AmplitudeHistory::generateAmplitudeList(std::nullopt);
    const auto empty = AmplitudeHistory::generateAmplitudeList(L(std::vector<double> {}));
    // The result has 100 entries even without input, so missing levels and an empty list of levels
    // both give a full row of empty bars.
    ASSERT_EQ(none.size(), 100u);
    EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](auto v) { return v.has_value(); }));
    EXPECT_TRUE(std::none_of(empty.begin(), empty.end(), [](auto v) { return v.has_value(); }));

    // short: padded at the start, newest last
    const auto shortList = AmplitudeHistory::generateAmplitudeList(L(std::vector<double> { 0.1, 0.5 }));
    ASSERT_EQ(shortList.size(), 100u);
    // Two values fill the last two of the 100 places, 98 and 99, so place 97 is the last one still
    // empty.
    EXPECT_FALSE(shortList[97].has_value());
    EXPECT_EQ(shortList[98], 0.1);
    EXPECT_EQ(shortList[99], 0.5);

    // long: only the newest hundred
    std::vector<double> many;
    for (int i = 0; i < 150; ++i)
        many.push_back(i / 1000.0);
    const auto longList = AmplitudeHistory::generateAmplitudeList(many);
    // The input runs from 0.000 to 0.149. Dropping the oldest 50 leaves index 50 in front, which
    // is 0.050.
    EXPECT_EQ(longList.front(), 0.050);
    EXPECT_EQ(longList.back(), 0.149);

    // The height is 20 times the value, held between 2 and 24: 0.05 would give 1 and becomes 2,
    // 0.5 gives 10, and 3.0 would give 60 and becomes 24. A missing value is drawn at the minimum.
    const std::pair<std::optional<double>, double> heights[] = {
        { std::nullopt, 2 },
        { 0.0, 2 },
        { 0.05, 2 },
        { 0.5, 10 },
        { 1.0, 20 },
        { 1.2, 24 },
        { 3.0, 24 },
    };
    for (const auto& [value, height] : heights)
        EXPECT_DOUBLE_EQ(AmplitudeHistory::barHeight(value), height) << (value ? *value : -1);
}

// One container is taken through the states in sequence, and later checks build on earlier ones:
// the time 125:07 reached while recording must still stand after the stop.
TEST(HomeScreen, StatusLineByStatusAndRecorderState)
{
    Dictation dictation;
    auto* container
        = buildRecordingContainer(*dictation.bloc, false, {}, [] { return QStringLiteral("Win (Rechts)"); });
    Window window(container, QSize(450, 120));
    auto& controller = dictation.controller();

    // nothing recorded yet: the instruction with the hotkey
    EXPECT_EQ(labelText(container, "RecordingInstruction"),
        QStringLiteral("Klicke den Aufnahme-Button oder halte Win (Rechts) gedrückt, um die Transkription starten"));
    auto* record = container->findChild<QWidget*>(QStringLiteral("recordButton"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->accessibleName(), QStringLiteral("Aufnahme starten"));

    // initial, but the recorder already runs: empty status, bars and a running timer
    runTask(controller.dictationController().startRecording(QStringLiteral("x.flac"), std::nullopt));
    // Moves the fake clock to 7507 seconds, so the timer can be checked at 125:07 without waiting
    // for real time to pass.
    dictation.ports->nowMicros = (125LL * 60 + 7) * 1'000'000;
    ASSERT_TRUE(waitUntil([&] { return labelText(container, "timeText") == QStringLiteral("125:07"); }));
    EXPECT_EQ(labelText(container, "statusText"), QString());
    EXPECT_TRUE(shown<AmplitudeHistory>(container));
    EXPECT_TRUE(shown<RecordingTime>(container)->isTicking());
    EXPECT_EQ(shown(container, QStringLiteral("recordButton"))->accessibleName(), QStringLiteral("Aufnahme stoppen"));

    // Used in two rounds. While the recorder runs, the texts only label a failure; once it has
    // stopped, they are the expected status texts.
    const std::pair<DictationRecordingStatus, QString> statuses[] = {
        { DictationRecordingStatus::recording, QStringLiteral("Aufnahme läuft...") },
        { DictationRecordingStatus::loadingData, QStringLiteral("loadingData") },
        { DictationRecordingStatus::converting, QStringLiteral("Konvertieren...") },
        { DictationRecordingStatus::finished, QStringLiteral("Aufnahme beendet") },
        { DictationRecordingStatus::error, QStringLiteral("Fehler bei der Aufnahme") },
    };
    // while the recorder runs, a previous recording's status (its text still coming in) gives way to it
    for (const auto& [status, text] : statuses) {
        controller.recordingStatus().add(status);
        EXPECT_TRUE(waitUntil([&] {
            return labelText(container, "statusText") == QStringLiteral("Aufnahme läuft...");
        })) << text.toStdString();
    }

    // stopped: the timer stands still (no wake-ups) and keeps the last time, also once the recorder forgets it
    runTask(controller.dictationController().stopRecording());
    drainEvents();
    EXPECT_FALSE(shown<RecordingTime>(container)->isTicking());
    EXPECT_EQ(labelText(container, "timeText"), QStringLiteral("125:07"));
    for (const auto& [status, text] : statuses) {
        controller.recordingStatus().add(status);
        EXPECT_TRUE(waitUntil([&] { return labelText(container, "statusText") == text; })) << text.toStdString();
    }
    controller.dictationController().clear();
    // The loop above ended on the error status, so going back to finished gives a change that can
    // be seen before the time is checked again.
    controller.recordingStatus().add(DictationRecordingStatus::finished);
    EXPECT_TRUE(waitUntil([&] { return labelText(container, "statusText") == QStringLiteral("Aufnahme beendet"); }));
    EXPECT_EQ(labelText(container, "timeText"), QStringLiteral("125:07"));
    controller.recordingStatus().add(DictationRecordingStatus::error);
    ASSERT_TRUE(waitUntil([&] { return shown<Tappable>(container, QStringLiteral("statusError")) != nullptr; }));

    // the error explains itself by the error held at the moment of the click
    auto* error = shown<Tappable>(container, QStringLiteral("statusError"));
    ASSERT_TRUE(error);
    // No error has been handed to the controller yet, so the dialog has to fall back to the text
    // for an unknown error.
    error->activateByKeyboard();
    ASSERT_TRUE(waitUntil([&] { return window.modalTexts().contains(QStringLiteral("Fehler bei der Aufnahme")); }));
    EXPECT_TRUE(window.modalTexts().contains(
        QStringLiteral("Ein unbekannter Fehler ist aufgetreten. Bitte versuche es erneut.")));
    Modal::topRoute(window.holder)->closePage();
    drainEvents();
    // Only the error changes here, the status does not. The control found earlier is used again,
    // so the new text can only come from a lookup at the click.
    controller.transcribeError().add(std::make_shared<RecordingTooShortTranscribeError>());
    error->tap();
    ASSERT_TRUE(waitUntil([&] {
        return window.modalTexts().contains(
            QStringLiteral("Die Aufnahme war zu kurz. Bitte versuche es erneut und sprich etwas länger."));
    }));
}

// Runs a table of language, error and full expected text. Three rules show in it: a missing
// failure kind speaks of the recording itself, an empty cause leaves out the details line, and the
// flag set in the first case adds the sentence that the recording stays in the history.
TEST(HomeScreen, AFailedDictationsDetailsSayWhatHappenedAndWhyInTheInterfaceLanguage)
{
    using Failed = DictationFailedTranscribeError;
    // The cause is passed through as it is, so this English text appears unchanged in the German
    // message too.
    const QString cause = QStringLiteral("Connection refused");
    const struct {
        const char* locale;
        std::shared_ptr<const TranscribeError> error;
        const char* text;
    } cases[] = {
        { "de", std::make_shared<Failed>(TranscriptionFailure::noConnection, cause, true),
            "Der Talvo-Dienst ist nicht erreichbar. Prüfe deine Netzwerkverbindung und versuche es gleich noch "
            "einmal. Die Aufnahme bleibt im Verlauf; von dort kannst du sie erneut transkribieren.\n"
            "Details: Connection refused" },
        { "de", std::make_shared<Failed>(TranscriptionFailure::timeout, QStringLiteral("Zeitüberschreitung")),
            "Der Talvo-Dienst hat nicht rechtzeitig geantwortet. Versuche es gleich noch einmal.\n"
            "Details: Zeitüberschreitung" },
        { "de", std::make_shared<Failed>(TranscriptionFailure::serviceError, QStringLiteral("500: disk full")),
            "Der Talvo-Dienst hat einen Fehler gemeldet. Versuche es noch einmal; passiert es wieder, sag Bescheid, "
            "wer den Dienst betreibt.\nDetails: 500: disk full" },
        { "de", std::make_shared<Failed>(TranscriptionFailure::signedOut, QString()),
            "Deine Sitzung ist abgelaufen. Bitte melde dich erneut an." },
        { "de", std::make_shared<Failed>(std::nullopt, QStringLiteral("no such device")),
            "Die Aufnahme ist fehlgeschlagen. Prüfe dein Mikrofon und versuche es erneut.\nDetails: no such device" },
        { "en", std::make_shared<Failed>(TranscriptionFailure::noConnection, cause),
            "The Talvo service cannot be reached. Check your network connection and try again in a moment.\n"
            "Details: Connection refused" },
        { "en", std::make_shared<Failed>(TranscriptionFailure::other, QStringLiteral("disk I/O error")),
            "The recording could not be processed. Please try again.\nDetails: disk I/O error" },
        { "en", std::make_shared<RecordingTooShortTranscribeError>(),
            "The recording was too short. Please try again and speak a little longer." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto* status = buildRecordingStatus(DictationRecordingStatus::error, [&] { return c.error; });
        // The language comes with the window, so each case gets its own window and its own status
        // widget.
        Window window(status, QSize(450, 300), QLocale(QString::fromLatin1(c.locale)));
        auto* error = shown<Tappable>(status, QStringLiteral("statusError"));
        ASSERT_TRUE(error);
        error->activateByKeyboard();
        // contains() on a string list compares whole entries, so the label must match to the last
        // character, including the line break before the details.
        EXPECT_TRUE(waitUntil([&] { return window.modalTexts().contains(QString::fromUtf8(c.text)); }))
            << window.modalTexts().join('|').toStdString();
    }
}

TEST(HomeScreen, SmallShowsNoListAndLeadsToHistoryExpandedHasNoHistoryButton)
{
    Dictation dictation;
    // The subject starts empty and gets the small layout before the page is built, so the page's
    // first layout is already the small one.
    DataSubject<std::optional<AppSettings>> settings { std::nullopt };
    AppSettings small;
    small.homePageType = HomePageType::small;
    settings.add(small);
    int historyOpened = 0;
    int drags = 0;
    HomePageDependencies deps;
    // Only pointers go into the page. The dictation and the settings are therefore declared before
    // the window, which is destroyed first.
    deps.dictation = dictation.bloc.get();
    deps.settings = &settings;
    deps.openHistory = [&] { ++historyOpened; };
    deps.enableWindowDrag = [&] { ++drags; };
    auto* page = new HomePage(deps);
    Window window(page, QSize(320, 120));

    EXPECT_EQ(page->shownType(), HomePageType::small);
    EXPECT_EQ(page->findChild<HistorySliverList*>(), nullptr);
    auto* history = page->findChild<Tappable*>(QStringLiteral("historyButton"));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->accessibleName(), QStringLiteral("Historie"));
    history->setFocus(Qt::TabFocusReason);
    // The key is sent to the focused button, so this also checks that it works without a mouse.
    QTest::keyClick(history, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return historyOpened == 1; }));

    // a drag on the page where no control takes it moves the window
    QTest::mousePress(page, Qt::LeftButton, {}, QPoint(160, 4));
    // Built by hand so that it reports the left button as held during the move. The pointer goes
    // 40 pixels right and 16 down from the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 20), page->mapToGlobal(QPointF(200, 20)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &move);
    QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(200, 20));
    // The whole drag must ask for the window move exactly once.
    EXPECT_EQ(drags, 1);

    // Left at its defaults, which stand for the expanded layout.
    AppSettings expanded;
    settings.add(expanded);
    ASSERT_TRUE(waitUntil([&] { return page->shownType() == HomePageType::expanded; }));
    // findChild also returns hidden widgets, so the parts of the small layout have to be deleted
    // before the history button can be reported as gone.
    drainEvents();
    EXPECT_TRUE(page->findChild<HistorySliverList*>());
    EXPECT_EQ(page->findChild<Tappable*>(QStringLiteral("historyButton")), nullptr);
}

// --- history list -------------------------------------------------------------------------------

TEST(HistoryList, EmptyTextOrderAndSessionFilter)
{
    Storage storage;
    // Two lists on one database: without a session id the first shows recordings from any session,
    // while the second shows only those of the storage's own session.
    auto* list = new HistorySliverList(storage.deps(), std::nullopt, 16, 16);
    auto* homeList = new HistorySliverList(storage.deps(), storage.session.id, 16, 16);
    auto* both = new QWidget;
    auto* l = new QHBoxLayout(both);
    l->addWidget(list);
    l->addWidget(homeList);
    Window window(both, QSize(900, 600));
    // A list that has not heard from the database yet is empty as well, so the empty text is
    // checked only after an answer has come.
    ASSERT_TRUE(waitUntil([&] { return list->hasReceivedList() && homeList->hasReceivedList(); }));
    EXPECT_TRUE(list->findChild<QLabel*>(QStringLiteral("emptyText"))->isVisible());
    EXPECT_EQ(labelText(list, "emptyText"), QStringLiteral("Keine Aufnahmen gefunden."));

    // Inserted as 10:00, 10:10, 10:05, so an order by insertion would differ from the expected
    // order by creation time.
    storage.add(QStringLiteral("zehn null null"), at(10, 0));
    storage.add(QStringLiteral("zehn zehn"), at(10, 10));
    storage.add(QStringLiteral("zehn null fünf"), at(10, 5));
    const AppSession earlier = runTask(storage.database->appSessionsDao().insertAppSession());
    storage.add(QStringLiteral("anderer Lauf"), at(9, 0), std::nullopt, RecordingStatus::waiting, earlier.id);

    // Four recordings are stored, and one belongs to the other session, so the filtered list must
    // stop at three.
    ASSERT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 4 && homeList->visibleTiles().size() == 3; }));
    EXPECT_FALSE(list->findChild<QLabel*>(QStringLiteral("emptyText"))->isVisible());
    QStringList bottomToTop;
    // visibleTiles() starts with the newest tile, which is the one at the bottom of the view.
    for (auto* tile : homeList->visibleTiles())
        bottomToTop << tile->recording().createdAt.toString(QStringLiteral("HH:mm"));
    EXPECT_EQ(bottomToTop, (QStringList { "10:10", "10:05", "10:00" }));
    EXPECT_EQ(list->visibleTiles().last()->recording().generatedText, QStringLiteral("anderer Lauf"));
    // the newest sits at the bottom of the view, the list anchored there
    auto* newest = homeList->visibleTiles().first();
    // The 40 pixels leave room for spacing below the newest tile, while a list anchored at the top
    // would fail with only three tiles.
    EXPECT_GT(newest->geometry().bottom(), homeList->viewport()->height() - 40);
}

// The generated and the edited text differ only in punctuation, so an exact comparison tells which
// of them the tile, the clipboard and the delete question use.
TEST(HistoryList, EditedTextIsShownCopiedAndQuoted)
{
    Storage storage;
    const Recording r = storage.add(QStringLiteral("Hallo Welt"), at(10, 0), QStringLiteral("Hallo, Welt!"));
    auto* list = new HistorySliverList(storage.deps(), std::nullopt, 16, 16);
    Window window(list);
    ASSERT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 1; }));
    auto* tile = list->visibleTiles().first();
    EXPECT_EQ(tile->findChild<TileText*>()->accessibleName(), QStringLiteral("Hallo, Welt!"));

    // the text area copies on click and confirms
    QTest::mouseClick(tile->pressable(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("Hallo, Welt!"); }));
    EXPECT_TRUE(window.toastTitles().contains(RecordingActions::kCopiedToast));

    EXPECT_EQ(RecordingActions::deleteQuestion(r),
        QStringLiteral("Bist du sicher, dass du diese Aufzeichnung mit dem Transkript: \"Hallo, Welt!\" vom 05.03.2025 "
                       "löschen möchtest?"));
}

TEST(HistoryList, TileActionsAreReachableByKeyboard)
{
    Storage storage;
    storage.add(QStringLiteral("Tastatur"), at(10, 0));
    std::optional<RecordingId> opened;
    auto* list = new HistorySliverList(storage.deps([&](const RecordingId& id) { opened = id; }), std::nullopt, 16, 16);
    Window window(list);
    ASSERT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 1; }));
    auto* tile = list->visibleTiles().first();
    // The reason is Tab so that the focus counts as coming from the keyboard; the tile then shows
    // its pop-ups without a mouse over it.
    tile->pressable()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return tile->popupsShown(); }));
    // Tab walks from the text into the actions: Training, Kopieren, Löschen
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        // The key goes to whatever holds the focus at that moment, because each press moves it on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->accessibleName();
    }
    EXPECT_EQ(order, (QStringList { "Training", "Kopieren", "Löschen" }));
    tile->popupAction(QStringLiteral("Training"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return opened.has_value(); }));
    // Opening the details must also close the pop-ups, although the keyboard was on one of their
    // actions.
    EXPECT_FALSE(tile->popupsShown());
}

namespace {
// What the keyboard is on: a tile's text (its recording), a pop-up action (its label) or another control.
QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return QStringLiteral("<nothing>");
    // Climbs from the focused widget to a tile around it. The pop-up actions do not sit inside the
    // tile, so they fall through to the last line and give their own name.
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* tile = qobject_cast<RecordingTile*>(p))
            return tile->recording().generatedText;
    return w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName();
}

// Shown pop-ups that are not where they belong: on their tile and inside the list's view.
QStringList strayPopups(HistorySliverList* list)
{
    QStringList faults;
    QWidget* window = list->window();
    // Tile and view are mapped to window coordinates. The pop-up's geometry is used unmapped, so
    // the comparison counts on pop-ups being direct children of the window.
    const QRect view(list->viewport()->mapTo(window, QPoint(0, 0)), list->viewport()->size());
    for (auto* popup : window->findChildren<QWidget*>(QStringLiteral("hoverPopup"))) {
        if (!popup->isVisible())
            continue;
        auto* tile = qobject_cast<RecordingTile*>(popup->property(HoverPopup2::kAnchorProperty).value<QObject*>());
        // Without a tile there is neither a name nor a place to compare with, so the remaining
        // checks are skipped for this pop-up.
        if (!tile) {
            faults << QStringLiteral("pop-up without its tile");
            continue;
        }
        const QString name = tile->recording().generatedText;
        // Touching the tile is enough here, while the check after it wants the pop-up entirely
        // within the list's view.
        if (!popup->geometry().intersects(QRect(tile->mapTo(window, QPoint(0, 0)), tile->size())))
            faults << name + QStringLiteral(": pop-up apart from its tile");
        if (!view.contains(popup->geometry()))
            faults << name + QStringLiteral(": pop-up outside the list");
    }
    return faults;
}

// Presses `key` until the focus is on `stop` (by name) or `limit` presses are done; the names on the way.
QStringList walk(Qt::Key key, const QString& stop, int limit, HistorySliverList* list, QStringList& faults)
{
    QStringList names;
    for (int i = 0; i < limit; ++i) {
        QWidget* on = QApplication::focusWidget();
        if (!on)
            break;
        // A real Shift+Tab arrives as Backtab with the Shift modifier, so both are sent together.
        QTest::keyClick(on, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        // Lets the focus change, scrolling and pop-ups settle first; otherwise the name and the
        // positions could belong to the step before.
        drainEvents();
        names << focusName();
        faults << strayPopups(list);
        // The stop itself is already in the list, so a caller can tell from the last name whether
        // the walk arrived or ran into its limit.
        if (names.last() == stop)
            break;
    }
    return names;
}

// A page around the list: controls above and below it, as the header and the record card are.
struct KeyboardPage {
    // made in the order they stand, as a page makes them
    QWidget* page = new QWidget;
    QPushButton* above = new QPushButton(QStringLiteral("oben"));
    HistorySliverList* list;
    QPushButton* below;
    // The layout gives the three controls to page, and this struct deletes none of them. Whoever
    // holds page has to delete it, and the struct separately.
    explicit KeyboardPage(HistoryListDependencies deps)
        : list(new HistorySliverList(std::move(deps), std::nullopt, 16, 16))
        , below(new QPushButton(QStringLiteral("unten")))
    {
        above->setObjectName(QStringLiteral("oben"));
        below->setObjectName(QStringLiteral("unten"));
        auto* l = new QVBoxLayout(page);
        l->addWidget(above);
        l->addWidget(list, 1);
        l->addWidget(below);
    }
};

// Counts from one number to the other in either direction, both ends included, with two digits as
// in the stored texts: 13 to 11 gives "Aufnahme 13", "Aufnahme 12", "Aufnahme 11".
QStringList names(const char* prefix, int from, int to)
{
    QStringList out;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
        out << QStringLiteral("%1 %2").arg(QLatin1String(prefix)).arg(i, 2, 10, QLatin1Char('0'));
    return out;
}
} // namespace

TEST(HistoryList, KeyboardSequences)
{
    constexpr int kRows = 14;
    const QStringList actions { "Training", "Kopieren", "Löschen" };
    // The page is passed as a reference to a pointer because one case deletes it and puts a new
    // one in its place. A failed ASSERT inside run leaves only that function, not the whole test.
    struct Case {
        const char* name;
        // true: the sequence has run as it should; fills the names the keyboard passed
        std::function<void(Storage&, QWidget* holder, KeyboardPage*&, QStringList& passed, QStringList& faults)> run;
    };
    const std::vector<Case> cases {
        { "Tab from the list: the tiles in sight top to bottom, each with its actions, then on",
            [&](Storage&, QWidget*, KeyboardPage*& page, QStringList& passed, QStringList& faults) {
                page->list->setFocus(Qt::TabFocusReason);
                // The limit of 80 is enough for the longest way: 14 tiles with a text and three
                // actions make 56 stops, plus the button below.
                passed = walk(Qt::Key_Tab, QStringLiteral("unten"), 80, page->list, faults);
                QStringList tiles;
                for (const QString& n : passed)
                    if (n.startsWith(QLatin1String("Aufnahme")))
                        tiles << n;
                EXPECT_GE(tiles.size(), 4);
                EXPECT_EQ(tiles.last(), QStringLiteral("Aufnahme 14"));
                // How many tiles fit depends on the layout, so the expected names are worked out
                // from the count. Five tiles give 14 + 1 - 5 = 10, so the names run from 10 to 14.
                EXPECT_EQ(tiles, names("Aufnahme", kRows + 1 - static_cast<int>(tiles.size()), kRows));
                EXPECT_EQ(passed.mid(passed.indexOf(QStringLiteral("Aufnahme 14")) + 1, 4),
                    actions + QStringList { "unten" });
            } },
        { "Shift+Tab from the newest walks up through every tile in sight, in order, to the list",
            [&](Storage&, QWidget*, KeyboardPage*& page, QStringList& passed, QStringList& faults) {
                // Counted before the walk, since moving the focus may scroll the list.
                const int inSight = static_cast<int>(page->list->visibleTiles().size());
                page->list->visibleTiles().first()->pressable()->setFocus(Qt::TabFocusReason);
                drainEvents();
                passed = walk(Qt::Key_Backtab, QStringLiteral("Aufnahmen"), 120, page->list, faults);
                QStringList tiles;
                // The space after the word keeps out "Aufnahmen", the name of the list itself,
                // where this walk ends.
                for (const QString& n : passed)
                    if (n.startsWith(QLatin1String("Aufnahme ")))
                        tiles << n;
                // One less than the tiles in sight, because the walk starts on the newest and
                // records only the names it reaches after that.
                EXPECT_GE(tiles.size(), inSight - 1);
                // With five tiles passed, the names go down from 13 to 14 - 5 = 9.
                EXPECT_EQ(tiles, names("Aufnahme", kRows - 1, kRows - static_cast<int>(tiles.size())));
                EXPECT_EQ(passed.last(), QStringLiteral("Aufnahmen"));
            } },
        { "a new recording arrives while a tile has the keyboard: its pop-ups stay on it",
            [&](Storage& storage, QWidget*, KeyboardPage*& page, QStringList& passed, QStringList& faults) {
                // The second tile from the bottom, which is "Aufnahme 13".
                auto* tile = page->list->visibleTiles().at(1);
                tile->pressable()->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(waitUntil([&] { return tile->popupsShown(); }));
                // Newer than the other rows, so it comes in at the bottom and moves the focused
                // tile and its pop-ups.
                storage.add(QStringLiteral("Aufnahme 15"), at(11, 0));
                ASSERT_TRUE(waitUntil([&] { return page->list->recordings().size() == kRows + 1; }));
                drainEvents();
                faults << strayPopups(page->list);
                passed << focusName();
                EXPECT_EQ(passed.last(), QStringLiteral("Aufnahme 13"));
                // Asks the tile object from before the insertion, so the list has to keep that
                // object for its recording and not build a new one.
                EXPECT_TRUE(tile->bottomPopup() && tile->bottomPopup()->isVisible());
            } },
        { "keyboard on the home list, list replaced, then Tab through History",
            [&](Storage& storage, QWidget* holder, KeyboardPage*& page, QStringList& passed, QStringList& faults) {
                page->list->visibleTiles().at(0)->pressable()->setFocus(Qt::TabFocusReason);
                // Moves two tiles up so that the old list is deleted while the keyboard and its
                // pop-ups are in the middle of it. At four stops per tile, 8 presses are enough.
                walk(Qt::Key_Backtab, QStringLiteral("Aufnahme 12"), 8, page->list, faults);
                // the compact view drops the home list; History builds its own
                delete page->page;
                // Frees only the struct; its widgets must be deleted before this, while the
                // pointer to them can still be read.
                delete page;
                // Built on the same storage, so the new list has to show the same 14 recordings.
                page = new KeyboardPage(storage.deps());
                holder->layout()->addWidget(page->page);
                page->page->show();
                ASSERT_TRUE(waitUntil([&] { return page->list->visibleTiles().size() >= 4; }));
                page->above->setFocus(Qt::TabFocusReason);
                passed = walk(Qt::Key_Tab, QStringLiteral("unten"), 80, page->list, faults);
                EXPECT_EQ(passed.first(), QStringLiteral("Aufnahmen"));
                EXPECT_TRUE(passed.contains(QStringLiteral("Aufnahme 14")));
                EXPECT_EQ(passed.last(), QStringLiteral("unten"));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Storage storage;
        // The number is also the minute, so "Aufnahme 14" is the newest and stands at the bottom.
        for (int i = 1; i <= kRows; ++i)
            storage.add(QStringLiteral("Aufnahme %1").arg(i, 2, 10, QLatin1Char('0')), at(10, i));
        auto* holder = new QWidget;
        new QVBoxLayout(holder);
        auto* page = new KeyboardPage(storage.deps());
        holder->layout()->addWidget(page->page);
        Window window(holder);
        ASSERT_TRUE(waitUntil([&] { return page->list->visibleTiles().size() >= 4; }));
        QStringList passed;
        QStringList faults;
        c.run(storage, holder, page, passed, faults);
        EXPECT_EQ(faults, QStringList {});
        // HasFailure() looks at the whole test, so once one case has failed, the paths of the
        // later cases are printed as well.
        if (::testing::Test::HasFailure())
            std::cerr << c.name << ": " << passed.join(QStringLiteral(" > ")).toStdString() << std::endl;
        // Deletes the struct alone; the widgets belong to the holder in the window.
        delete page;
    }
}

namespace {
// Confirms or dismisses the delete question once it is shown.
bool answer(Window& window, bool confirm)
{
    // Reports a question that never appears with false instead of ending the test here, so the
    // caller decides what that means.
    if (!waitUntil([&] { return Modal::topRoute(window.holder) != nullptr; }))
        return false;
    auto* route = Modal::topRoute(window.holder);
    if (confirm) {
        auto* bar = route->findChild<CancelConfirmModalActionsBar*>();
        if (!bar)
            return false;
        // The confirm control may be the button itself or a widget around it, so both forms are
        // tried.
        if (auto* button = qobject_cast<Button*>(bar->confirmControl()))
            button->click();
        else if (auto* tappable = bar->confirmControl()->findChild<Button*>())
            tappable->click();
    } else {
        auto* sheet = route->findChild<ModalSheet*>();
        if (!sheet || !qobject_cast<Tappable*>(sheet->closeButton()))
            return false;
        qobject_cast<Tappable*>(sheet->closeButton())->tap();
    }
    return true;
}
} // namespace

TEST(HistoryList, DeleteConfirmedRemovesRowThenFileDismissedKeepsBoth)
{
    Storage storage;
    const Recording kept = storage.add(QStringLiteral("bleibt"), at(10, 0));
    const Recording gone = storage.add(QStringLiteral("geht"), at(10, 5));
    auto* list = new HistorySliverList(storage.deps(), std::nullopt, 16, 16);
    Window window(list);
    ASSERT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 2; }));

    std::optional<bool> result;
    // The recording is taken by value because the coroutine waits for the answer after the call
    // has returned, and its frame needs its own copy.
    auto run = [&](Recording r) -> QCoro::Task<void> {
        result = co_await RecordingActions::deleteRecording(window.holder, r, storage.database, storage.files);
    };
    // A QCoro task starts running at once, so the question is on its way while the test goes on to
    // answer it. Waiting for the task here would block, as nobody could answer.
    auto dismissed = run(kept);
    ASSERT_TRUE(answer(window, false));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(storage.get(kept));
    EXPECT_TRUE(QFile::exists(storage.filePath(kept)));

    // Cleared so that the next wait cannot pass on the result of the dismissed question.
    result.reset();
    auto confirmed = run(gone);
    ASSERT_TRUE(answer(window, true));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_FALSE(storage.get(gone));
    EXPECT_FALSE(QFile::exists(storage.filePath(gone)));
    EXPECT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 1; }));
}

// Row and file are made to fail one at a time. The first case shows that the row goes even if the
// file cannot, the second that the file is left alone when the row cannot go.
TEST(HistoryList, FailedDeletionsAreReportedAndTheListMatchesTheDatabase)
{
    Storage storage;
    // the file cannot be removed (a folder stands in its place): the row goes, the file stays
    const Recording fileStuck = storage.add(
        QStringLiteral("Datei klemmt"), at(10, 0), std::nullopt, RecordingStatus::waiting, std::nullopt, false);
    // The folder inside keeps the outer one from being empty, so even a call that removes empty
    // folders would fail on it.
    QDir().mkpath(storage.filePath(fileStuck) + QStringLiteral("/inside"));
    // the row cannot be deleted: row and file stay
    const Recording rowStuck = storage.add(QStringLiteral("Zeile klemmt"), at(10, 5));
    {
        // A second connection, straight to the database file. The name has to match the one the
        // storage opened, or SQLite would create an empty database; the trigger would then find no
        // table and the assertion would fail.
        sqlite3* raw = nullptr;
        sqlite3_open(QFile::encodeName(storage.dir.filePath(QStringLiteral("app_db_v1.sqlite"))).constData(), &raw);
        // The WHEN clause limits the trigger to one id, so the other row can still be deleted.
        // RAISE(ABORT) stops the statement, and its message is what the toast is searched for
        // later.
        const QByteArray sql = "CREATE TRIGGER keep_row BEFORE DELETE ON recordings WHEN old.id = '"
            + rowStuck.id.id.toUtf8() + "' BEGIN SELECT RAISE(ABORT, 'row is locked'); END;";
        ASSERT_EQ(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before any deletion starts, so this connection cannot hold a lock on the file.
        sqlite3_close(raw);
    }
    auto* list = new HistorySliverList(storage.deps(), std::nullopt, 16, 16);
    Window window(list);
    ASSERT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 2; }));

    auto first
        = RecordingActions::deleteRecordingReportingFailure(window.holder, fileStuck, storage.database, storage.files);
    ASSERT_TRUE(answer(window, true));
    ASSERT_TRUE(waitUntil([&] { return window.toastTitles().contains(RecordingActions::kDeleteFailedToast); }));
    EXPECT_FALSE(storage.get(fileStuck));
    EXPECT_TRUE(QFileInfo::exists(storage.filePath(fileStuck)));
    EXPECT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 1; }));

    // Both failures use the same toast title, so the first toast has to be gone or the second wait
    // would pass at once.
    for (auto* t : window.host->toasts())
        t->dismiss();
    ASSERT_TRUE(waitUntil([&] { return window.host->toasts().isEmpty(); }));
    auto second
        = RecordingActions::deleteRecordingReportingFailure(window.holder, rowStuck, storage.database, storage.files);
    ASSERT_TRUE(answer(window, true));
    ASSERT_TRUE(waitUntil([&] { return window.toastTitles().contains(RecordingActions::kDeleteFailedToast); }));
    const auto toast = window.host->toasts().first()->spec();
    EXPECT_TRUE(toast.subtitle && toast.subtitle->contains(QStringLiteral("row is locked")));
    EXPECT_TRUE(storage.get(rowStuck));
    EXPECT_TRUE(QFile::exists(storage.filePath(rowStuck)));
    // Lets late updates arrive first, so the count shows that the tile really stayed.
    drainEvents();
    EXPECT_EQ(list->visibleTiles().size(), 1);
}

// --- details ------------------------------------------------------------------------------------

namespace {
// The bloc's callbacks capture this and write to the members above it, so those members come first
// and the object must stay where it was created.
struct Details {
    Storage storage;
    QList<MainSubmitForTrainingBody> submitted;
    // The answer of the fake file chooser; empty stands for a cancelled dialog.
    std::optional<QString> chosenPath;
    QStringList suggested;
    RecordingDetailsBloc bloc { storage.database,
        [this](MainSubmitForTrainingBody body) -> QCoro::Task<MainSubmitForTrainingResult> {
            // Keeps the body for the test and answers with a fixed id, which is later expected as
            // the stored cloud id.
            submitted << body;
            co_return MainSubmitForTrainingResult { QStringLiteral("training-7") };
        },
        storage.files,
        [this](QString name, QString extension, QString mime) -> QCoro::Task<std::optional<QString>> {
            // Adds three entries per call: name, extension and MIME type.
            suggested << name << extension << mime;
            const std::optional<QString> chosen = chosenPath; // clang 16 moves from members named in co_return
            co_return chosen;
        } };
    bool wentBack = false;
    ScreenPage page = buildRecordingDetailsPage(bloc, [this] { wentBack = true; });
    QPointer<QWidget> content = page.content; // a test's Window takes it over and deletes it first
    // Covers tests that never put the page into a window. If a window has already deleted the
    // content, the pointer is null and nothing happens. It runs before the members go, so the
    // widgets never outlive the bloc.
    ~Details() { delete content; }

    // Loads to the end before it returns. The shared pointer lets a test look at the controller
    // even after the page has been left.
    std::shared_ptr<RecordingDetailsController> open(const Recording& r)
    {
        runTask(bloc.loadRecording(r.id));
        return bloc.controller().value();
    }
};

// Every delivered value of the row's edited text, in order.
struct EditedTexts {
    QStringList values;
    Subscription subscription;
    // The callback captures this, so the object must not be moved while it is subscribed.
    EditedTexts(AppDatabase& db, const RecordingId& id)
    {
        subscription = db.recordingsDao().streamRecording(id).listen([this](const std::optional<Recording>& r) {
            const QString v = r && r->editedText ? *r->editedText : QStringLiteral("<none>");
            // The row is delivered again when another field changes, so repeats of the same text
            // are dropped and the list grows only with a new text.
            if (values.isEmpty() || values.last() != v)
                values << v;
        });
    }
};
} // namespace

TEST(RecordingDetails, CorrectionIsSavedOnceTypingStops)
{
    Details d;
    const Recording r = d.storage.add(QStringLiteral("Text"), at(14, 3));
    Window window(d.page.content);
    ASSERT_TRUE(d.open(r));
    EditedTexts edits(*d.storage.database, r.id);
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<StyledTextfield*>() != nullptr; }));
    auto* field = window.holder->findChild<StyledTextfield*>();
    auto* editor = field->editor();
    editor->setFocus();
    // Puts the cursor behind the existing text; the expected "Textabc" depends on it.
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    // The starting value has to arrive before the typing, or it could be missing from the list of
    // values.
    ASSERT_TRUE(waitUntil([&] { return edits.values == QStringList { "<none>" }; }));

    // With 40 ms between the keys the save keeps being put off, so the three keys lead to one
    // write and no "Texta" appears.
    QTest::keyClicks(editor, QStringLiteral("abc"), Qt::NoModifier, 40);
    waitUntil([] { return false; }, 600ms);
    EXPECT_EQ(edits.values, (QStringList { "<none>", "Textabc" }));

    // a pause longer than the delay after one key writes twice
    QTest::keyClick(editor, Qt::Key_X);
    // 400 ms is longer than the save delay, so the single key is stored on its own before the next
    // ones come.
    waitUntil([] { return false; }, 400ms);
    QTest::keyClicks(editor, QStringLiteral("yz"), Qt::NoModifier, 30);
    waitUntil([] { return false; }, 600ms);
    EXPECT_EQ(edits.values, (QStringList { "<none>", "Textabc", "Textabcx", "Textabcxyz" }));

    // emptied: an empty edited text, which the list then shows
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return edits.values.last().isEmpty(); }));
    // An empty edited text counts as a correction; falling back to the generated "Text" would undo
    // what the user did.
    EXPECT_EQ(recordingText(*d.storage.get(r)), QString());
    // the info line follows the row, once the row's change has reached the page
    EXPECT_TRUE(waitUntil(
        [&] { return labelText(window.holder, "infoLine").endsWith(QStringLiteral(", Dauer: 5234 ms")); }))
        << labelText(window.holder, "infoLine").toStdString();
}

TEST(RecordingDetails, PendingSaveSurvivesLeavingThePage)
{
    Details d;
    const Recording r = d.storage.add(QStringLiteral("Text"), at(14, 3));
    auto controller = d.open(r);
    ASSERT_TRUE(controller);
    // Starts the delayed save, and the page is left right away, so the controller is closed while
    // the save is still pending.
    controller->onTextChanged(QStringLiteral("noch gespeichert"));
    d.page.backAction();
    EXPECT_TRUE(d.wentBack);
    EXPECT_TRUE(controller->isClosed());
    EXPECT_TRUE(waitUntil([&] { return d.storage.get(r)->editedText == QStringLiteral("noch gespeichert"); }));
}

TEST(RecordingDetails, SaveFileOffersTheNamedFileAndWritesIt)
{
    Details d;
    const Recording r = d.storage.add(QStringLiteral("Text"), at(14, 3));
    auto controller = d.open(r);
    d.chosenPath = d.storage.dir.filePath(QStringLiteral("out.flac"));
    runTask(controller->saveFile());
    // The suggested name carries the day of the recording and its id but no extension, which is
    // handed over separately.
    EXPECT_EQ(
        d.suggested, (QStringList { QStringLiteral("talvo-recording-2025-03-05-") + r.id.id, "flac", "audio/flac" }));
    QFile out(*d.chosenPath);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The content includes the recording's id, so this shows that the right file was copied, and
    // copied whole.
    EXPECT_EQ(out.readAll(), "fLaC" + r.id.id.toUtf8());
}

TEST(RecordingDetails, TrainingBlockByStatusAndSubmission)
{
    Details d;
    // The edited text differs from the generated one, so the submitted body can be checked for
    // having each in its own field.
    const Recording waiting = d.storage.add(QStringLiteral("senden"), at(14, 3), QStringLiteral("gesendet"));
    const Recording submitted
        = d.storage.add(QStringLiteral("schon"), at(14, 4), std::nullopt, RecordingStatus::submitted);
    const Recording noFile = d.storage.add(
        QStringLiteral("ohne Datei"), at(14, 5), std::nullopt, RecordingStatus::waiting, std::nullopt, false);
    Window window(d.page.content);

    d.open(submitted);
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<QWidget*>(QStringLiteral("trainingStatusTile")); }));
    EXPECT_EQ(window.holder->findChild<QWidget*>(QStringLiteral("trainingStatusTile"))->accessibleName(),
        QStringLiteral("Zum Training freigegeben"));
    EXPECT_EQ(window.holder->findChild<Button*>(QStringLiteral("submitButton")), nullptr);

    d.open(waiting);
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<Button*>(QStringLiteral("submitButton")); }));
    window.holder->findChild<Button*>(QStringLiteral("submitButton"))->click();
    // the stored status replaces the block by the status tile
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<QWidget*>(QStringLiteral("trainingStatusTile")); }));
    // Must stop the test on failure, as the lines after it read the first entry.
    ASSERT_EQ(d.submitted.size(), 1);
    EXPECT_EQ(d.submitted[0].userEditedText, QStringLiteral("gesendet"));
    EXPECT_EQ(d.submitted[0].generatedText, QStringLiteral("senden"));
    EXPECT_EQ(d.submitted[0].mimeType, QStringLiteral("audio/flac"));
    EXPECT_EQ(d.submitted[0].fileExtension, QStringLiteral("flac"));
    const auto stored = d.storage.get(waiting);
    EXPECT_EQ(stored->status, RecordingStatus::submitted);
    EXPECT_EQ(stored->cloudRecordingId.cloudRecordingId, QStringLiteral("training-7"));

    // no audio file: the error state and the persistent toast
    auto controller = d.open(noFile);
    // Calls the submission on the controller and waits for it to end, without going through the
    // button.
    runTask(controller->submitModal().submitForTraining());
    EXPECT_EQ(controller->submitModal().state().value(), SubmitForTrainingModal::State::error);
    EXPECT_TRUE(window.toastTitles().contains(QStringLiteral("Aufzeichnungsdatei nicht gefunden.")));
    // Still the one earlier submission: without a file, the submitter must not be called at all.
    EXPECT_EQ(d.submitted.size(), 1);
}

TEST(RecordingDetails, TextsOfInfoLineAndPlayer)
{
    Recording r;
    r.createdAt = QDateTime(QDate(2025, 3, 5), QTime(14, 3), QTimeZone::systemTimeZone());
    r.duration = 5234600us;
    // the German line keeps its German month under any system locale
    for (const char* system : { "de", "en_US", "fr_FR" }) {
        // Changes the locale of the whole process, which is why it is set again after the loop.
        QLocale::setDefault(QLocale(QString::fromLatin1(system)));
        EXPECT_EQ(recordingInfoText(r), QStringLiteral("Erstellt am 05. März 2025, 14:03, Dauer: 5234 ms")) << system;
    }
    QLocale::setDefault(QLocale(QStringLiteral("de")));
    EXPECT_EQ(formatPlayerTime(7000), QStringLiteral("0:00:07"));
    // 3723999 ms are one hour, two minutes, three seconds and 999 ms, and the rest is cut. Unlike
    // the recording timer, the player shows hours.
    EXPECT_EQ(formatPlayerTime(3723999), QStringLiteral("1:02:03"));
}

TEST(RecordingDetails, MissingRecordingKeepsTheProgress)
{
    Details d;
    EXPECT_THROW(runTask(d.bloc.loadRecording(RecordingId { QStringLiteral("nope") })), Error);
    // Without a controller the page has nothing to show but its progress, so a failed load must
    // not leave one behind.
    EXPECT_EQ(d.bloc.controller().value(), nullptr);
}

// --- focus after actions ------------------------------------------------------------------------

// Where the keyboard is after each action that replaces or covers the control it was on.
TEST(ScreensFocus, AfterActions)
{
    struct Case {
        const char* name;
        // runs the action with the keyboard; returns the name of the control that should hold the focus
        std::function<QString(Window&, Storage&, HistorySliverList*)> run;
    };
    auto deleteFrom = [](Window& window, HistorySliverList* list, bool confirm) {
        auto* tile = list->visibleTiles().first();
        tile->pressable()->setFocus(Qt::TabFocusReason);
        // The actions exist only while the tile's pop-ups are shown, and those follow the focus
        // with a delay.
        EXPECT_TRUE(waitUntil([&] { return tile->popupAction(QStringLiteral("Löschen")) != nullptr; }));
        auto* del = qobject_cast<Tappable*>(tile->popupAction(QStringLiteral("Löschen")));
        del->setFocus(Qt::TabFocusReason);
        QTest::keyClick(del, Qt::Key_Return);
        EXPECT_TRUE(answer(window, confirm));
        // The focus is handed back when the question closes, so the test waits until it is gone.
        EXPECT_TRUE(waitUntil([&] { return Modal::topRoute(window.holder) == nullptr; }));
    };
    const std::vector<Case> cases {
        { "delete question dismissed: back on the tile",
            [&](Window& window, Storage&, HistorySliverList* list) {
                deleteFrom(window, list, false);
                // Read after the dismissal from the bottom tile, the same one the question was
                // about.
                return list->visibleTiles().first()->recording().generatedText;
            } },
        { "delete confirmed: the tile is gone, the list holds the keyboard",
            [&](Window& window, Storage&, HistorySliverList* list) {
                deleteFrom(window, list, true);
                EXPECT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 1; }));
                return QStringLiteral("Aufnahmen");
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Storage storage;
        storage.add(QStringLiteral("älter"), at(10, 0));
        storage.add(QStringLiteral("neuer"), at(10, 5));
        auto* list = new HistorySliverList(storage.deps(), std::nullopt, 16, 16);
        Window window(list);
        ASSERT_TRUE(waitUntil([&] { return list->visibleTiles().size() == 2; }));
        const QString expected = c.run(window, storage, list);
        // Polled, because the focus may move only after the list has been updated.
        EXPECT_TRUE(waitUntil([&] { return focusName() == expected; })) << focusName().toStdString();
    }
}

// The details page: the keyboard stays on the page through the submission and the file chooser.
TEST(ScreensFocus, AfterDetailsActions)
{
    struct Case {
        const char* name;
        const char* start; // object name of the control pressed
        std::function<void(Details&)> arrange;
        const char* expected; // object name (or accessible name) of the control holding the focus afterwards
    };
    // In the first case the pressed button disappears with its block, so the keyboard needs a new
    // place; in the second the button stays and gets it back.
    const std::vector<Case> cases {
        { "submitted for training: back to the text", "submitButton", [](Details&) {}, "Transkript" },
        { "save dialog cancelled: back to the save button", "downloadAction", [](Details& d) { d.chosenPath.reset(); },
            "downloadAction" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Details d;
        const Recording r = d.storage.add(QStringLiteral("senden"), at(14, 3));
        Window window(d.page.content);
        c.arrange(d);
        d.open(r);
        ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<QWidget*>(QLatin1String(c.start)) != nullptr; }));
        drainEvents();
        // Looked up again after the events have run, because the control found by the wait may
        // have been replaced by then.
        auto* start = window.holder->findChild<QWidget*>(QLatin1String(c.start));
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] {
            QWidget* f = QApplication::focusWidget();
            return f
                && (f->objectName() == QLatin1String(c.expected) || f->accessibleName() == QLatin1String(c.expected));
        })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "<nothing>");
    }
}
