// The signed-in screens in the gallery: home (compact and expanded) in every dictation status, the
// history empty and filled, and the recording details in each of their states.
#include "talvo_db/app_database.h"
#include "talvo_db/app_settings.h"
#include "pemra_utils/async.h"
#include "talvo_app/shell/authenticated_desktop_header.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "gallery/gallery_registry.h"
#include "talvo_app/screens/history/history_page.h"
#include "talvo_app/screens/home/home_page.h"
#include "pemra_utils/io_file_store.h"
#include "talvo_app/hotkeys/logical_keys.h"
#include "pemra_components/page_container.h"
#include "talvo_app/screens/details/recording_details_page.h"
#include "gallery/still_window.h"
#include "pemra_components/tappable.h"
#include "testing/fakes/fake_dictation_ports.h"
#include "testing/fakes/fake_recorder.h"
#include "pemra_components/toast.h"

#include <QSet>

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <QtEndian>

#include <cmath>

using namespace talvo;
using talvo::gallery::Registration;

namespace {

// The wall-clock time is fixed in the machine's own zone, so a time shown as local time reads the
// same on machines in different zones: at(5, 9, 12) is 5 March 2025, 09:12.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2025, 3, day), QTime(hour, minute), QTimeZone::systemTimeZone());
}

// Builds a finished dictation row from a few varying values; the rest is fixed so that pictures
// stay comparable. The id derives from `n` alone, so two rows in one list must not share a number.
Recording sample(int n, const QString& text, QDateTime created, RecordingStatus status = RecordingStatus::waiting,
    std::optional<QString> edited = std::nullopt)
{
    Recording r;
    // `n` is written in decimal and padded with zeros to twelve digits: 7 becomes 000000000007 in
    // the last group.
    r.id = RecordingId { QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')) };
    r.cloudRecordingId = CloudRecordingId { r.id.id };
    r.sessionId = AppSessionId { 1 };
    r.model = QStringLiteral("whisper-large-v3");
    r.generatedText = text;
    r.editedText = std::move(edited);
    r.status = status;
    r.fileType = RecordingFileType::wav;
    // The same length as the 5.234 second tone that detailsPage() writes, so the row and its audio
    // file agree.
    r.duration = std::chrono::milliseconds(5234);
    r.createdAt = created;
    r.updatedAt = created;
    return r;
}

// Rows run from oldest (09:12) to newest (14:03), and callers rely on positions: detailsPage()
// takes index 1 for its edited text, and historyWithUntranscribed() splits the list at index 3.
// Adding or moving a row means adjusting both.
std::vector<Recording> sampleHistory()
{
    return {
        sample(1, QStringLiteral("Bitte schick mir bis Freitag die überarbeitete Fassung des Angebots."), at(5, 9, 12),
            RecordingStatus::submitted),
        sample(2, QStringLiteral("Termin mit Frau Keller auf Donnerstag verschieben"), at(5, 10, 2),
            RecordingStatus::waiting, QStringLiteral("Termin mit Frau Keller auf Donnerstag, 14 Uhr, verschieben.")),
        sample(3, QStringLiteral("Notiz: Zahlen für das dritte Quartal prüfen."), at(5, 10, 40),
            RecordingStatus::cancelled),
        sample(4,
            QStringLiteral("Sehr geehrte Damen und Herren, vielen Dank für Ihre Anfrage vom letzten Dienstag. Gerne "
                           "bestätigen wir Ihnen den Liefertermin für die zweite Märzhälfte. Die Rechnung folgt wie "
                           "gewohnt mit der Lieferung, zahlbar innerhalb von vierzehn Tagen ohne Abzug. Für Rückfragen "
                           "stehe ich Ihnen jederzeit gern zur Verfügung. Mit freundlichen Grüßen"),
            at(5, 11, 3)),
        sample(5, QStringLiteral("Einkaufsliste: Kaffee, Milch, Haferflocken."), at(5, 14, 3)),
    };
}

// Starts from an ordinary sample row and takes away what only a transcription could supply, the
// text and the model. The file type and duration stay, as the audio itself was recorded.
Recording untranscribed(int n, QDateTime created, TranscriptionFailure failure, qint64 session)
{
    Recording r = sample(n, QString(), std::move(created));
    r.model.clear();
    r.sessionId = AppSessionId { session };
    r.transcriptionFailure = failure;
    return r;
}

// Two runs: the earlier with a dictation the service never saw, the current one ending with another.
std::vector<Recording> historyWithUntranscribed()
{
    auto rows = sampleHistory();
    for (std::size_t i = 0; i < 3; ++i)
        rows[i].sessionId = AppSessionId { 1 };
    // The session numbers are given out by index, so this must happen before the insertion below
    // shifts the later rows by one.
    for (std::size_t i = 3; i < rows.size(); ++i)
        rows[i].sessionId = AppSessionId { 2 };
    // Index 3 lies between the rows of 10:40 and 11:03, so the row from 10:55 keeps the list in
    // time order and becomes the last one of run 1.
    rows.insert(rows.begin() + 3, untranscribed(6, at(5, 10, 55), TranscriptionFailure::timeout, 1));
    // Number 7 is tied to kNewestUntranscribedId, which spells out the id that sample() builds
    // from it.
    rows.push_back(untranscribed(7, at(5, 14, 20), TranscriptionFailure::noConnection, 2));
    return rows;
}

// Must equal the id of the row that historyWithUntranscribed() appends last. If the two drift
// apart, the retrying picture marks a recording that is not in its list.
const QString kNewestUntranscribedId = QStringLiteral("00000000-0000-4000-8000-000000000007");

// One dictation component and its fake clock per picture.
struct DictationFixture {
    // The fixture keeps its own reference to the ports it hands to the component, because
    // applyState() moves the fake clock through it later. It is declared before `bloc` and
    // therefore destroyed after it.
    std::shared_ptr<talvo::testing::FakeDictationPorts> ports = std::make_shared<talvo::testing::FakeDictationPorts>();
    std::unique_ptr<DictationBloc> bloc;

    DictationFixture()
    {
        DictationBloc::Options options;
        options.recorder = std::make_shared<talvo::testing::FakeRecorder>();
        options.ports = ports;
        options.appSessionId = 1;
        bloc = std::make_unique<DictationBloc>(std::move(options));
    }
};

// `error` and `serviceDown` publish the same status and differ only in the error object behind it.
// `secondRecording` has the recorder running while the status already says finished.
enum class HomeState { idle, recording, converting, finished, error, serviceDown, secondRecording };

// Two waves of different period are multiplied to look like bursts of speech, without randomness,
// so repeated runs draw the same levels. Both factors are at most 1, which keeps values between
// 0.25 and 0.80; the first one is exactly 0.25.
std::vector<double> speechLevels(int count)
{
    std::vector<double> levels;
    for (int i = 0; i < count; ++i)
        levels.push_back(
            std::clamp(0.25 + 0.55 * std::abs(std::sin(i * 0.37)) * std::abs(std::cos(i * 0.11)), 0.0, 1.3));
    return levels;
}

// Puts the dictation into `state` (the recorder runs for the recording state, with 1:23 on the clock).
void applyState(DictationFixture& f, HomeState state)
{
    auto& controller = f.bloc->controller();
    auto& recorder = controller.dictationController();
    switch (state) {
    case HomeState::idle:
        return;
    case HomeState::recording:
    case HomeState::secondRecording:
        // The recording is started before the clock moves. With the clock set first, start and
        // current time would be equal and the stopwatch would have nothing to show.
        startDetached(recorder.startRecording(QDir::temp().filePath(QStringLiteral("gallery.flac")), std::nullopt));
        // Microseconds: 83,400,000 are 83.4 seconds, or 1:23 in whole seconds.
        f.ports->nowMicros = 83'400'000;
        // the second: the first recording's text has just come in while this one runs
        controller.recordingStatus().add(
            state == HomeState::recording ? DictationRecordingStatus::recording : DictationRecordingStatus::finished);
        controller.amplitudeHistory().add(speechLevels(64));
        return;
    case HomeState::converting:
    case HomeState::finished:
    case HomeState::error:
    case HomeState::serviceDown: {
        // a finished take of 7 seconds on the stopwatch
        auto take = [](DictationFixture* f) -> QCoro::Task<void> {
            // Reached through the pointer parameter, not a capture: parameters are copied into the
            // coroutine's frame, while captures would live in the lambda object, which is gone
            // once this case returns.
            auto& recorder = f->bloc->controller().dictationController();
            co_await recorder.startRecording(QDir::temp().filePath(QStringLiteral("gallery.flac")), std::nullopt);
            // Moved between start and stop, so the take gets a length of 7.4 seconds.
            f->ports->nowMicros = 7'400'000;
            co_await recorder.stopRecording();
        };
        startDetached(take(&f));
        controller.amplitudeHistory().add(speechLevels(140));
        // `error` and `serviceDown` both end in the last branch; the error added below is what
        // tells them apart.
        controller.recordingStatus().add(state == HomeState::converting ? DictationRecordingStatus::converting
                : state == HomeState::finished                          ? DictationRecordingStatus::finished
                                                                        : DictationRecordingStatus::error);
        if (state == HomeState::error)
            controller.transcribeError().add(std::make_shared<RecordingTooShortTranscribeError>());
        if (state == HomeState::serviceDown)
            controller.transcribeError().add(std::make_shared<DictationFailedTranscribeError>(
                TranscriptionFailure::noConnection, QStringLiteral("Connection refused"), true));
        return;
    }
    }
}

// The argument is ignored: the text comes from the default settings, so pictures do not depend on
// the keys a caller passes.
QString hotkeyText(const std::vector<LogicalKey>&)
{
    return parseHotkey(AppSettings().hotkeys);
}

// Keeps the fixtures of one picture alive as long as its widget.
template <typename T> T* keep(QWidget* owner, T* value)
{
    // `destroyed` is emitted by the QObject destructor, after the owner's own destructor has run
    // and QWidget has deleted its child widgets. Widgets that hold references into the fixture are
    // therefore gone before it is freed. `owner` must be the outermost widget using `value`, and
    // nothing else may delete `value`.
    QObject::connect(owner, &QObject::destroyed, [value] { delete value; });
    return value;
}

// The pages receive the addresses of these members, so a fixture is created on the heap, never
// moved, and handed to keep().
struct HomeFixture {
    DictationFixture dictation;
    DataSubject<std::optional<AppSettings>> settings { std::nullopt };
    DataSubject<QSet<QString>> retrying { {} };
};

// "Erneut transkribieren" is offered; `retrying` lists the recordings shown as being sent again.
void offerRetry(HistoryListDependencies& history, DataSubject<QSet<QString>>& retrying)
{
    history.retryTranscription = [](const RecordingId&) {};
    // Only the address is stored, so the set must outlive the list. Callers pass the member of a
    // HomeFixture that keep() ties to the page.
    history.retrying = &retrying;
}

// The signed-in header with a name longer than the compact bar has room for.
QWidget* signedInHeader()
{
    // The header is given these objects directly, so they are static and outlive the individual
    // pictures. As locals they are created on the first call, when the application object already
    // exists, and not during static initialization like the registrations.
    static NavigationBloc navigation(nullptr, gallery::stillWindow());
    static HeaderToggles::UserSubject user { AuthUser { .id = QStringLiteral("u1"),
        .email = QStringLiteral("ada@talvo.app"),
        .name = QStringLiteral("Ada Lovelace-Byron") } };
    return new AuthenticatedDesktopHeader(navigation, user, NavigationState::home, nullptr, &gallery::stillWindow());
}

// Builds a home page with its own fixture and brings it into the wanted state. The sequence is
// settings, page, ownership, dictation state, rows; `untranscribed` matters only together with
// `withHistory`.
QWidget* homePage(
    HomePageType type, HomeState state, bool withHistory, bool untranscribed = false, bool withHeader = false)
{
    auto* fixture = new HomeFixture;
    AppSettings settings;
    settings.homePageType = type;
    // Published before the page is constructed, so the page finds its type in the settings from
    // the beginning.
    fixture->settings.add(settings);
    HomePageDependencies deps;
    deps.dictation = fixture->dictation.bloc.get();
    deps.settings = &fixture->settings;
    deps.hotkeyText = hotkeyText;
    deps.openHistory = [] {};
    offerRetry(deps.history, fixture->retrying);
    if (withHeader)
        deps.buildHeader = [] { return signedInHeader(); };
    auto* page = new HomePage(std::move(deps));
    // From here the page owns the fixture; deleting the page after a picture frees the dictation
    // component and the subjects too.
    keep(page, fixture);
    // Applied once the page exists, so the state reaches it as updates, the way a running
    // dictation would deliver them.
    applyState(fixture->dictation, state);
    // A page may come without a list; `withHistory` then has no effect.
    if (withHistory && page->list()) {
        auto rows = untranscribed ? historyWithUntranscribed() : sampleHistory();
        // Of the seven rows, numbers 1, 2, 3 and 6 belong to session 1 and are dropped; 4, 5 and 7
        // remain, with the untranscribed one last.
        if (untranscribed) // the home list shows this run only
            std::erase_if(rows, [](const Recording& r) { return r.sessionId != AppSessionId { 2 }; });
        page->list()->setRecordings(std::move(rows));
    }
    return page;
}

// The page as the signed-in shell frames it: the page header with its title and back action.
QWidget* framed(const ScreenPage& page)
{
    // The back action does nothing when used, but it has to be supplied for the header to show it.
    return new PageContainer(page.title, page.content, page.actions, PageHeaderBackAction { [](QWidget*) {} });
}

// `untranscribed` and `retrying` use the same rows; the latter also marks the newest row as being
// sent again.
enum class HistoryEntries { none, sample, untranscribed, retrying };

// Unlike homePage(), this goes through buildHistoryPage(), so the list is not handed out and has
// to be looked up in the finished content before it can be filled.
QWidget* historyPage(HistoryEntries entries)
{
    auto* fixture = new HomeFixture;
    HistoryPageDependencies deps;
    deps.dictation = fixture->dictation.bloc.get();
    deps.hotkeyText = [] { return parseHotkey(AppSettings().hotkeys); };
    offerRetry(deps.history, fixture->retrying);
    // Set before the page is built, so the row is already marked when the list first creates its
    // tiles.
    if (entries == HistoryEntries::retrying)
        fixture->retrying.add({ kNewestUntranscribedId });
    ScreenPage page = buildHistoryPage(std::move(deps));
    if (entries != HistoryEntries::none)
        if (auto* list = page.content->findChild<HistorySliverList*>())
            list->setRecordings(entries == HistoryEntries::sample ? sampleHistory() : historyWithUntranscribed());
    auto* frame = framed(page);
    // The fixture is tied to the frame and not to the inner content, because the frame is the
    // outermost widget and the one whose deletion ends the picture.
    keep(frame, fixture);
    return frame;
}

// Shorthand for the plain pictures. A HistoryEntries argument still selects the other overload,
// since a scoped enum does not convert to bool.
QWidget* historyPage(bool withEntries)
{
    return historyPage(withEntries ? HistoryEntries::sample : HistoryEntries::none);
}

// A 16 kHz mono WAV of a soft tone, so the player has something real to load.
QByteArray toneWav(double seconds)
{
    const int rate = 16000;
    const int samples = static_cast<int>(seconds * rate);
    // A 44 byte header followed by two bytes per sample: one second gives 16,000 samples and
    // 32,044 bytes.
    QByteArray data(44 + samples * 2, '\0');
    // WAV stores its numbers in little-endian order, so they are converted explicitly and do not
    // depend on the byte order of the machine.
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, data.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, data.data() + at); };
    memcpy(data.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes, the tag and this field itself: 44 - 8 = 36 plus
    // the sample data.
    put32(4, 36 + samples * 2);
    // Eight characters without a terminator: the form type "WAVE" and the tag of the format chunk,
    // whose trailing space belongs to it.
    memcpy(data.data() + 8, "WAVEfmt ", 8);
    // Length of the format chunk for plain PCM; the fields up to offset 35 fill exactly these 16
    // bytes.
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    // Bytes per second: 16,000 samples of 2 bytes, so 32,000. It has to change together with the
    // channel count or sample width.
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    memcpy(data.data() + 36, "data", 4);
    put32(40, samples * 2);
    // A 440 Hz sine with a peak of 3000 out of 32,767. The value goes through qint16 first because
    // converting a negative floating-point number straight to an unsigned type is undefined; the
    // second cast only keeps the bit pattern.
    for (int i = 0; i < samples; ++i)
        put16(44 + i * 2, static_cast<quint16>(static_cast<qint16>(3000 * std::sin(2 * M_PI * 440 * i / rate))));
    return data;
}

