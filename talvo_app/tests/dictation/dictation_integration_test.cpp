// One dictation with everything real: the virtual microphone hears espeak-ng speech, the reference
// service (fixed engine) transcribes it, the paste plug-in pastes into a text field of another
// process, and the row lands in SQLite.
#include "pemra_utils/async.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_app/tests/support/dictation_rig.h"
#include "talvo_app/dictation/dictation_wiring.h"
#include "talvo_app/screens/history/history_list.h"
#include "testing/stream_proxy.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace talvo;
using talvo::testing::DictationRig;
using talvo::testing::runTask;
using talvo::testing::residentKb;
using talvo::testing::waitUntil;

namespace {

// The condition cannot come true, so the wait runs to its limit. Its result says nothing and is
// dropped.
void pause(std::chrono::milliseconds ms)
{
    waitUntil([] { return false; }, ms);
}

// Keeps fractions of a millisecond; negative when `b` lies before `a`.
double msBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Dictates the speech file into the target window; returns what the target shows and the stored rows.
struct Outcome {
    // What the target showed when the caller's condition held, or when the wait for it ran out.
    QString pasted;
    std::vector<Recording> rows;
    // Looked up for the first row only, and left false when no row arrived.
    bool fileExists = false;
    double wallSeconds = 0; // from before the start to after the stop: no recording can be longer
};

// Runs the whole path once: set up the rig, make the speech, record it, stop, wait for the paste,
// read the stored row. `makeSpeech` is a callback because the folder it writes to belongs to the
// rig made in here. `pastedEnough` tells when the target is worth reading: an exact text for the
// fixed engine, any text for a real recogniser. A wait that runs out does not end the function;
// the outcome then holds what there was, and the calling test judges it.
Outcome dictate(const QStringList& serviceArgs, const std::function<QString(const QTemporaryDir&)>& makeSpeech,
    const std::function<bool(const QString&)>& pastedEnough)
{
    Outcome outcome;
    DictationRig rig;
    rig.setUp({ .serviceArgs = serviceArgs, .name = QStringLiteral("talvo_e2e") });
    // A fatal failure inside setUp() only returns from setUp(), so it has to be asked for here.
    // The ASSERT macros cannot be used in a function that returns a value.
    if (::testing::Test::HasFatalFailure())
        return outcome;
    const QString speech = makeSpeech(rig.dir);
    EXPECT_FALSE(speech.isEmpty());

    auto dictation = makeDictationBloc(rig.run, *rig.settings, *rig.backend);
    pause(std::chrono::milliseconds(300));
    const auto beforeStart = std::chrono::steady_clock::now();
    runTask(dictation->startRecording());
    EXPECT_TRUE(dictation->controller().dictationController().isRecording().value());
    // Played only after the recording has been seen running, so the first word is not spoken
    // before anything listens.
    auto playing = rig.microphone->play(speech);
    // Held for at least 2 s and until the whole speech has been heard: a phrase cut off where the
    // player happened to be (later on a busy machine) is heard as other words.
    pause(std::chrono::milliseconds(2000));
    // Without a player there is nothing to wait for, and the fixed pauses alone set the length.
    if (playing)
        waitUntil([&] { return playing->state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    // The recording goes on for 300 ms after the player has ended.
    pause(std::chrono::milliseconds(300));
    const auto keyUp = std::chrono::steady_clock::now();
    runTask(dictation->stopRecording(true));
    outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - beforeStart).count();

    waitUntil([&] { return pastedEnough(rig.targetText()); }, std::chrono::seconds(30));
    // Also reached when the wait above ran out, so the printed latency means something only if the
    // text did arrive.
    const auto shown = std::chrono::steady_clock::now();
    outcome.pasted = rig.targetText();
    // Figures for scripts/bench-dictation; nothing here asserts on time.
    if (rig.pastes->requested)
        std::printf("latency: key-up to paste request %.1f ms, key-up to text in the target %.1f ms\n",
            msBetween(keyUp, *rig.pastes->requested), msBetween(keyUp, shown));

    // The listener writes into the local `outcome`. It is declared later and therefore goes first
    // when the function ends.
    auto subscription = rig.run.database->recordingsDao()
                            .streamRecordings(rig.run.appSession.id)
                            .listen([&](const std::vector<Recording>& r) { outcome.rows = r; });
    waitUntil([&] { return !outcome.rows.empty(); }, std::chrono::seconds(10));
    // Everything about the file hangs on a first row. Without one the caller's own check on the
    // number of rows reports the failure.
    if (!outcome.rows.empty()) {
        auto locating = rig.run.recordingFileStore->getRecordingPath(outcome.rows[0].fileReference());
        outcome.fileExists = QFile::exists(runTask(std::move(locating)));
    }

    // Pastes still under way are waited for while the rig they use exists.
    EXPECT_TRUE(rig.waitForPastes());
    if (playing)
        playing->waitForFinished();
    return outcome;
}

// Speaks the text into a WAV file, then converts it to 44.1 kHz stereo with 0.3 s of silence at
// both ends. An empty result means that one of the two tools failed, which callers have to check.
QString speechFile(const QTemporaryDir& dir, const QString& text)
{
    // A fixed voice and speed keep the recogniser's input the same every run.
    const QString raw = dir.filePath(QStringLiteral("speech-raw.wav"));
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    if (!talvo::testing::runCommand(QStringLiteral("espeak-ng"), { "-v", "en-us+m3", "-s", "150", "-w", raw, text }))
        return {};
    // -D switches off the random dither, so equal speech gives equal samples.
    if (!talvo::testing::runCommand(
            QStringLiteral("sox"), { "-D", raw, "-r", "44100", "-c", "2", wav, "pad", "0.3", "0.3" }))
        return {};
    return wav;
}

} // namespace

TEST(DictationEndToEnd, SpeechIsTranscribedPastedAndStored)
{
    // The fixed engine answers "Hallo Welt" whatever is said. The spoken words differ on purpose
    // from the expected ones, which makes the comparison exact and independent of recognition.
    const auto outcome = dictate(
        { QStringLiteral("--engine"), QStringLiteral("fixed"), QStringLiteral("--fixed-text"),
            QStringLiteral("Hallo Welt") },
        [](const QTemporaryDir& dir) {
            return speechFile(dir, QStringLiteral("hello world, this is a dictation test"));
        },
        [](const QString& pasted) { return pasted == QStringLiteral("Hallo Welt"); });
    EXPECT_EQ(outcome.pasted, "Hallo Welt");
    // Fatal, because the next line takes the first row.
    ASSERT_EQ(outcome.rows.size(), 1u);
    const Recording& row = outcome.rows[0];
    EXPECT_EQ(row.generatedText, "Hallo Welt");
    // The recording goes by the same id here and at the service.
    EXPECT_EQ(row.cloudRecordingId.cloudRecordingId, row.id.id);
    EXPECT_EQ(row.status, RecordingStatus::waiting);
    EXPECT_EQ(row.fileType, RecordingFileType::flac);
    EXPECT_FALSE(row.model.isEmpty());
    // held for at least 2 s: the file holds at least that, and never more than the wall time around it
    const double seconds = std::chrono::duration<double>(row.duration).count();
    // The key is held for at least 2.0 + 0.3 = 2.3 s after the start has completed, so 1.9 leaves
    // 0.4 s for audio lost at the ends.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LE(seconds, outcome.wallSeconds + 0.1);
    EXPECT_TRUE(outcome.fileExists);
}

TEST(DictationEndToEnd, PocketsphinxTranscriptReachesTheTarget)
{
    // What a real recogniser hears cannot be foretold, so any text ends the wait. The target is
    // then compared with the stored row, and the wording is only checked loosely.
    const auto outcome = dictate(
        { QStringLiteral("--engine"), QStringLiteral("pocketsphinx") },
        [](const QTemporaryDir& dir) { return speechFile(dir, QStringLiteral("one two three four five six")); },
        [](const QString& pasted) { return !pasted.isEmpty(); });
    ASSERT_EQ(outcome.rows.size(), 1u);
    EXPECT_EQ(outcome.pasted, outcome.rows[0].generatedText);
    // Numbers are what the small US English model hears most reliably through a microphone path.
    const QStringList keyWords { "two", "three", "four", "five", "six" };
    int heard = 0;
    for (const auto& word : keyWords)
        heard += outcome.pasted.contains(word, Qt::CaseInsensitive) ? 1 : 0;
    // Two of the five words are enough. The search ignores case and also finds a word inside a
    // longer one, so "sixty" would count for "six".
    EXPECT_GE(heard, 2) << outcome.pasted.toStdString();
}

namespace {
// The history page's list over the run's storage, as the signed-in app builds it.
std::unique_ptr<HistorySliverList> historyList(RunStorage& run, DictationBloc& dictation)
{
    HistoryListDependencies deps { .database = run.database, .files = run.recordingFileStore };
    // The list's callback cannot wait for a task, so the retry runs on its own. It holds the
    // dictation by reference, and the list also gets a pointer into its controller: the dictation
    // must outlive the list, which is why the test creates it first.
    deps.retryTranscription = [&dictation](const RecordingId& id) {
        startDetached(dictation.retryTranscription(id.id), QStringLiteral("transcribe again"));
    };
    deps.retrying = &dictation.controller().retrying();
    auto list = std::make_unique<HistorySliverList>(deps, std::nullopt, 16, 16);
    // onlyTile() asks for visible tiles, so the list needs a size and has to be shown even though
    // nobody looks at it.
    list->resize(500, 400);
    list->show();
    return list;
}

// Null when there is no tile or more than one, so it serves as a wait condition as well. Callers
// ask again each time instead of keeping the pointer, and so do not depend on a tile surviving an
// update of the list.
RecordingTile* onlyTile(const HistorySliverList& list)
{
    const auto tiles = list.visibleTiles();
    return tiles.size() == 1 ? tiles.first() : nullptr;
}
} // namespace

TEST(DictationEndToEnd, ADictationWhileTheServiceIsDownIsKeptAndTranscribedLater)
{
    DictationRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.setUp({ .serviceArgs = { QStringLiteral("--engine"), QStringLiteral("fixed"),
                                            QStringLiteral("--fixed-text"), QStringLiteral("Hallo Welt") },
        .name = QStringLiteral("talvo_e2e_kept") }));
    const QString speech = speechFile(rig.dir, QStringLiteral("hello world, this is a dictation test"));
    ASSERT_FALSE(speech.isEmpty());
    // Stopped only after the rig has been set up with the service running, so that it is the
    // dictation that meets a dead service and not the set-up.
    rig.service->stop();

