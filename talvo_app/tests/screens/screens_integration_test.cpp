// The details page on the real things: a FLAC written by the recorder from the virtual microphone,
// replayed through QMediaPlayer, and a training submission to the reference service.
#include "talvo_app/tests/support/screen_window.h"
#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/app.h"
#include "talvo_db/app_database.h"
#include "pemra_components/controls.h"
#include "pemra_utils/io_file_store.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/pemra_auth_login_controller.h"
#include "talvo_app/screens/details/recording_details_page.h"
#include "pemra_utils/secure_key_value_store.h"
#include "testing/service_process.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "talvo_app/dictation/talvo_dictation_recorder.h"
#include "testing/test_support.h"
#include "pemra_components/toast.h"
#include "testing/fakes/virtual_microphone.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

using namespace talvo;
using namespace std::chrono_literals;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::waitUntil;

namespace {

// Checks the recording details page end to end, with files on disk, a SQLite database, the media
// player and a running service process. Storage holds the database and the recordings folder in
// one temporary directory; a test puts a row in with add() and writes the audio itself at
// pathOf(). The bloc then loads the recording by its id, and the page built on it is searched for
// widgets by type or object name. Loading, decoding and submitting finish later, so the tests poll
// with waitUntil before they look. pause() polls a condition that is never true, so it returns
// only when its time is up.
void pause(std::chrono::milliseconds ms)
{
    waitUntil([] { return false; }, ms);
}

// The member order matters: the database and the file store are built from the path of dir, and
// the session needs the database. Destruction runs in reverse, so this struct lets go of both
// before the directory is removed.
struct Storage {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database
        = std::make_shared<AppDatabase>(DbUtils::openDriftDatabase(QStringLiteral("app_db_v1"), dir.path()));
    std::shared_ptr<RecordingFileStore> files
        = std::make_shared<RecordingFileStore>(std::make_shared<IOFileStore>(dir.filePath(QStringLiteral("store"))));
    AppSession session = runTask(database->appSessionsDao().insertAppSession());

    // Writes only the row; the audio file is up to the test. The duration is stored as given and
    // is not measured from a file, so a row can exist with no audio or with broken audio behind
    // it.
    Recording add(const RecordingId& id, std::chrono::milliseconds duration)
    {
        RecordingsTableCompanion row;
        row.id = id;
        // The cloud id starts out equal to the local id. The submission test relies on this: a
        // different value afterwards shows that the service's id has been stored.
        row.cloudRecordingId = CloudRecordingId { id.id };
        row.sessionId = session.id;
        row.model = QStringLiteral("fixed");
        row.generatedText = QStringLiteral("Hallo Welt");
        row.editedText = QStringLiteral("Hallo, Welt!");
        row.status = RecordingStatus::waiting;
        row.fileType = RecordingFileType::flac;
        row.duration = duration;
        return runTask(database->recordingsDao().insertRecording(row));
    }
    // Works before the file or its folder exists, but writing to the path needs createDirectory()
    // to have run on the store first.
    QString pathOf(const RecordingId& id)
    {
        return runTask(files->getRecordingPath(RecordingFileReference { id, RecordingFileType::flac }));
    }
};

using Window = talvo::testing::ScreenWindow;

// Stands in where a test needs a bloc but must not submit. If a submission starts all the same, it
// ends in an Error instead of passing unnoticed.
TrainingSubmitter noService()
{
    return [](MainSubmitForTrainingBody) -> QCoro::Task<MainSubmitForTrainingResult> {
        throw Error(QStringLiteral("no service in this test"));
        // Never reached, but the co_return keyword is what makes the lambda a coroutine. Without
        // it the throw would leave the plain call itself instead of being delivered through the
        // task.
        co_return MainSubmitForTrainingResult {};
    };
}

} // namespace