// `loading` stops before any data exists, `submitted` and `cancelled` change the stored row,
// `submitting`, `success` and `failed` set the submit modal, and `missingFile` leaves out the
// audio file.
enum class DetailsState { loading, ready, submitting, success, failed, submitted, cancelled, missingFile };

// Members are destroyed in reverse order: the component first, then the file store and database,
// and the temporary folder last. With `dir` declared later, the folder would be removed while the
// database file in it could still be open.
struct DetailsFixture {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<RecordingFileStore> files;
    std::unique_ptr<RecordingDetailsBloc> bloc;
};

// Returns the framed page at once and lets a detached coroutine fill the database and load the
// recording afterwards. The page is therefore built first and sees the data arrive.
QWidget* detailsPage(DetailsState state)
{
    // dates follow the interface language, as the signed-in frame sets it
    QLocale::setDefault(QLocale(QStringLiteral("de")));
    auto* fixture = new DetailsFixture;
    // The database lives in the picture's own temporary folder, so it starts empty and the fixed
    // row and session ids cannot collide with those of an earlier picture.
    fixture->database = std::make_shared<AppDatabase>(
        DatabaseConnection::create(fixture->dir.filePath(QStringLiteral("app_db_v1.sqlite"))));
    fixture->files = std::make_shared<RecordingFileStore>(std::make_shared<IOFileStore>(fixture->dir.path()));
    fixture->bloc = std::make_unique<RecordingDetailsBloc>(
        fixture->database,
        [](MainSubmitForTrainingBody) -> QCoro::Task<MainSubmitForTrainingResult> {
            // Answers a submission immediately, without any network access.
            co_return MainSubmitForTrainingResult { QStringLiteral("training-1") };
        },
        fixture->files, SaveFileChooser {});
    ScreenPage page = buildRecordingDetailsPage(*fixture->bloc, [] {});
    auto* frame = framed(page);
    // Done before the early return below, so the fixture of the loading picture is freed as well.
    keep(frame, fixture);
    // loadRecording() is never called in this case, so the page stays as it was built.
    if (state == DetailsState::loading)
        return frame;

    // Index 1 is the waiting row with an edited text, so generated and edited text differ on the
    // page.
    Recording row = sampleHistory()[1];
    if (state == DetailsState::submitted)
        row.status = RecordingStatus::submitted;
    if (state == DetailsState::cancelled)
        row.status = RecordingStatus::cancelled;
    // QFile creates files but no folders, so without this the open below would fail and the page
    // would look like `missingFile`.
    QDir(fixture->dir.path()).mkpath(QStringLiteral("recordings"));
    if (state != DetailsState::missingFile) {
        QFile wav(fixture->dir.filePath(QStringLiteral("recordings/") + row.id.id + QStringLiteral(".wav")));
        if (wav.open(QIODevice::WriteOnly))
            wav.write(toneWav(5.234));
    }
    // `row` is taken by value because the coroutine may still be suspended when detailsPage()
    // returns and its local row is gone. The fixture may be a pointer, since it lives until the
    // frame is destroyed.
    auto prepare = [](DetailsFixture* f, Recording row, DetailsState state) -> QCoro::Task<void> {
        RecordingsTableCompanion c;
        c.id = row.id;
        c.cloudRecordingId = row.cloudRecordingId;
        c.sessionId = AppSessionId { 1 };
        c.model = row.model;
        c.generatedText = row.generatedText;
        c.editedText = row.editedText;
        c.status = row.status;
        c.fileType = row.fileType;
        c.duration = row.duration;
        c.createdAt = row.createdAt;
        // The session goes in before the recording that refers to it by id, and both before
        // loadRecording() looks for the row.
        co_await f->database->appSessionsDao().insertAppSession(
            AppSessionsTableCompanion { AppSessionId { 1 }, {}, {} });
        co_await f->database->recordingsDao().insertRecording(std::move(c));
        co_await f->bloc->loadRecording(row.id);
        // No controller means that the recording was not loaded; there is then no modal to set and
        // the coroutine ends.
        auto controller = f->bloc->controller().value();
        if (!controller)
            co_return;
        auto& modal = controller->submitModal();
        if (state == DetailsState::submitting)
            modal.state().add(SubmitForTrainingModal::State::loading);
        if (state == DetailsState::success)
            modal.state().add(SubmitForTrainingModal::State::success);
        if (state == DetailsState::failed) {
            // The text is published before the state, so it is already there when the modal
            // switches to its error view.
            modal.errorText().add(
                QStringLiteral("Exception: Failed to submit recording for training: 503, Service Unavailable"));
            modal.state().add(SubmitForTrainingModal::State::error);
        }
    };
    startDetached(prepare(fixture, row, state), QStringLiteral("gallery details"));
    return frame;
}