    QString audioPath;
    {
        // Lives in a block of its own, so the component and its list are gone before the storage
        // they work on is replaced below.
        auto dictation = makeDictationBloc(rig.run, *rig.settings, *rig.backend);
        pause(std::chrono::milliseconds(300));
        runTask(dictation->startRecording());
        auto playing = rig.microphone->play(speech);
        pause(std::chrono::milliseconds(1500));
        runTask(dictation->stopRecording(true));

        auto list = historyList(rig.run, *dictation);
        ASSERT_TRUE(waitUntil([&] { return onlyTile(*list) != nullptr; }, std::chrono::seconds(30)));
        // A copy, since the values are still compared after further looks at the list.
        const Recording kept = onlyTile(*list)->recording();
        EXPECT_EQ(kept.transcriptionFailure, TranscriptionFailure::noConnection);
        EXPECT_TRUE(kept.generatedText.isEmpty());
        // Held for 1.5 s, with 0.1 s allowed for audio lost at the ends.
        EXPECT_GE(std::chrono::duration<double>(kept.duration).count(), 1.4);
        EXPECT_EQ(
            onlyTile(*list)->shownText(), QStringLiteral("Nicht transkribiert: Der Dienst war nicht erreichbar."));
        // Remembered outside the block, to check after the restart that the very same file is
        // still there.
        audioPath = runTask(rig.run.recordingFileStore->getRecordingPath(kept.fileReference()));
        // The file has to hold audio, not just exist.
        EXPECT_GT(QFileInfo(audioPath).size(), 1000);
        if (playing)
            playing->waitForFinished();
    }

