/*
 * Loads one recording at a time for a details view and runs its actions: editing the text, playing
 * the audio, exporting the file and submitting it for training. A load closes the previous
 * controller, reads the row and publishes a new controller, whose player follows later. The
 * coroutines can resume after their owner is gone, so they copy what they need beforehand or test
 * a shared alive flag before touching members again. Text saves run on a timer that does not
 * depend on the controller.
 */
#include "talvo_app/screens/details/recording_details_bloc.h"

#include "pemra_utils/async.h"
#include "pemra_utils/error.h"
#include "pemra_utils/log.h"
#include "pemra_components/styled_textfield.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "pemra_components/toast.h"

#include <QApplication>
#include <QAudioOutput>
#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace talvo {

namespace {
Q_LOGGING_CATEGORY(lcDetails, "talvo.details")

const QString kSaveErrorTitle = QStringLiteral("Fehler beim Speichern der Aufzeichnung");
} // namespace

QString recordingMimeType(RecordingFileType type)
{
    // There is no default branch, so compilers that check enum switches can report a newly added
    // type. The return after the switch serves values outside the enumerators.
    switch (type) {
    case RecordingFileType::wav:
        return QStringLiteral("audio/wav");
    case RecordingFileType::aacLc:
        return QStringLiteral("audio/aac");
    case RecordingFileType::flac:
        return QStringLiteral("audio/flac");
    }
    return QStringLiteral("audio/flac");
}

TrainingSubmitter trainingSubmitterFor(TalvoBackendBloc& backend)
{
    // Holds the backend by reference, so the backend has to outlive the submitter. The gateway is
    // fetched anew for each submission and kept in the coroutine frame until the call has ended.
    return [&backend](MainSubmitForTrainingBody body) -> QCoro::Task<MainSubmitForTrainingResult> {
        auto gateway = backend.manualGateway();
        auto pending = gateway.submitForTraining(std::move(body));
        co_return co_await std::move(pending);
    };
}

SaveFileChooser nativeSaveFileChooser()
{
    return [](QString suggestedName, QString extension, QString) -> QCoro::Task<std::optional<QString>> {
        // The dialog deletes itself on closing, hence the QPointer, which is tested before
        // anything is read from it. Cancelling, a vanished dialog and an empty selection all give
        // nullopt.
        QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(),
            QStringLiteral("Aufzeichnung speichern"), QString(), QStringLiteral("*.") + extension);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setDefaultSuffix(extension);
        dialog->selectFile(suggestedName + QLatin1Char('.') + extension);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        const int result = co_await qCoro(dialog.data(), &QDialog::finished);
        if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            co_return std::nullopt;
        co_return dialog->selectedFiles().constFirst();
    };
}

// --- SubmitForTrainingModal ---------------------------------------------------------------------

SubmitForTrainingModal::SubmitForTrainingModal(std::shared_ptr<AppDatabase> database,
    std::shared_ptr<RecordingFileStore> files, RecordingId id, TrainingSubmitter submitter)
    : m_database(std::move(database))
    , m_files(std::move(files))
    , m_id(std::move(id))
    , m_submitter(std::move(submitter))
{
}

// A running submission holds its own reference to this flag, so it can still read it after the
// modal is gone.
SubmitForTrainingModal::~SubmitForTrainingModal()
{
    *m_alive = false;
}

