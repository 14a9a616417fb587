/*
 * Tests DictationBloc from key press to stored row without a real microphone, transcription
 * service or clipboard, and with a clock that is moved by hand. A test builds a Harness, which
 * owns the bloc and a FakeRecorder; the bloc calls out through Ports, which notes the call in the
 * harness lists and answers from the harness flags. Tests set flags, move time with advance(),
 * drive the bloc through start and stop, then compare the lists and the controller's state.
 * Closing a gate holds a recorder or transcription step half-way, so a second start, a retry or a
 * teardown can run against it. Work that finishes later is awaited with waitUntil or drainEvents
 * before it is checked.
 */
#include "talvo_app/dictation/dictation_bloc.h"
#include "pemra_utils/error.h"
#include "testing/test_support.h"
#include "testing/fakes/fake_recorder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::FakeRecorder;
using talvo::testing::Gate;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

struct Harness {
    // Only declared here, because the inline bodies of Ports use the fields below and so need the
    // complete Harness.
    struct Ports;
    QTemporaryDir dir;
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    // Fake monotonic time in microseconds. It stands still until advance() moves it, so elapsed
    // times are exact and a limit can be hit to the millisecond.
    qint64 nowMicros = 1'000'000;
    // Engaged with default values; a test may dereference it to change one setting, or set it to
    // nullopt to act out settings that are absent.
    std::optional<DictationSettings> settings = DictationSettings {};
    QList<TranscriptRequest> requests;
    QList<NewRecordingRow> rows;
    QList<QPair<QString, TranscriptResult>> storedTranscripts;
    QList<QPair<QString, TranscriptionFailure>> marked;
    // The answer of classifyFailure(), whatever the exception was. It is read at the moment of the
    // failure, so a test can change it between two attempts.
    TranscriptionFailure failureKind = TranscriptionFailure::serviceError;
    QStringList pastedViaClipboard, typed, clipboard, simpleToasts, errorToasts;
    // Waits the bloc asked for. They are noted but never spent, so a test sees their length
    // without slowing down.
    QList<std::chrono::milliseconds> delays;
    // While closed it holds createTranscript() after the request has been noted, which leaves a
    // dictation in its converting state.
    Gate transcriptGate;
    bool failTranscript = false;
    bool failPaste = false;
    bool pasteAnswersFalse = false;
    std::optional<QString> pasteUnavailable;
    QStringList errorToastTexts;
    // Number of clock queries, kept so a test can prove that a destroyed bloc no longer reads the
    // time.
    int clockReads = 0;
    int transcriptCount = 0;
    // Declared last so that it is destroyed first: the ports it calls hold a reference to this
    // harness and write into the fields above.
    std::unique_ptr<DictationBloc> bloc;

    // Defined after Ports, since make_shared needs that type complete.
    Harness();

    // Goes through bloc, so neither this nor status() and recording() may be called once a test
    // has reset it.
    DictationRecordingController& controller() { return bloc->controller(); }
    DictationRecordingStatus status() { return controller().recordingStatus().value(); }
    bool recording() { return controller().dictationController().isRecording().value(); }
    // Takes milliseconds and keeps microseconds: advance(250) adds 250,000.
    void advance(qint64 ms) { nowMicros += ms * 1000; }
    // Runs the task to its end before returning. A test that has to look at a start or stop
    // half-way closes a gate and calls the bloc directly, keeping the task.
    void start() { talvo::testing::runTask(bloc->startRecording()); }
    void stop(bool keyUp) { talvo::testing::runTask(bloc->stopRecording(keyUp)); }
};

// The ports on the harness: what the dictation asks for is noted there and answered from it.
struct Harness::Ports final : DictationPorts {
    // Keeps a reference, not a copy, so the harness has to stay at its address for as long as the
    // bloc can call the ports.
    explicit Ports(Harness& harness)
        : h(harness)
    {
    }
    Harness& h;