    // The app starts again (history not kept), then the service comes back.
    rig.run = runTask(prepareRunStorage(*rig.storage));
    // Preparing the storage again must spare the audio of a recording without a transcript, or
    // there would be nothing left to retry.
    EXPECT_TRUE(QFileInfo::exists(audioPath));
    rig.service->start();
    auto dictation = makeDictationBloc(rig.run, *rig.settings, *rig.backend);
    auto list = historyList(rig.run, *dictation);
    ASSERT_TRUE(waitUntil([&] { return onlyTile(*list) != nullptr; }, std::chrono::seconds(10)));
    // The row must come back still without a transcript; otherwise the wait after the click would
    // succeed without any retry.
    ASSERT_FALSE(onlyTile(*list)->recording().isTranscribed());
    // Goes the user's way: the click reaches the retry callback set in historyList().
    QTest::mouseClick(onlyTile(*list)->pressable(), Qt::LeftButton);

    // The tile is tested for null within the condition, because the list may show none, or
    // several, at a moment of change.
    ASSERT_TRUE(waitUntil(
        [&] { return onlyTile(*list) && onlyTile(*list)->recording().isTranscribed(); }, std::chrono::seconds(30)));
    const Recording transcribed = onlyTile(*list)->recording();
    EXPECT_EQ(transcribed.generatedText, QStringLiteral("Hallo Welt"));
    EXPECT_FALSE(transcribed.model.isEmpty());
    EXPECT_EQ(onlyTile(*list)->shownText(), QStringLiteral("Hallo Welt"));
    // A successful retry does not remove the audio either.
    EXPECT_TRUE(QFileInfo::exists(audioPath));
    // Retried text lands in the row only: the focus has long moved on.
    pause(std::chrono::milliseconds(300));
    // The pause above gives an unwanted paste time to appear. Both ends are checked: none was
    // requested, and the target is still empty.
    EXPECT_FALSE(rig.pastes->requested.has_value());
    EXPECT_TRUE(rig.targetText().isEmpty());
}