// Goes from loading to either success or error. Everything needed after a suspension is copied to
// locals first, and after each stage the flag is tested before a member is used. The copy of the
// submitter also keeps its closure alive while the coroutine it returned is running.
QCoro::Task<void> SubmitForTrainingModal::submitForTraining()
{
    auto alive = m_alive;
    auto database = m_database;
    auto files = m_files;
    const RecordingId id = m_id;
    const TrainingSubmitter submitter = m_submitter;
    m_state.add(State::loading);

    std::optional<Recording> row;
    try {
        auto reading = database->recordingsDao().getRecording(id);
        row = co_await std::move(reading);
    } catch (...) {
        // A failed read is treated like a missing row, so both end in the same toast and the error
        // state.
        row.reset();
    }
    if (!*alive)
        co_return;
    if (!row) {
        m_state.add(State::error);
        ToastBuilder::showSimpleToast(QStringLiteral("Aufzeichnung nicht gefunden."));
        co_return;
    }

    QByteArray bytes;
    try {
        auto reading = files->readFileBinary(row->fileReference());
        bytes = co_await std::move(reading);
    } catch (...) {
        bytes.clear();
    }
    if (!*alive)
        co_return;
    // An unreadable file and a file without content are handled alike: there is nothing to upload.
    if (bytes.isEmpty()) {
        m_state.add(State::error);
        ToastBuilder::showSimpleToast(QStringLiteral("Aufzeichnungsdatei nicht gefunden."));
        co_return;
    }

    QString failure;
    try {
        // Thrown inside the try block, so a missing submitter takes the same way out as a failed
        // upload.
        if (!submitter)
            throw Error(QStringLiteral("No service to submit to"));
        MainSubmitForTrainingBody body;
        body.model = row->model;
        body.generatedText = row->generatedText;
        body.userEditedText = row->editedText;
        body.transcriptRequestedAt = row->createdAt;
        body.bytes = std::move(bytes);
        body.fileExtension = RecordingFileReference::extension(row->fileType);
        body.mimeType = recordingMimeType(row->fileType);
        auto submitting = submitter(std::move(body));
        const MainSubmitForTrainingResult result = co_await std::move(submitting);
        // The row is marked as submitted before the alive flag is tested again: an upload that
        // finishes after the modal was closed is still recorded, since the database is held by a
        // local.
        RecordingsTableCompanion change;
        change.id = id;
        change.cloudRecordingId = CloudRecordingId { result.trainingId };
        change.status = RecordingStatus::submitted;
        auto updating = database->recordingsDao().updateRecording(std::move(change));
        co_await std::move(updating);
    } catch (...) {
        failure = talvo::errorText(std::current_exception());
        // An empty failure text stands for success further down, so an exception without a message
        // needs a substitute.
        if (failure.isEmpty())
            failure = QStringLiteral("Unknown error");
    }
    if (!*alive)
        co_return;
    if (!failure.isEmpty()) {
        qCDebug(lcDetails).noquote() << "Submitting for training failed:" << failure;
        // The text is published before the state, so a listener that reacts to the error state
        // already finds the matching text.
        m_errorText.add(failure);
        m_state.add(State::error);
        co_return;
    }
    m_state.add(State::success);
}

// --- RecordingDetailsController -----------------------------------------------------------------

RecordingDetailsController::RecordingDetailsController(std::shared_ptr<AppDatabase> database,
    TrainingSubmitter submitter, std::shared_ptr<RecordingFileStore> files, Recording row, SaveFileChooser chooser)
    : m_database(std::move(database))
    , m_files(std::move(files))
    , m_id(row.id)
    , m_chooser(std::move(chooser))
    , m_text(std::make_unique<TextEditingModel>(row.editedText ? *row.editedText : row.generatedText))
    , m_row(row)
    , m_modal(std::make_unique<SubmitForTrainingModal>(m_database, m_files, row.id, std::move(submitter)))
{
}

// close() does the orderly end first and does nothing if it already ran. The flag then stops
// coroutines that are still suspended.
RecordingDetailsController::~RecordingDetailsController()
{
    close();
    *m_alive = false;
}

QCoro::Task<std::shared_ptr<RecordingDetailsController>> RecordingDetailsController::create(
    std::shared_ptr<AppDatabase> database, TrainingSubmitter submitter, std::shared_ptr<RecordingFileStore> files,
    RecordingId id, SaveFileChooser chooser)
{
    auto reading = database->recordingsDao().getRecording(id);
    const std::optional<Recording> row = co_await std::move(reading);
    // Without a row there is no controller at all: the exception reaches the awaiting
    // loadRecording().
    if (!row)
        throw Error(QStringLiteral("Recording not found"));
    std::shared_ptr<RecordingDetailsController> controller(new RecordingDetailsController(
        std::move(database), std::move(submitter), std::move(files), *row, std::move(chooser)));
    // Not awaited: the caller gets the controller without waiting for the audio, and the player is
    // published once the file is located.
    startDetached(controller->prepare(), QStringLiteral("prepare recording details"));
    co_return controller;
}