    // The file name is the recording id plus .flac, which lets tests compare a row's id with the
    // path the recorder was given.
    QCoro::Task<QString> recordingPath(QString id) override { co_return h.dir.filePath(id + ".flac"); }
    QCoro::Task<void> createRecordingFolder() override { co_return; }
    // A fixed value, unlike the times the tests advance by, so a row showing 1234 ms got its
    // duration from this port and not from the clock.
    QCoro::Task<std::chrono::milliseconds> duration(QByteArray) override { co_return std::chrono::milliseconds(1234); }
    QCoro::Task<TranscriptResult> createTranscript(TranscriptRequest r) override
    {
        h.requests << r;
        // The number is taken before the gate, so texts are numbered by order of request, and
        // failed requests count too: after two failures the next answer is "Hallo Welt 3".
        const int n = ++h.transcriptCount;
        co_await h.transcriptGate.pass();
        // Checked after the gate, so the value at the time of release decides, not the one at the
        // time of the request.
        if (h.failTranscript)
            throw Error(QStringLiteral("Exception: Failed to create transcript: 500"));
        co_return TranscriptResult { QStringLiteral("Hallo Welt %1").arg(n), QStringLiteral("fixed") };
    }
    // No stream is offered, so the transcripts in these tests come from createTranscript() and can
    // be counted in requests.
    std::unique_ptr<TranscriptStreamPort> openTranscriptStream(TranscriptRequest) override { return nullptr; }
    QCoro::Task<void> insertRecording(NewRecordingRow row) override
    {
        h.rows << row;
        co_return;
    }
    QCoro::Task<QByteArray> readRecording(QString id) override
    {
        QFile f(h.dir.filePath(id + ".flac"));
        // A missing file becomes an exception, which is how a retry for an unknown id fails before
        // anything is sent.
        if (!f.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Could not read ") + f.fileName());
        co_return f.readAll();
    }
    QCoro::Task<void> storeTranscript(QString id, TranscriptResult result) override
    {
        h.storedTranscripts << qMakePair(id, result);
        co_return;
    }
    QCoro::Task<void> markUntranscribed(QString id, TranscriptionFailure failure) override
    {
        h.marked << qMakePair(id, failure);
        co_return;
    }
    // Ignores the exception, so a test picks the reason independently of the error text that
    // createTranscript() throws.
    TranscriptionFailure classifyFailure(std::exception_ptr) override { return h.failureKind; }
    std::optional<DictationSettings> settings() override { return h.settings; }
    QCoro::Task<bool> pasteViaClipboard(QString t) override
    {
        // Throws before the text is noted, so a paste error leaves pastedViaClipboard empty, while
        // a paste that answers false has its text in the list.
        if (h.failPaste)
            throw Error(QStringLiteral("PlatformException(BAD_ARGS, Missing text)"));
        h.pastedViaClipboard << t;
        co_return !h.pasteAnswersFalse;
    }
    QCoro::Task<bool> pasteByTyping(QString t) override
    {
        h.typed << t;
        co_return !h.pasteAnswersFalse;
    }
    std::optional<QString> pasteUnavailableReason() override { return h.pasteUnavailable; }
    void setClipboardText(QString t) override { h.clipboard << t; }
    void showSimpleToast(QString title, QString) override { h.simpleToasts << title; }
    void showErrorToast(QString title, QString text) override
    {
        h.errorToasts << title;
        h.errorToastTexts << text;
    }
    qint64 monotonicMicros() override
    {
        // Counted on every call, even though the answer changes only through advance().
        ++h.clockReads;
        return h.nowMicros;
    }
    QCoro::Task<void> delay(std::chrono::milliseconds ms) override
    {
        h.delays << ms;
        co_return;
    }
};

Harness::Harness()
{
    // The devices are set before the bloc exists and the event loop is drained below, because a
    // test reads both of them from a harness it has only just built.
    recorder->devices = { { "mic-1", "Built-in" }, { "mic-2", "Headset" } };
    // Makes the fake leave a file behind on stop; with false the recording ends without audio.
    recorder->stopWritesFile = true;
    DictationBloc::Options options;
    options.recorder = recorder;
    // The bloc shares ownership of the ports, but they point back to this harness, so the bloc
    // must not outlive it.
    options.ports = std::make_shared<Ports>(*this);
    options.appSessionId = 7;
    bloc = std::make_unique<DictationBloc>(std::move(options));
    // Lets work queued during construction finish, so tests begin from a settled bloc.
    drainEvents();
}

} // namespace