// Runs five dictations against one target and one session, each with the stream treated
// differently, and counts what passed the proxy. Whatever happens to the stream, a long enough
// dictation must end as one row and one paste, with an upload only where the stream did not
// deliver.
TEST(DictationEndToEnd, StreamedWhileSpokenAndUploadedOnceWheneverTheStreamFails)
{
    DictationRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.setUp({ .serviceArgs = { QStringLiteral("--engine"), QStringLiteral("fixed"),
                                            QStringLiteral("--fixed-text"), QStringLiteral("Hallo Welt") },
        .name = QStringLiteral("talvo_e2e_stream") }));
    const QString speech = speechFile(rig.dir, QStringLiteral("hello world"));
    ASSERT_FALSE(speech.isEmpty());
    // The dictation's service client goes through a proxy that can hide, cut or stall the stream.
    talvo::testing::StreamProxy proxy(rig.service->baseUrl());
    // The rig's own backend talks to the service directly, so the test makes a second one that
    // knows only the proxy's address.
    auto backend = runTask(TalvoBackendBloc::create(*rig.auth, proxy.url()));
    backend->api().client().setTimeouts(std::chrono::seconds(30), std::chrono::milliseconds(1500));
    std::vector<Recording> rows;
    // All cases share the session, so `rows` grows from case to case and is not emptied in
    // between.
    auto watching = rig.run.database->recordingsDao()
                        .streamRecordings(rig.run.appSession.id)
                        .listen([&](const std::vector<Recording>& r) { rows = r; });

    struct Case {
        const char* name;
        bool hide;
        talvo::testing::StreamProxy::Stream mode;
        // How long the key is held. It also decides whether the case counts as too short.
        int holdMs;
        // Streams the proxy must have seen opened. A failed one is not tried a second time, so
        // this is 1 at most.
        int streams;
        // Uploads the proxy must have seen: 1 where the stream was hidden or failed, 0 where it
        // delivered or the recording was too short.
        int uploads;
    };
    using Stream = talvo::testing::StreamProxy::Stream;
    // The first case has a dictation component of its own: a "no" from the service stands a minute.
    const Case cases[] = { { "no capability", true, Stream::pass, 1500, 0, 1 },
        { "streamed", false, Stream::pass, 1500, 1, 0 }, { "cut mid-way", false, Stream::cut, 1500, 1, 1 },
        { "stalled", false, Stream::stall, 1500, 1, 1 }, { "too short", false, Stream::pass, 200, 1, 0 } };
    std::unique_ptr<DictationBloc> dictation;
    std::size_t expectedRows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "streamed" needs a new component to be rid of the "no" learnt in the first case. The
        // cases after it keep that component, which also shows that a cut or stalled stream does
        // not stop the next dictation from streaming.
        if (!dictation || c.hide || std::string_view(c.name) == "streamed")
            dictation = makeDictationBloc(rig.run, *rig.settings, *backend);
        // The counts checked at the end of the loop are per case, so they start afresh here,
        // before this case's switches are set.
        proxy.reset();
        proxy.hideCapability = c.hide;
        proxy.stream = c.mode;
        // The table relies on the minimum lying above 200 ms and at or below 1500 ms; if it moves
        // out of that range, the hold times have to move with it.
        const bool tooShort = c.holdMs < DictationRecordingController::minimumRecordingMs;
        pause(std::chrono::milliseconds(300));
        runTask(dictation->startRecording());
        auto playing = rig.microphone->play(speech);
        pause(std::chrono::milliseconds(c.holdMs));
        runTask(dictation->stopRecording(true));
        // Only recordings that are long enough leave a row, so the five cases end with four.
        if (!tooShort)
            ++expectedRows;
        if (tooShort) {
            // No row will come that could be waited for. The closed stream marks the end of the
            // work, and the pause after it gives a wrongly stored row time to show up.
            EXPECT_TRUE(waitUntil([&] { return proxy.streamsClosedByClient == 1; }));
            pause(std::chrono::milliseconds(500));
        } else {
            EXPECT_TRUE(waitUntil([&] { return rows.size() == expectedRows; }, std::chrono::seconds(20)));
        }
        // Fatal, because rows.back() needs a row and a wrong count would upset the cases that
        // follow.
        ASSERT_EQ(rows.size(), expectedRows);
        if (!tooShort) {
            EXPECT_EQ(rows.back().generatedText, QStringLiteral("Hallo Welt"));
            EXPECT_FALSE(rows.back().transcriptionFailure.has_value());
        }
        EXPECT_TRUE(rig.waitForPastes());
        // The target is not cleared between cases, so the text piles up: after the third case it
        // must stand there three times.
        EXPECT_TRUE(
            waitUntil([&] { return rig.targetText().count(QStringLiteral("Hallo Welt")) == int(expectedRows); }));
        // Checked again as an equality, so that a failure prints the number found and a late extra
        // paste has one more chance to be seen.
        EXPECT_EQ(rig.targetText().count(QStringLiteral("Hallo Welt")), int(expectedRows));
        EXPECT_EQ(proxy.streams, c.streams);
        EXPECT_EQ(proxy.uploads, c.uploads);
        if (playing)
            playing->waitForFinished();
    }
    dictation.reset();
}