// Order matters here: the microphone is clocked first, then the recorder starts, then the speech
// plays. The row is added only after the recorder has stopped, so the page never loads a
// half-written file.
TEST(RecordingReplay, FlacFromTheRecorderPlaysPausesAndPlaysAgain)
{
    auto microphone = talvo::testing::VirtualMicrophone::find();
    ASSERT_TRUE(microphone.has_value()) << "run inside scripts/test-env";
    // Held in a variable to the end of the test, so the microphone stays clocked for the whole
    // recording.
    auto clock = microphone->keepClocked();
    pause(2500ms); // the null sink switches to its low-latency stream after one block

    Storage storage;
    const RecordingId id = RecordingId::generate();
    const QString path = storage.pathOf(id);
    runTask(storage.files->createDirectory());
    TalvoDictationRecorder recorder;
    runTask(recorder.start(path, std::nullopt));
    QTemporaryDir speechDir;
    const QString speech = talvo::testing::makeSpeechFile(speechDir.path(), QStringLiteral("replay test"));
    auto playing = microphone->play(speech);
    pause(1800ms);
    ASSERT_TRUE(runTask(recorder.stop()).has_value());
    // Waits for the speech player only after the recorder has stopped, so the length of the speech
    // does not lengthen the recording.
    if (playing)
        playing->waitForFinished();
    storage.add(id, 1800ms);

    RecordingDetailsBloc bloc(storage.database, noService(), storage.files, SaveFileChooser {});
    ScreenPage page = buildRecordingDetailsPage(bloc, [] {});
    Window window(page.content);
    runTask(bloc.loadRecording(id));
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<AudioPlayerWidget*>() != nullptr; }, 10s));
    drainEvents(); // the first builds are replaced once the subjects have delivered
    // A QPointer turns null when its widget is deleted, so the assertion after it catches a player
    // that did not survive the rebuild.
    QPointer<AudioPlayerWidget> player = window.holder->findChild<AudioPlayerWidget*>();
    ASSERT_TRUE(player);
    // The duration is empty or zero until the media has been read. The checks that follow
    // dereference it, so the test must stop here if it never comes.
    ASSERT_TRUE(waitUntil([&] { return player->duration().has_value() && *player->duration() > 0; }, 20s));
    // held for 1.8 s, plus the recorder's start-up
    EXPECT_GE(*player->duration(), 1500);
    EXPECT_LE(*player->duration(), 4000);
    // before playing only the duration is known
    EXPECT_EQ(player->timeText(), formatPlayerTime(*player->duration()));
    // The accessible name tells what a press would do, not the current state: Abspielen while
    // stopped, Pausieren while playing.
    EXPECT_EQ(player->playButton()->accessibleName(), QStringLiteral("Abspielen"));

    qobject_cast<Tappable*>(player->playButton())->activateByKeyboard();
    // The position can still be empty just after the start, hence value_or(0). Going past 200 ms
    // shows that playback really advances.
    ASSERT_TRUE(waitUntil([&] { return player->position().value_or(0) > 200; }, 10s));
    EXPECT_EQ(player->state(), AudioPlayerWidget::State::playing);
    EXPECT_EQ(player->playButton()->accessibleName(), QStringLiteral("Pausieren"));
    EXPECT_GT(player->sliderValue(), 0.0);

    player->pause();
    const qint64 pausedAt = *player->position();
    pause(300ms);
    // A player that kept running would be about 300 ms further on, well outside the 50 ms
    // tolerance. Paused at 230, the position has to stay between 180 and 280.
    EXPECT_NEAR(double(*player->position()), double(pausedAt), 50.0);

    // to the end: slider back to 0, play shown again, and play starts from the beginning
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->state() == AudioPlayerWidget::State::stopped; }, 10s));
    EXPECT_EQ(player->sliderValue(), 0.0);
    EXPECT_EQ(player->playButton()->accessibleName(), QStringLiteral("Abspielen"));
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->position().value_or(0) > 0; }, 10s));
    // Playback resumed at the old end would report at least 1500 ms, the lower bound checked
    // above, so a position below 1000 means it began again from the start.
    EXPECT_LT(*player->position(), 1000);

    // leaving the page drops the player
    page.backAction();
    EXPECT_TRUE(waitUntil([&] { return window.holder->findChild<AudioPlayerWidget*>() == nullptr; }));
}