// One key serves two habits. A release 100 ms after the press counts as a tap and leaves the
// recording on; a release at 500 ms ends it. The test then follows that recording into its row,
// its pasted text and its file.
TEST(Dictation, HoldToTalkAndTapToStartFollowTheSingleKeyRule)
{
    Harness h;
    h.start();
    ASSERT_TRUE(h.recording());
    EXPECT_EQ(h.status(), DictationRecordingStatus::recording);
    // Remembered now so the row's id can be matched with the file that the first and only start
    // opened.
    const QString firstPath = h.recorder->path;

    h.advance(100);
    h.stop(true); // quick tap: keeps recording
    EXPECT_TRUE(h.recording());
    EXPECT_EQ(h.recorder->stops, 0);

    h.start(); // second key-down refused
    EXPECT_EQ(h.recorder->starts, 1);

    // The clock now stands at 100 + 400 = 500 ms after the start, so this key-up is a real stop.
    h.advance(400);
    h.stop(true);
    ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 1; }));
    // One entry although stop was called twice: the tap that kept recording asked for no wait.
    EXPECT_EQ(h.delays, QList<std::chrono::milliseconds> { std::chrono::milliseconds(50) });
    const auto& row = h.rows[0];
    EXPECT_EQ(h.dir.filePath(row.id + ".flac"), firstPath);
    EXPECT_EQ(row.cloudRecordingId, row.id);
    EXPECT_EQ(row.sessionId, 7);
    EXPECT_EQ(row.model, "fixed");
    EXPECT_EQ(row.generatedText, "Hallo Welt 1");
    EXPECT_EQ(row.duration, std::chrono::milliseconds(1234));
    EXPECT_EQ(h.pastedViaClipboard, QStringList { "Hallo Welt 1" });
    EXPECT_EQ(h.status(), DictationRecordingStatus::finished);
    EXPECT_FALSE(h.controller().startBlocked());
    EXPECT_FALSE(h.controller().stopBlocked());
    EXPECT_TRUE(QFile::exists(firstPath)) << "the FLAC file stays for the details screen";
}

// The minimum length is inclusive: 250 ms is transcribed, 200 ms is refused whether it ends on
// screen or by key-up. A key-up at 200 ms is thus already past the tap that keeps recording at 100
// ms.
TEST(Dictation, TooShortRecordingsAndTheExactMinimum)
{
    struct Case {
        const char* name;
        qint64 afterMs;
        bool keyUp;
        bool accepted;
    };
    const Case cases[] = {
        { "on-screen stop at 200 ms", 200, false, false },
        { "key-up at 200 ms", 200, true, false },
        { "stop at exactly 250 ms", 250, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.start();
        h.advance(c.afterMs);
        h.stop(c.keyUp);
        drainEvents();
        if (c.accepted) {
            ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 1; }));
            EXPECT_EQ(h.controller().transcribeError().value(), nullptr);
        } else {
            EXPECT_EQ(h.status(), DictationRecordingStatus::error);
            ASSERT_NE(h.controller().transcribeError().value(), nullptr);
            // The type of the error is what sets a too-short recording apart from a failed one; no
            // toast goes with it.
            EXPECT_NE(
                dynamic_cast<const RecordingTooShortTranscribeError*>(h.controller().transcribeError().value().get()),
                nullptr);
            EXPECT_TRUE(h.requests.isEmpty()) << "nothing is sent";
            EXPECT_TRUE(h.rows.isEmpty());
            EXPECT_TRUE(h.simpleToasts.isEmpty() && h.errorToasts.isEmpty()) << "no toast";
            EXPECT_FALSE(h.recording());

            // the next start clears the error and the levels
            h.start();
            EXPECT_EQ(h.controller().transcribeError().value(), nullptr);
            EXPECT_EQ(h.controller().amplitudeHistory().value(), std::nullopt);
            EXPECT_EQ(h.status(), DictationRecordingStatus::recording);
        }
    }
}