namespace {
// Real speech of `seconds`: Debian's LibriVox test recordings for pocketsphinx, joined (and repeated)
// to length, as 44.1 kHz stereo for the virtual microphone.
QString librivoxClip(const QTemporaryDir& dir, int seconds)
{
    // Empty result when the test recordings are not installed or sox fails, as with speechFile().
    const QDir source(QStringLiteral("/usr/share/pocketsphinx/test/data/librivox"));
    QStringList parts;
    // Sorted by name, so the joined speech has the same order in each run.
    for (const QString& name : source.entryList({ QStringLiteral("*.wav") }, QDir::Files, QDir::Name))
        parts << source.filePath(name);
    if (parts.isEmpty())
        return {};
    QStringList args { QStringLiteral("-D") };
    // Adds one copy more than there are whole 20 s spans: 2 copies for 20 s, 4 for 60 s. A set
    // that lasts at least 20 s is thus long enough for any length, and the trim below cuts off the
    // rest.
    for (int i = 0; i < 1 + seconds / 20; ++i)
        args << parts;
    const QString clip = dir.filePath(QStringLiteral("librivox-%1.wav").arg(seconds));
    args << QStringLiteral("-r") << QStringLiteral("44100") << QStringLiteral("-c") << QStringLiteral("2") << clip
         << QStringLiteral("trim") << QStringLiteral("0") << QString::number(seconds);
    return talvo::testing::runCommand(QStringLiteral("sox"), args) ? clip : QString();
}
} // namespace