// Both recordings have a row, but only the broken one gets a file, so the two messages come from
// two different causes.
TEST(RecordingReplay, MissingOrUndecodableFileSaysSo)
{
    Storage storage;
    const RecordingId missing = RecordingId::generate();
    const RecordingId broken = RecordingId::generate();
    storage.add(missing, 1000ms);
    storage.add(broken, 1000ms);
    runTask(storage.files->createDirectory());
    {
        // The inner scope closes the file, and so flushes it, before the page tries to play it.
        // The bytes lack the fLaC marker that a FLAC stream starts with.
        QFile f(storage.pathOf(broken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    RecordingDetailsBloc bloc(storage.database, noService(), storage.files, SaveFileChooser {});
    ScreenPage page = buildRecordingDetailsPage(bloc, [] {});
    Window window(page.content);
    // Gives an empty text while there is no alert or no description, so it can be polled while the
    // page is still being built or replaced.
    auto errorText = [&]() -> QString {
        auto* alert = window.holder->findChild<Alert*>(QStringLiteral("playerError"));
        return alert && alert->descriptionLabel() ? alert->descriptionLabel()->text() : QString();
    };
    runTask(bloc.loadRecording(missing));
    ASSERT_TRUE(waitUntil([&] { return !errorText().isEmpty(); }, 10s));
    EXPECT_EQ(errorText(), QStringLiteral("Die Audiodatei dieser Aufnahme wurde nicht gefunden."));

    runTask(bloc.loadRecording(broken));
    // The message of the missing file may still be showing, so the wait is for the new wording and
    // not just for some error. Only the start is compared; the rest of the text may vary.
    ASSERT_TRUE(waitUntil(
        [&] { return errorText().startsWith(QStringLiteral("Die Aufnahme kann nicht abgespielt werden")); }, 15s))
        << errorText().toStdString();
}

TEST(TrainingSubmission, SubmitsToTheServiceAndShowsTheStoredStatus)
{
    ServiceProcess service({ QStringLiteral("--engine"), QStringLiteral("fixed") });
    // A fresh random name for each run keeps credentials stored by an earlier run from being
    // picked up here.
    SecureKeyValueStore credentials(QStringLiteral("talvo_screens_") + QUuid::createUuid().toString(QUuid::Id128));
    auto auth = PemraAuthBloc::create(QUrl(service.baseUrl().toString() + QStringLiteral("/auth")), credentials);
    // Nobody has signed up yet, so a value here means that the session state is known, not that a
    // user is signed in.
    ASSERT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
    auto backend = runTask(TalvoBackendBloc::create(*auth, service.baseUrl()));
    runTask(auth->loginController().signUpWithEmail(
        QStringLiteral("screens-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(10)),
        QStringLiteral("Ada"), QStringLiteral("correct horse battery")));

    Storage storage;
    runTask(storage.files->createDirectory());
    const RecordingId good = RecordingId::generate();
    const RecordingId garbled = RecordingId::generate();
    // Makes 1.2 seconds of a 440 Hz tone at 16000 Hz, mono, 16 bit, which is 19200 samples and
    // matches the 1200 ms stored in the row.
    ASSERT_TRUE(talvo::testing::runCommand(QStringLiteral("sox"),
        { "-n", "-r", "16000", "-c", "1", "-b", "16", storage.pathOf(good), "synth", "1.2", "sine", "440" }));
    {
        // The content begins with the FLAC marker but has no valid stream after it, so looking at
        // the first four bytes alone would not be enough to refuse it.
        QFile f(storage.pathOf(garbled));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("fLaC but not really"));
    }
    storage.add(good, 1200ms);
    storage.add(garbled, 1200ms);

    RecordingDetailsBloc bloc(storage.database, trainingSubmitterFor(*backend), storage.files, SaveFileChooser {});
    ScreenPage page = buildRecordingDetailsPage(bloc, [] {});
    Window window(page.content);

    // the service refuses what it cannot decode: the alert carries the failure, the row stays waiting
    runTask(bloc.loadRecording(garbled));
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<Button*>(QStringLiteral("submitButton")); }));
    window.holder->findChild<Button*>(QStringLiteral("submitButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<Alert*>(QStringLiteral("submitError")); }, 15s));
    auto* alert = window.holder->findChild<Alert*>(QStringLiteral("submitError"));
    EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Fehler beim Einreichen der Aufnahme."));
    ASSERT_TRUE(alert->descriptionLabel());
    EXPECT_TRUE(alert->descriptionLabel()->text().contains(QStringLiteral("400")))
        << alert->descriptionLabel()->text().toStdString();
    // Read afresh from the database, not from the page: a refused submission must not mark the
    // recording as submitted.
    EXPECT_EQ(runTask(storage.database->recordingsDao().getRecording(garbled))->status, RecordingStatus::waiting);
    EXPECT_TRUE(window.holder->findChild<Button*>(QStringLiteral("retryButton")));

    // a real recording goes through; the stored status replaces the block
    runTask(bloc.loadRecording(good));
    ASSERT_TRUE(waitUntil([&] { return window.holder->findChild<Button*>(QStringLiteral("submitButton")); }));
    window.holder->findChild<Button*>(QStringLiteral("submitButton"))->click();
    ASSERT_TRUE(
        waitUntil([&] { return window.holder->findChild<QWidget*>(QStringLiteral("trainingStatusTile")); }, 15s));
    const auto stored = runTask(storage.database->recordingsDao().getRecording(good));
    EXPECT_EQ(stored->status, RecordingStatus::submitted);
    // add() stored the local id as the cloud id, so this inequality proves that the submission
    // replaced it.
    EXPECT_NE(stored->cloudRecordingId.cloudRecordingId, good.id);
    EXPECT_FALSE(stored->cloudRecordingId.cloudRecordingId.isEmpty());
    // Two recordings were sent but only one file is there, so the refused one left nothing in the
    // training folder.
    EXPECT_EQ(QDir(service.dataDir() + QStringLiteral("/training")).entryList(QDir::Files).size(), 1);
}