TEST(Dictation, StartsDuringTheStopAreRefused)
{
    Harness h;
    h.start();
    h.advance(500);
    // Holds the recorder inside its stop, so the state between "told to stop" and "audio
    // available" can be observed.
    h.recorder->stopGate.closed = true;
    // Called on the bloc and not through h.stop(), which would try to run the task to its end
    // while the gate is closed.
    auto stopping = h.bloc->stopRecording(true);
    drainEvents();
    // the recorder was told to stop, the bytes are not read yet: the controller refuses
    EXPECT_FALSE(h.recording());
    EXPECT_TRUE(h.controller().startBlocked());
    h.start();
    EXPECT_EQ(h.recorder->starts, 1);
    h.recorder->stopGate.release();
    // The task must be finished before the rows are counted, and the refused start must not have
    // disturbed it: one recording, one row.
    talvo::testing::runTask(std::move(stopping));
    EXPECT_EQ(h.rows.size(), 1);
}

// The language is "de" only when settings exist and German mode is on; otherwise none is sent.
// Post-processing is on unless the settings turn it off, so absent settings give no language but
// still post-processing.
TEST(Dictation, RequestCarriesLanguageAndPostProcessingFromTheSettings)
{
    struct Case {
        const char* name;
        std::optional<DictationSettings> settings;
        std::optional<QString> language;
        bool postProcessing;
    };
    DictationSettings all;
    all.germanLanguageMode = false;
    DictationSettings noPost;
    noPost.enablePostProcessing = false;
    const Case cases[] = {
        { "defaults: German, flag absent", DictationSettings {}, QStringLiteral("de"), true },
        { "all languages", all, std::nullopt, true },
        { "post-processing off", noPost, QStringLiteral("de"), false },
        { "settings absent", std::nullopt, std::nullopt, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Set after the bloc was built, so the request is right only if the settings are read at
        // the time of the dictation.
        h.settings = c.settings;
        h.start();
        h.advance(300);
        h.stop(false);
        ASSERT_TRUE(waitUntil([&] { return h.requests.size() == 1; }));
        const auto& r = h.requests[0];
        EXPECT_EQ(r.mimeType, "audio/flac");
        EXPECT_EQ(r.fileExtension, "flac");
        // fLaC is the marker every FLAC stream begins with, so this shows that the recorded file's
        // content was sent and not just its name.
        EXPECT_TRUE(r.bytes.startsWith("fLaC"));
        EXPECT_EQ(r.language, c.language);
        EXPECT_EQ(r.enablePostProcessing, c.postProcessing);
    }
}

TEST(Dictation, PasteModesAndPasteFailureStillStoreTheRow)
{
    // A failed paste (an error or a plug-in answering false) says so and leaves the text on the
    // clipboard; on a session without synthetic input the cursor modes fall back to the clipboard.
    struct Case {
        const char* name;
        AutoPasteType mode;
        bool failPaste, answersFalse, unavailable;
        // How many entries each list must hold afterwards. For "paste answers false" that is 1, 0,
        // 1, 1: the paste was tried, the text was also put on the clipboard, and one toast was
        // shown.
        int viaClipboard, typed, clipboard, errorToasts;
    };
    const Case cases[] = {
        { "via clipboard", AutoPasteType::cursorViaClipboard, false, false, false, 1, 0, 0, 0 },
        { "typing", AutoPasteType::cursorLegacy, false, false, false, 0, 1, 0, 0 },
        { "clipboard only", AutoPasteType::clipboard, false, false, false, 0, 0, 1, 0 },
        { "none", AutoPasteType::none, false, false, false, 0, 0, 0, 0 },
        { "paste error", AutoPasteType::cursorViaClipboard, true, false, false, 0, 0, 1, 1 },
        { "paste answers false", AutoPasteType::cursorViaClipboard, false, true, false, 1, 0, 1, 1 },
        { "typing answers false", AutoPasteType::cursorLegacy, false, true, false, 0, 1, 1, 1 },
        { "wayland, via clipboard", AutoPasteType::cursorViaClipboard, false, false, true, 0, 0, 1, 1 },
        { "wayland, typing", AutoPasteType::cursorLegacy, false, false, true, 0, 0, 1, 1 },
        { "wayland, clipboard only", AutoPasteType::clipboard, false, false, true, 0, 0, 1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.settings->autoPasteType = c.mode;
        h.failPaste = c.failPaste;
        h.pasteAnswersFalse = c.answersFalse;
        if (c.unavailable)
            h.pasteUnavailable = QStringLiteral("This is a Wayland session.");
        h.start();
        h.advance(300);
        h.stop(false);
        // Awaited in each case, failed pastes included: the outcome of the paste must not decide
        // whether the row is stored.
        ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 1; }));
        // The wait above ends as soon as the row is there; draining lets anything still queued
        // reach the lists before they are counted.
        drainEvents();
        EXPECT_EQ(h.pastedViaClipboard.size(), c.viaClipboard);
        EXPECT_EQ(h.typed.size(), c.typed);
        EXPECT_EQ(h.clipboard.size(), c.clipboard);
        EXPECT_EQ(h.errorToasts.size(), c.errorToasts);
        if (c.clipboard)
            EXPECT_EQ(h.clipboard.last(), "Hallo Welt 1");
        if (c.errorToasts && !c.unavailable) {
            EXPECT_EQ(h.errorToasts[0], "Error pasting text");
            EXPECT_TRUE(h.errorToastTexts[0].contains("on the clipboard")) << h.errorToastTexts[0].toStdString();
        }
        // Clipboard-only mode never needed synthetic input, so it shows no toast even when pasting
        // is unavailable and is left out here.
        if (c.unavailable && c.errorToasts) {
            // said once, not at every dictation
            h.start();
            h.advance(300);
            h.stop(false);
            ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 2; }));
            drainEvents();
            EXPECT_EQ(h.errorToasts, QStringList { "Pasting is not available" });
            EXPECT_EQ(h.clipboard, (QStringList { "Hallo Welt 1", "Hallo Welt 2" }));
        }
    }
}