// No toast covers the record button.
gallery::Check recordButtonClear()
{
    // An empty result means passed, any other text is the problem reported. The check is repeated
    // by the main program for up to four seconds while it fails, so a toast that is still moving
    // into place gets time to arrive.
    return [](QWidget* window) -> QString {
        auto* host = qobject_cast<ToastHost*>(window);
        auto* container = window->findChild<QWidget*>(QStringLiteral("RecordingContainer"));
        // A missing toast counts as a problem; otherwise the check would pass without having
        // compared anything.
        if (!host || !container || host->toasts().isEmpty())
            return QStringLiteral("no toast over a record button to look at");
        // The button's area is translated into window coordinates. The comparison with geometry(),
        // which is relative to a toast's parent, therefore needs the toasts to be direct children
        // of the window.
        const QRect bar(container->mapTo(window, QPoint(0, 0)), container->size());
        for (auto* t : host->toasts())
            if (t->geometry().intersects(bar))
                return QStringLiteral("a toast covers the record button");
        return {};
    };
}

// The name becomes part of the entry name, and so of the picture's file name and of what --only
// matches.
struct HomeCase {
    const char* name;
    HomeState state;
};
// These states get both a small and an expanded picture. `serviceDown` and `secondRecording` are
// registered separately below because they need their own actions or checks.
const HomeCase kHomeCases[] = {
    { "idle", HomeState::idle },
    { "recording", HomeState::recording },
    { "converting", HomeState::converting },
    { "finished", HomeState::finished },
    { "error", HomeState::error },
};