// Not part of the normal test run (scripts/bench-streaming runs it): key-up to text shown with
// pocketsphinx, streamed and uploaded, for a 20 s and a 60 s clip of real speech.
TEST(DictationEndToEnd, DISABLED_StreamingAgainstUpload)
{
    DictationRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.setUp({ .serviceArgs = { QStringLiteral("--engine"), QStringLiteral("pocketsphinx") },
        .name = QStringLiteral("talvo_bench_stream") }));
    talvo::testing::StreamProxy proxy(rig.service->baseUrl());
    auto backend = runTask(TalvoBackendBloc::create(*rig.auth, proxy.url()));
    std::vector<Recording> rows;
    auto watching = rig.run.database->recordingsDao()
                        .streamRecordings(rig.run.appSession.id)
                        .listen([&](const std::vector<Recording>& r) { rows = r; });
    // No language hint: pocketsphinx has only its English model.
    runTask(rig.settings->updateAppSettingsBuilder([](const AppSettings& current) {
        AppSettings changed = current;
        changed.languageMode = LanguageMode::all;
        return changed;
    }));

    // Key-up to the text in the target; the transcript; the row's audio.
    const auto dictate = [&](const QString& clip, int seconds, bool streaming) {
        // Hiding the capability is what forces the upload path; nothing else differs between the
        // two ways.
        proxy.hideCapability = !streaming;
        // A fresh component: what the last one learnt about the service does not carry over.
        auto dictation = makeDictationBloc(rig.run, *rig.settings, *backend);
        // Rows and target text pile up over all dictations of the test, so arrival is judged
        // against the state before this one.
        const std::size_t before = rows.size();
        const QString shownBefore = rig.targetText();
        pause(std::chrono::milliseconds(500));
        runTask(dictation->startRecording());
        auto playing = rig.microphone->play(clip);
        // The whole clip and 0.3 s more: 20,300 ms for the 20 s clip.
        pause(std::chrono::milliseconds(seconds * 1000 + 300));
        const auto keyUp = std::chrono::steady_clock::now();
        // The stop awaits the transcription, which takes a while on the upload path.
        runTask(dictation->stopRecording(true), std::chrono::minutes(5));
        // Any change ends the wait, because the recogniser's words are not known beforehand.
        waitUntil([&] { return rig.targetText() != shownBefore; }, std::chrono::seconds(180));
        const double ms = msBetween(keyUp, std::chrono::steady_clock::now());
        EXPECT_TRUE(waitUntil([&] { return rows.size() == before + 1; }, std::chrono::seconds(30)));
        EXPECT_TRUE(rig.waitForPastes());
        if (playing)
            playing->waitForFinished();
        // The empty recording stands in when no row arrived, since back() must not be called on an
        // empty list.
        return std::make_pair(ms, rows.empty() ? Recording {} : rows.back()); // oldest first
    };
    for (const int seconds : { 20, 60 }) {
        const QString clip = librivoxClip(rig.dir, seconds);
        ASSERT_FALSE(clip.isEmpty());
        // Two separate recordings of the same clip, so their audio is not identical. The times can
        // be compared, the transcripts only roughly.
        const auto [streamedMs, streamed] = dictate(clip, seconds, true);
        const auto [uploadedMs, uploaded] = dictate(clip, seconds, false);
        std::printf("key-up to text, %d s clip: streaming %.0f ms, upload %.0f ms\n", seconds, streamedMs, uploadedMs);
        // The same audio uploaded: the streamed row's own file.
        auto reading = rig.run.recordingFileStore->readFileBinary(streamed.fileReference());
        // To compare transcripts fairly, the file stored by the streamed dictation is now uploaded
        // as it is.
        const QByteArray audio = runTask(std::move(reading));
        const auto again = runTask(backend->manualGateway().createTranscript({ QStringLiteral("audio/flac"),
                                       QStringLiteral("flac"), audio, true, std::nullopt }),
            std::chrono::minutes(5));
        // Printed and not asserted: a differing transcript is a finding of the benchmark, not a
        // failure.
        if (again.generatedText == streamed.generatedText)
            std::printf("  %d s clip: the streamed transcript equals the upload of the same audio (%lld words)\n",
                seconds, static_cast<long long>(streamed.generatedText.split(' ', Qt::SkipEmptyParts).size()));
        else
            std::printf("  %d s clip: streamed \"%s\"\n  uploaded the same audio: \"%s\"\n", seconds,
                qPrintable(streamed.generatedText), qPrintable(again.generatedText));
        std::fflush(stdout);
        // One of the two dictations may stream. A count of 2 would mean that the upload figure was
        // really measured on a stream.
        EXPECT_EQ(proxy.streams, 1);
        // Set back by hand for the next clip length, as this test does not call reset().
        proxy.streams = 0;
    }
}