// A failed request must not cost the user the audio: the row is stored with the reason and an
// empty text, the file stays under the row's id, nothing is pasted and a new start is possible.
TEST(Dictation, ATranscriptionFailureKeepsTheRecordingAsAnUntranscribedRow)
{
    Harness h;
    h.failTranscript = true;
    h.failureKind = TranscriptionFailure::noConnection;
    h.start();
    h.advance(300);
    h.stop(false);
    ASSERT_TRUE(waitUntil([&] { return !h.errorToasts.isEmpty(); }));
    EXPECT_EQ(h.errorToasts, QStringList { "Error during recording" });
    EXPECT_TRUE(h.errorToastTexts.value(0).contains(QStringLiteral("kept in the history")))
        << h.errorToastTexts.value(0).toStdString();
    EXPECT_EQ(h.status(), DictationRecordingStatus::error);
    ASSERT_EQ(h.rows.size(), 1);
    const NewRecordingRow& row = h.rows[0];
    EXPECT_EQ(row.transcriptionFailure, TranscriptionFailure::noConnection);
    EXPECT_EQ(row.sessionId, 7);
    EXPECT_EQ(row.duration, std::chrono::milliseconds(1234));
    EXPECT_TRUE(row.generatedText.isEmpty());
    EXPECT_EQ(row.cloudRecordingId, row.id);
    EXPECT_EQ(QFileInfo(h.recorder->path).completeBaseName(), row.id);
    EXPECT_TRUE(QFile::exists(h.recorder->path));
    EXPECT_TRUE(h.pastedViaClipboard.isEmpty());
    EXPECT_FALSE(h.controller().startBlocked());
}