// Fills the registry from its constructor, which runs before main() and thus before there is a
// QApplication. No widget may be created here: entries only store functions, which showEntry()
// calls anew for each picture.
struct Registrations {
    Registrations()
    {
        for (const auto& c : kHomeCases) {
            const HomeState state = c.state;
            // Names starting with "home_small" are also checked for texts that fit, through
            // checkOf() in the main program; renaming such an entry would drop that check.
            gallery::Registry::add({ .name = QStringLiteral("home_small_") + QLatin1String(c.name),
                .size = QSize(320, 120),
                .build = [state](QWidget*) -> QWidget* { return homePage(HomePageType::small, state, false); } });
            gallery::Registry::add({ .name = QStringLiteral("home_expanded_") + QLatin1String(c.name),
                .size = QSize(450, 600),
                .build = [state](QWidget*) -> QWidget* {
                    // The idle picture gets no rows, so it shows the empty page; the other states
                    // are shown above a filled history.
                    return homePage(HomePageType::expanded, state, state != HomeState::idle);
                } });
        }
        gallery::Registry::add({ .name = QStringLiteral("home_expanded_error_modal"),
            .size = QSize(450, 600),
            .build = [](QWidget*) -> QWidget* { return homePage(HomePageType::expanded, HomeState::error, true); },
            .afterShown =
                [](QWidget* content) {
                    // The explanation opens by tapping the error in the status line, the same way
                    // a user gets to it. This works only after the page is shown in its error
                    // state, hence in `afterShown`.
                    if (auto* error = content->findChild<Tappable*>(QStringLiteral("statusError")))
                        error->tap();
                } });
        // the compact bar as the window shows it: the header with a long name, a notice, the error's explanation
        gallery::Registry::add({ .name = QStringLiteral("home_small_header"),
            .size = QSize(320, 120),
            .build = [](QWidget*) -> QWidget* {
                return homePage(HomePageType::small, HomeState::finished, false, false, true);
            },
            .check = gallery::expectWidget<QLabel>(
                QStringLiteral("name ending in an ellipsis"),
                [](QLabel* l) { return l->text().endsWith(QChar(0x2026)); }, QStringLiteral("headerUserName")) });
        gallery::Registry::add({ .name = QStringLiteral("home_small_toast"),
            .size = QSize(320, 120),
            .build = [](QWidget*) -> QWidget* {
                return homePage(HomePageType::small, HomeState::finished, false, false, true);
            },
            .afterShown =
                [](QWidget*) {
                    // The call names no window, so it has to wait until showEntry() has created
                    // the ToastHost.
                    ToastBuilder::showSimpleToast(QStringLiteral("Transkription fehlgeschlagen"),
                        QStringLiteral("Der Dienst ist nicht erreichbar. Bitte später erneut versuchen."));
                },
            .check = recordButtonClear() });
        gallery::Registry::add({ .name = QStringLiteral("home_small_error_modal"),
            .size = QSize(320, 120),
            .build
            = [](QWidget*) -> QWidget* { return homePage(HomePageType::small, HomeState::error, false, false, true); },
            .afterShown =
                [](QWidget* content) {
                    if (auto* error = content->findChild<Tappable*>(QStringLiteral("statusError")))
                        error->tap();
                },
            .check = gallery::expectModal() });
        // a dictation the service never got: what happened, what to do, the cause
        for (const auto& [type, name, size] :
            { std::tuple { HomePageType::small, "home_small_service_down_modal", QSize(320, 120) },
                std::tuple { HomePageType::expanded, "home_expanded_service_down_modal", QSize(450, 600) } }) {
            gallery::Registry::add({ .name = QLatin1String(name),
                .size = size,
                .build = [type](QWidget*) -> QWidget* {
                    // Only the small page gets the header here; the expanded one is shown without
                    // it.
                    return homePage(type, HomeState::serviceDown, false, false, type == HomePageType::small);
                },
                .afterShown =
                    [](QWidget* content) {
                        if (auto* error = content->findChild<Tappable*>(QStringLiteral("statusError")))
                            error->tap();
                    },
                .check = gallery::expectModal() });
        }
        gallery::Registry::add({ .name = QStringLiteral("home_expanded_toast"),
            .size = QSize(450, 600),
            .build = [](QWidget*) -> QWidget* {
                return homePage(HomePageType::expanded, HomeState::finished, true, false, true);
            },
            .afterShown =
                [](QWidget*) {
                    // Two toasts at once, so recordButtonClear() also covers a stack that reaches
                    // further across the window than a single one.
                    ToastBuilder::showAutoCloseToast(QStringLiteral("Aufzeichnung in die Zwischenablage kopiert"));
                    ToastBuilder::showSimpleToast(QStringLiteral("Transkription fehlgeschlagen"),
                        QStringLiteral("Der Dienst ist nicht erreichbar. Bitte später erneut versuchen."));
                },
            .check = recordButtonClear() });
        // a second recording started while the first is still being transcribed
        gallery::Registry::add({ .name = QStringLiteral("home_expanded_second_recording"),
            .size = QSize(450, 600),
            .build = [](QWidget*) -> QWidget* {
                // The status still says finished from the first recording, while the check expects
                // the label of the running one: the recorder has to win over the older result.
                return homePage(HomePageType::expanded, HomeState::secondRecording, true, false, true);
            },
            .check = gallery::expectWidget<QLabel>(
                QStringLiteral("status of the running recording"),
                [](QLabel* l) { return l->text() == QStringLiteral("Aufnahme läuft..."); },
                QStringLiteral("statusText")) });
        gallery::Registry::add({ .name = QStringLiteral("history_empty"),
            .build = [](QWidget*) -> QWidget* { return historyPage(false); } });
        gallery::Registry::add({ .name = QStringLiteral("history_entries"),
            .build = [](QWidget*) -> QWidget* { return historyPage(true); } });
        gallery::Registry::add({ .name = QStringLiteral("history_hovered"),
            .build = [](QWidget*) -> QWidget* { return historyPage(true); },
            .afterShown =
                [](QWidget* content) {
                    auto* list = content->findChild<HistorySliverList*>();
                    // Without a list the tiles are simply empty, and the size test below skips the
                    // action instead of reading past the end.
                    const auto tiles = list ? list->visibleTiles() : QList<RecordingTile*> {};
                    if (tiles.size() > 1)
                        gallery::hover(tiles[1]);
                } });
        // the keyboard on a tile: its pop-ups on it, inside the list, with the focus mark
        gallery::Registry::add({ .name = QStringLiteral("history_keyboard"),
            .build = [](QWidget*) -> QWidget* { return historyPage(true); },
            .afterShown =
                [](QWidget* content) {
                    auto* list = content->findChild<HistorySliverList*>();
                    const auto tiles = list ? list->visibleTiles() : QList<RecordingTile*> {};
                    if (tiles.size() > 2)
                        gallery::focusByKeyboard(tiles[2]->pressable());
                },
            .check = gallery::expectWidget<RecordingTile>(
                QStringLiteral("focused tile with its pop-ups"), [](RecordingTile* t) {
                    // Focus alone is not enough; the pop-up must exist and be visible, which is
                    // what keyboard users depend on.
                    return t->hasFocusInside() && t->bottomPopup() && t->bottomPopup()->isVisible();
                }) });
        gallery::Registry::add({ .name = QStringLiteral("history_delete_question"),
            .build = [](QWidget*) -> QWidget* { return historyPage(true); },
            .afterShown =
                [](QWidget* content) {
                    auto* list = content->findChild<HistorySliverList*>();
                    const auto tiles = list ? list->visibleTiles() : QList<RecordingTile*> {};
                    if (tiles.size() > 1) {
                        // The pop-ups are opened first so that the action can be found on them. It
                        // is looked up by its German label, which fits because entries that are
                        // not localized are rendered in German only.
                        tiles[1]->showPopups();
                        if (auto* del = qobject_cast<Tappable*>(tiles[1]->popupAction(QStringLiteral("Löschen"))))
                            del->tap();
                    }
                } });
        gallery::Registry::add({ .name = QStringLiteral("home_expanded_untranscribed"),
            .size = QSize(450, 600),
            .build
            = [](QWidget*) -> QWidget* { return homePage(HomePageType::expanded, HomeState::error, true, true); } });
        gallery::Registry::add({ .name = QStringLiteral("history_untranscribed"),
            .build = [](QWidget*) -> QWidget* { return historyPage(HistoryEntries::untranscribed); } });
        gallery::Registry::add({ .name = QStringLiteral("history_untranscribed_actions"),
            .build = [](QWidget*) -> QWidget* { return historyPage(HistoryEntries::untranscribed); },
            .afterShown =
                [](QWidget* content) {
                    auto* list = content->findChild<HistorySliverList*>();
                    const auto tiles = list ? list->visibleTiles() : QList<RecordingTile*> {};
                    // Relies on the list putting its newest row first; that is the untranscribed
                    // one from 14:20.
                    if (!tiles.isEmpty())
                        gallery::hover(tiles[0]);
                } });
        gallery::Registry::add({ .name = QStringLiteral("history_untranscribed_retrying"),
            .build = [](QWidget*) -> QWidget* { return historyPage(HistoryEntries::retrying); } });
        const std::pair<const char*, DetailsState> details[] = {
            { "loading", DetailsState::loading },
            { "ready", DetailsState::ready },
            { "submitting", DetailsState::submitting },
            { "success", DetailsState::success },
            { "error", DetailsState::failed },
            { "submitted", DetailsState::submitted },
            { "cancelled", DetailsState::cancelled },
            { "missing_file", DetailsState::missingFile },
        };
        for (const auto& [name, state] : details) {
            const DetailsState s = state;
            // The rows arrive through a detached coroutine, which causes no repaints while it
            // waits. showEntry() sits out the full 900 ms if that exceeds the default of an entry;
            // otherwise it is only an upper limit and a still window ends the wait early.
            gallery::Registry::add({ .name = QStringLiteral("recording_details_") + QLatin1String(name),
                .build = [s](QWidget*) -> QWidget* { return detailsPage(s); },
                .settleMs = 900 });
        }
    }
};
// Nothing refers to this object by name; it exists so that its constructor runs at program start.
const Registrations registrations;

} // namespace