namespace {
// Meant for comparing two readings: the directory opened for the listing can itself be among the
// entries, in both alike. Without /proc the result is 0.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}
} // namespace

// A soak run, not part of the normal test run (scripts/soak-dictation runs it): many dictations in a
// row through one signed-in core; prints resident memory and open descriptors before and after.
TEST(DictationEndToEnd, DISABLED_ManyDictationsInARow)
{
    // Unset, not a number, zero or negative all mean 200 runs.
    const int runs
        = qEnvironmentVariableIntValue("TALVO_SOAK_RUNS") > 0 ? qEnvironmentVariableIntValue("TALVO_SOAK_RUNS") : 200;
    DictationRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.setUp({ .serviceArgs = { QStringLiteral("--engine"), QStringLiteral("fixed"),
                                            QStringLiteral("--fixed-text"), QStringLiteral("Wort") },
        .name = QStringLiteral("talvo_soak") }));
    std::vector<Recording> rows;
    auto subscription = rig.run.database->recordingsDao()
                            .streamRecordings(rig.run.appSession.id)
                            .listen([&](const std::vector<Recording>& r) { rows = r; });

    auto dictation = makeDictationBloc(rig.run, *rig.settings, *rig.backend);
    pause(std::chrono::milliseconds(300));
    // What the first ten dictations allocate once and keep is not to count as growth, so the first
    // reading is taken just before the eleventh. With ten runs or fewer it is not taken at all and
    // the "before" figures stay 0.
    const int warmUp = 10;
    long rssBefore = 0;
    int fdsBefore = 0;
    int pasted = 0;
    for (int i = 1; i <= runs; ++i) {
        if (i == warmUp + 1) {
            rssBefore = residentKb();
            fdsBefore = openDescriptors();
        }
        // No speech is played: the fixed engine answers "Wort" anyway. The 400 ms below must not
        // fall short of the minimum length, or there would be neither row nor paste.
        runTask(dictation->startRecording());
        pause(std::chrono::milliseconds(400));
        runTask(dictation->stopRecording(true));
        // The target keeps all earlier words, so after run i there must be i of them. A single
        // lost paste leaves the count one behind, and the later runs then count as missed too,
        // each after its full 20 s.
        if (waitUntil([&] { return rig.targetText().count(QStringLiteral("Wort")) == i; }, std::chrono::seconds(20)))
            ++pasted;
        // Lets the row arrive before the next start. The result is dropped because the total is
        // checked at the end.
        waitUntil([&] { return int(rows.size()) == i; }, std::chrono::seconds(10));
    }
    // A short rest before the second reading, so that work from the last dictation can settle.
    pause(std::chrono::milliseconds(500));
    const long rssAfter = residentKb();
    const int fdsAfter = openDescriptors();
    // Counts the audio files on disk, which must match the rows one to one: more would be
    // leftovers, fewer would be lost audio.
    const int files = int(QDir(rig.dir.filePath(QStringLiteral("library/recording_file_store/recordings")))
                              .entryList(QDir::Files)
                              .size());
    std::printf("soak: %d dictations, %d pasted, %zu rows, %d files; resident memory %ld kB -> %ld kB (%+ld kB) after "
                "%d warm-up dictations; open descriptors %d -> %d\n",
        runs, pasted, rows.size(), files, rssBefore, rssAfter, rssAfter - rssBefore, warmUp, fdsBefore, fdsAfter);
    // Only the counts are asserted. Memory and descriptors are printed for the reader to judge,
    // with no limit set here.
    EXPECT_EQ(pasted, runs);
    EXPECT_EQ(int(rows.size()), runs);
    EXPECT_EQ(files, runs);
    EXPECT_TRUE(rig.waitForPastes());
}