// What the home page explains a failed dictation by: the reason its row keeps (none when the recording
// itself failed), the failure's own words, and whether the audio waits in the history.
TEST(Dictation, AFailedDictationPublishesItsReasonAndCause)
{
    const struct {
        const char* name;
        bool failTranscript;
        // Makes the recorder stop without a file, so the failure comes before any request and
        // there is nothing to keep.
        bool noAudio;
        std::optional<TranscriptionFailure> reason;
        const char* cause;
        bool kept;
    } cases[] = {
        { "service unreachable", true, false, TranscriptionFailure::noConnection,
            "Exception: Failed to create transcript: 500", true },
        { "signed out", true, false, TranscriptionFailure::signedOut, "Exception: Failed to create transcript: 500",
            true },
        { "recording without audio", false, true, std::nullopt, "Recording stopped but path is null", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.failTranscript = c.failTranscript;
        // Without an expected reason the classifier would answer "other". The published reason
        // must still be empty, which shows that a failed recording is not given a transcription
        // reason.
        h.failureKind = c.reason.value_or(TranscriptionFailure::other);
        h.recorder->stopWritesFile = !c.noAudio;
        h.start();
        h.advance(300);
        h.stop(false);
        // Looks up the current error on each call and gives null when there is none or it is of
        // another type, so it can be polled.
        const auto published = [&] {
            return dynamic_cast<const DictationFailedTranscribeError*>(h.controller().transcribeError().value().get());
        };
        // Waiting for kept as well as for the error allows the error to be published before the
        // flag has its final value.
        ASSERT_TRUE(waitUntil([&] { return published() && published()->kept == c.kept; }));
        EXPECT_EQ(published()->reason, c.reason);
        EXPECT_EQ(published()->cause, QString::fromUtf8(c.cause));
        EXPECT_EQ(h.status(), DictationRecordingStatus::error);
        EXPECT_FALSE(h.controller().startBlocked());
        EXPECT_EQ(h.rows.size(), c.kept ? 1 : 0);
        // the next dictation starts without the old error
        h.start();
        EXPECT_TRUE(waitUntil([&] { return h.controller().transcribeError().value() == nullptr; }));
    }
}

// Three requests in all: the dictation and the first retry fail, the second retry succeeds. A
// retry updates the existing row through storeTranscript or markUntranscribed and leaves the
// cursor and the clipboard alone, since the user may be working elsewhere by then.
TEST(Dictation, ARetryStoresTheTranscriptWithoutPastingOrMarksTheRowAgain)
{
    Harness h;
    h.failTranscript = true;
    h.start();
    h.advance(300);
    h.stop(false);
    ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 1; }));
    const QString id = h.rows[0].id;

    // Still failing: the row says why, now for this attempt, and a toast tells the user.
    h.failureKind = TranscriptionFailure::timeout;
    // Drops what the dictation itself reported, so that only the retry's toast is compared.
    h.errorToasts.clear();
    runTask(h.bloc->retryTranscription(id));
    EXPECT_EQ(h.errorToasts, QStringList { "Error transcribing recording" });
    // A single entry: the dictation's own failure was stored with insertRecording, and only the
    // retry marks the row.
    EXPECT_EQ(h.marked, (QList<QPair<QString, TranscriptionFailure>> { { id, TranscriptionFailure::timeout } }));
    EXPECT_TRUE(h.storedTranscripts.isEmpty());
    EXPECT_TRUE(h.controller().retrying().value().isEmpty());

    // The service answers: a second request for the same recording while the first runs is ignored.
    h.failTranscript = false;
    h.transcriptGate.closed = true;
    auto first = h.bloc->retryTranscription(id);
    ASSERT_TRUE(waitUntil([&] { return h.controller().retrying().value().contains(id); }));
    // Runs to its end although the gate is still closed, which is possible only because it returns
    // without sending a request of its own.
    runTask(h.bloc->retryTranscription(id));
    h.transcriptGate.release();
    runTask(std::move(first));
    ASSERT_EQ(h.storedTranscripts.size(), 1);
    EXPECT_EQ(h.storedTranscripts[0].first, id);
    // The 3 shows which request the text came from: numbers 1 and 2 were used up by the failed
    // attempts.
    EXPECT_EQ(h.storedTranscripts[0].second.generatedText, QStringLiteral("Hallo Welt 3"));
    EXPECT_EQ(h.requests.size(), 3);
    EXPECT_EQ(h.requests.last().language, QStringLiteral("de"));
    EXPECT_TRUE(h.pastedViaClipboard.isEmpty());
    EXPECT_TRUE(h.typed.isEmpty());
    EXPECT_TRUE(h.clipboard.isEmpty());
    EXPECT_TRUE(h.controller().retrying().value().isEmpty());

    // A recording whose audio is gone cannot be sent; the failure reaches the user.
    h.errorToasts.clear();
    runTask(h.bloc->retryTranscription(QStringLiteral("no-such-recording")));
    EXPECT_EQ(h.errorToasts, QStringList { "Error transcribing recording" });
    // Still 3, because reading the file fails before a request is made.
    EXPECT_EQ(h.requests.size(), 3);
}