QCoro::Task<void> RecordingDetailsController::prepare()
{
    auto alive = m_alive;
    // Follows the row while the controller is open; a deleted row keeps the last known value. The
    // listener feeds m_row and leaves the text model alone, so a save coming back from the
    // database does not disturb typing.
    m_rowSubscription
        = m_database->recordingsDao().streamRecording(m_id).listen([this, alive](const std::optional<Recording>& row) {
              if (*alive && !m_closed && row)
                  m_row.add(*row);
          });

    auto database = m_database;
    auto files = m_files;
    auto reading = database->recordingsDao().getRecording(m_id);
    const std::optional<Recording> row = co_await std::move(reading);
    // Both tests are needed: close() may have run on a controller that still exists because
    // someone holds it. The same applies after the next await.
    if (!*alive || m_closed || !row)
        co_return;
    auto locating = files->getRecordingPath(row->fileReference());
    const QString path = co_await std::move(locating);
    if (!*alive || m_closed)
        co_return;
    if (!QFileInfo::exists(path)) {
        m_playerError.add(QStringLiteral("Die Audiodatei dieser Aufnahme wurde nicht gefunden."));
        co_return;
    }
    // The last reference may be dropped while the player is emitting a signal, so it is stopped at
    // once but destroyed from the event loop. The audio output is its child and goes with it.
    std::shared_ptr<QMediaPlayer> player(new QMediaPlayer, [](QMediaPlayer* p) {
        p->stop();
        p->deleteLater();
    });
    auto* output = new QAudioOutput(player.get());
    player->setAudioOutput(output);
    // Connected before setSource(), so errors while opening the file are reported too. The handler
    // does not capture the shared pointer, which would make the player keep itself alive.
    QObject::connect(player.get(), &QMediaPlayer::errorOccurred, player.get(),
        [this, alive](QMediaPlayer::Error error, const QString& text) {
            if (!*alive || m_closed || error == QMediaPlayer::NoError)
                return;
            m_playerError.add(QStringLiteral("Die Aufnahme kann nicht abgespielt werden: ") + text);
        });
    // The source stays loaded after the end, so the recording can be played again.
    player->setSource(QUrl::fromLocalFile(path));
    m_player.add(player);
}

// Each change discards the waiting timer and starts a new one with the full text. Two changes less
// than kSaveDelayMs apart lead to one write, kSaveDelayMs after the second.
void RecordingDetailsController::onTextChanged(const QString& text)
{
    if (m_pendingSave)
        delete m_pendingSave.data();
    // Not a child of the controller: a save that is still pending when the page closes is written.
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(kSaveDelayMs);
    // Captures the database, ID and text but not the controller, which may be gone when the timer
    // fires.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, database = m_database, id = m_id, text] {
        timer->deleteLater();
        // The coroutine lambda has no captures and takes its data as parameters: those are copied
        // into the coroutine frame, while captures would vanish with the lambda when the handler
        // returns.
        auto save = [](std::shared_ptr<AppDatabase> database, RecordingId id, QString text) -> QCoro::Task<void> {
            RecordingsTableCompanion change;
            change.id = id;
            change.editedText = std::optional<QString>(text);
            change.updatedAt = QDateTime::currentDateTime();
            try {
                auto updating = database->recordingsDao().updateRecording(std::move(change));
                co_await std::move(updating);
            } catch (...) {
                // The field keeps the user's text; a failed save is only logged.
                logLine(QStringLiteral("Error saving edited text: ") + errorText(std::current_exception()));
            }
        };
        startDetached(save(database, id, text), QStringLiteral("save edited text"));
    });
    m_pendingSave = timer;
    timer->start();
}