// After a failed start the bloc must be as if nothing had begun: no recording id, no block on
// starting and a recorder that was reset. The second start proves that this state is usable.
TEST(Dictation, StartFailureShowsItsToastAndResetsTheRecorder)
{
    Harness h;
    h.recorder->failStart = true;
    h.start();
    EXPECT_EQ(h.simpleToasts, QStringList { "Error starting recording" });
    EXPECT_FALSE(h.controller().startBlocked());
    EXPECT_EQ(h.controller().currentRecordingId(), std::nullopt);
    // Polled, as the reset may finish after the start has returned.
    EXPECT_TRUE(waitUntil([&] { return h.recorder->resets == 1; }));
    h.recorder->failStart = false;
    h.start();
    EXPECT_TRUE(h.recording());
}

// Two dictations overlap: the first waits for its transcript while the second records. The failure
// of the first must not end the second's recording or clear its id.
TEST(Dictation, NextRecordingRunsWhileThePreviousIsTranscribed)
{
    Harness h;
    h.transcriptGate.closed = true;
    h.failTranscript = true; // the first transcription will fail while the second records
    h.start();
    h.advance(300);
    auto first = h.bloc->stopRecording(false);
    // Once the request is noted the first dictation is held at the gate, past the recorder, so the
    // recorder is free for the second start.
    ASSERT_TRUE(waitUntil([&] { return h.requests.size() == 1; }));
    EXPECT_EQ(h.status(), DictationRecordingStatus::converting);

    h.start();
    ASSERT_TRUE(h.recording());
    const QString secondPath = h.recorder->path;
    h.transcriptGate.release();
    talvo::testing::runTask(std::move(first));
    EXPECT_EQ(h.errorToasts, QStringList { "Error during recording" });
    // the failed older pipeline leaves the newer recording alone
    EXPECT_TRUE(h.recording());
    EXPECT_TRUE(h.controller().currentRecordingId().has_value());

    // Changed only after the first task has finished; any earlier and the first transcription
    // could succeed.
    h.failTranscript = false;
    h.advance(300);
    h.stop(true);
    // the older one is kept untranscribed, the newer one stored with its text
    ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 2; }));
    EXPECT_TRUE(h.rows[0].transcriptionFailure.has_value());
    EXPECT_FALSE(h.rows[1].transcriptionFailure.has_value());
    EXPECT_EQ(h.dir.filePath(h.rows[1].id + ".flac"), secondPath);
}

TEST(Dictation, LevelsGrowPerRecordingAndInputDevicesFollowTheSettings)
{
    Harness h;
    EXPECT_EQ(h.bloc->inputDevices().value().size(), 2);
    // No device is selected until an id has been added, even though two are known.
    EXPECT_EQ(h.bloc->selectedInputDevice(), std::nullopt);
    h.bloc->selectedInputDeviceId().add(QStringLiteral("mic-2"));
    ASSERT_TRUE(h.bloc->selectedInputDevice().has_value());
    EXPECT_EQ(h.bloc->selectedInputDevice()->label, "Headset");

    h.start();
    EXPECT_EQ(h.recorder->device->id, "mic-2");
    ASSERT_TRUE(h.recorder->levelSink);
    h.recorder->levelSink(-30);
    h.recorder->levelSink(0);
    const auto levels = h.controller().amplitudeHistory().value();
    ASSERT_TRUE(levels.has_value());
    ASSERT_EQ(levels->size(), 2);
    // Levels are kept in order of arrival and scaled: -30 becomes 0.5 and 0 becomes 1.0.
    EXPECT_DOUBLE_EQ((*levels)[0], 0.5);
    EXPECT_DOUBLE_EQ((*levels)[1], 1.0);
}

// Unlike a stop that leads to a transcription, a too-short one does not block starting, so the old
// stop can finish after a new recording has begun. Its clean-up must then not touch the newer
// recording's state.
TEST(Dictation, AStartDuringATooShortStopKeepsItsIdAndStoresItsRow)
{
    Harness h;
    h.start();
    h.advance(200);
    h.recorder->stopGate.closed = true;
    auto tooShort = h.bloc->stopRecording(false);
    ASSERT_TRUE(waitUntil([&] { return h.recorder->stops == 1; }));
    // the recorder is stopping; a new start is accepted meanwhile
    h.start();
    ASSERT_TRUE(h.recording());
    // Taken before the old stop is let go, to compare with the id after it has finished and with
    // the id of the stored row.
    const auto newId = h.controller().currentRecordingId();
    ASSERT_TRUE(newId.has_value());
    h.recorder->stopGate.release();
    talvo::testing::runTask(std::move(tooShort));

    EXPECT_TRUE(h.recording()) << "the finished too-short stop must leave the newer recording alone";
    EXPECT_EQ(h.controller().currentRecordingId(), newId);
    h.advance(400);
    h.stop(false);
    ASSERT_TRUE(waitUntil([&] { return h.rows.size() == 1; }));
    EXPECT_EQ(h.rows[0].id, *newId);
    EXPECT_TRUE(h.errorToasts.isEmpty());
}

// The start is suspended in the recorder when the bloc goes away. When it is resumed it must not
// continue with members that no longer exist; a clock read would give that away.
TEST(Dictation, ADictationTornDownWhileTheRecorderStartsTouchesNothingAfterwards)
{
    Harness h;
    h.recorder->startGate.closed = true;
    // Kept in a variable declared after h, so the harness and its counters are still there when
    // the start is resumed.
    auto starting = h.bloc->startRecording();
    drainEvents();
    h.bloc.reset(); // sign-out while the microphone opens
    const int readsBefore = h.clockReads;
    h.recorder->startGate.release();
    drainEvents();
    EXPECT_EQ(h.clockReads, readsBefore) << "the stopwatch of a destroyed dictation was started";
}

// Losing the device acts as a stop, with the same minimum length: 800 ms gives a row, 100 ms gives
// none. Unlike a key-up at 100 ms it does not keep recording. The toast names the device in both
// cases.
TEST(Dictation, ALostMicrophoneStopsAndTranscribesWhatWasCaptured)
{
    struct Case {
        const char* name;
        qint64 afterMs;
        int rows;
    };
    const Case cases[] = { { "long enough", 800, 1 }, { "too short", 100, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.start();
        h.advance(c.afterMs);
        ASSERT_TRUE(h.recorder->lostSink);
        h.recorder->lostSink(QStringLiteral("USB Headset"));
        ASSERT_TRUE(waitUntil([&] { return !h.recording(); }));
        drainEvents();
        EXPECT_EQ(h.recorder->stops, 1);
        ASSERT_FALSE(h.errorToasts.isEmpty());
        // Only the first toast is pinned down, so the loss has to be reported before anything
        // else.
        EXPECT_EQ(h.errorToasts[0], "Microphone disconnected");
        EXPECT_TRUE(h.errorToastTexts[0].contains("USB Headset"));
        EXPECT_EQ(h.rows.size(), c.rows);
        EXPECT_FALSE(h.controller().startBlocked());
        // a loss reported when nothing records changes nothing
        h.recorder->lostSink(QStringLiteral("USB Headset"));
        drainEvents();
        EXPECT_EQ(h.recorder->stops, 1);
    }
}