QCoro::Task<void> RecordingDetailsController::saveFile()
{
    // Row, file store and chooser are copied before the first await and no member is used
    // afterwards, so an export continues even if the details are closed while the dialog is open.
    const Recording row = m_row.value();
    auto files = m_files;
    const SaveFileChooser chooser = m_chooser;
    QByteArray bytes;
    QString failure;
    try {
        auto reading = files->readFileBinary(row.fileReference());
        bytes = co_await std::move(reading);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty() || bytes.isEmpty()) {
        ToastBuilder::showAutoCloseToast(QStringLiteral("Aufzeichnungsdatei nicht gefunden."),
            failure.isEmpty() ? std::nullopt : std::optional<QString>(failure), ToastType::error);
        co_return;
    }
    const QString extension = RecordingFileReference::extension(row.fileType);
    // The first ten characters of an ISO date-time are the date: a recording of 2026-03-01 with ID
    // "abc" gives "talvo-recording-2026-03-01-abc". The native chooser appends the extension.
    const QString name = QStringLiteral("talvo-recording-") + row.createdAt.toString(Qt::ISODate).left(10)
        + QLatin1Char('-') + row.id.id;
    if (!chooser)
        co_return;
    auto choosing = chooser(name, extension, recordingMimeType(row.fileType));
    const std::optional<QString> target = co_await std::move(choosing);
    if (!target)
        co_return;
    // QSaveFile writes to a temporary file and replaces the target on commit(), so an existing
    // file stays intact if any step fails. Comparing the byte count catches a short write.
    QSaveFile file(*target);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        ToastBuilder::showAutoCloseToast(kSaveErrorTitle, file.errorString(), ToastType::error);
        co_return;
    }
}

// Can be called repeatedly. The mark is set first, so callbacks triggered by the following steps
// return early, and the row subscription ends before its target subject closes. A pending text
// save is left to run.
void RecordingDetailsController::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_rowSubscription.cancel();
    if (!m_player.isClosed()) {
        m_player.add(nullptr); // drops the player: the audio stops
        m_player.close();
    }
    if (!m_row.isClosed())
        m_row.close();
    if (!m_playerError.isClosed())
        m_playerError.close();
}

// --- RecordingDetailsBloc -----------------------------------------------------------------------

RecordingDetailsBloc::RecordingDetailsBloc(std::shared_ptr<AppDatabase> database, TrainingSubmitter submitter,
    std::shared_ptr<RecordingFileStore> files, SaveFileChooser chooser)
    : m_database(std::move(database))
    , m_submitter(std::move(submitter))
    , m_files(std::move(files))
    , m_chooser(std::move(chooser))
{
}

RecordingDetailsBloc::~RecordingDetailsBloc()
{
    *m_alive = false;
    // Others may still share the controller, so it is closed explicitly rather than left to its
    // last reference.
    if (auto current = m_controller.value())
        current->close();
}

QCoro::Task<void> RecordingDetailsBloc::loadRecording(RecordingId id)
{
    auto alive = m_alive;
    clearData();
    // Each load takes its own number. If clearData() raises the count to 6, this load is 7;
    // another load started during the await makes it 8 and 9, so the first finds 7 outdated and
    // closes its controller unpublished.
    const quint64 generation = ++m_generation;
    auto creating = RecordingDetailsController::create(m_database, m_submitter, m_files, std::move(id), m_chooser);
    auto controller = co_await std::move(creating);
    // The flag has to be tested first, as m_generation is a member and must not be read once the
    // bloc is gone.
    if (!*alive || generation != m_generation) {
        controller->close();
        co_return;
    }
    m_controller.add(std::move(controller));
}

void RecordingDetailsBloc::clearData()
{
    // Makes a load that is still under way outdated, so it cannot bring a recording back after
    // clearing.
    ++m_generation;
    if (auto current = m_controller.value())
        current->close();
    m_controller.add(nullptr);
}

} // namespace talvo
