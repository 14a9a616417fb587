#pragma once

#include "talvo_db/app_database.h"
#include "talvo_server/backend_manual_gateway.h"
#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_db/recording_file_store.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMediaPlayer;
class QTimer;
class QWidget;

namespace talvo {

class TalvoBackendBloc;
class TextEditingModel;

// "audio/flac" and so on, by the kind of the stored file.
QString recordingMimeType(RecordingFileType type);

// Sends one recording for training (the service's upload in the real application).
using TrainingSubmitter = std::function<QCoro::Task<MainSubmitForTrainingResult>(MainSubmitForTrainingBody)>;
TrainingSubmitter trainingSubmitterFor(TalvoBackendBloc& backend);

// Asks the user where to save a file; absent when they cancelled.
using SaveFileChooser
    = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QString extension, QString mimeType)>;
// The platform's save-as dialog (window-modal, awaited without a nested event loop).
SaveFileChooser nativeSaveFileChooser();

// The training block of a recording that is still waiting: submission state and its failure text.
class SubmitForTrainingModal {
public:
    enum class State { initial, loading, success, error };

    SubmitForTrainingModal(std::shared_ptr<AppDatabase> database, std::shared_ptr<RecordingFileStore> files,
        RecordingId id, TrainingSubmitter submitter);
    ~SubmitForTrainingModal();

    DataSubject<State>& state() { return m_state; }
    DataSubject<std::optional<QString>>& errorText() { return m_errorText; }

    // The block for the page, rebuilt on every state change; `onDone` is the success view's button.
    QWidget* buildBody(std::function<void()> onDone);
    QCoro::Task<void> submitForTraining();

private:
    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<RecordingFileStore> m_files;
    RecordingId m_id;
    TrainingSubmitter m_submitter;
    DataSubject<State> m_state { State::initial };
    DataSubject<std::optional<QString>> m_errorText { std::nullopt };
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Everything that lives while one recording is open: the edited text, the live row, the player and
// the training submission.
class RecordingDetailsController {
public:
    static constexpr int kSaveDelayMs = 250;

    static QCoro::Task<std::shared_ptr<RecordingDetailsController>> create(std::shared_ptr<AppDatabase> database,
        TrainingSubmitter submitter, std::shared_ptr<RecordingFileStore> files, RecordingId id,
        SaveFileChooser chooser = {});
    ~RecordingDetailsController();

    const RecordingId& id() const { return m_id; }
    TextEditingModel& text() { return *m_text; }
    DataSubject<Recording>& row() { return m_row; }
    // Absent until the player is ready.
    DataSubject<std::shared_ptr<QMediaPlayer>>& player() { return m_player; }
    // Why the audio cannot be played (missing or undecodable file); absent while all is well.
    DataSubject<std::optional<QString>>& playerError() { return m_playerError; }
    SubmitForTrainingModal& submitModal() { return *m_modal; }
    bool isClosed() const { return m_closed; }

    void onTextChanged(const QString& text);
    QCoro::Task<void> saveFile();
    void close();

private:
    RecordingDetailsController(std::shared_ptr<AppDatabase> database, TrainingSubmitter submitter,
        std::shared_ptr<RecordingFileStore> files, Recording row, SaveFileChooser chooser);
    QCoro::Task<void> prepare();

    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<RecordingFileStore> m_files;
    RecordingId m_id;
    SaveFileChooser m_chooser;
    std::unique_ptr<TextEditingModel> m_text;
    DataSubject<Recording> m_row;
    DataSubject<std::shared_ptr<QMediaPlayer>> m_player { nullptr };
    DataSubject<std::optional<QString>> m_playerError { std::nullopt };
    std::unique_ptr<SubmitForTrainingModal> m_modal;
    Subscription m_rowSubscription;
    QPointer<QTimer> m_pendingSave;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Holds the recording the details page shows.
class RecordingDetailsBloc : public ProvidedBloc<RecordingDetailsBloc> {
public:
    RecordingDetailsBloc(std::shared_ptr<AppDatabase> database, TrainingSubmitter submitter,
        std::shared_ptr<RecordingFileStore> files, SaveFileChooser chooser = nativeSaveFileChooser());
    ~RecordingDetailsBloc() override;

    DataSubject<std::shared_ptr<RecordingDetailsController>>& controller() { return m_controller; }

    // Closes the recording shown so far, then opens and publishes this one. A later call wins.
    QCoro::Task<void> loadRecording(RecordingId id);
    void clearData();

private:
    std::shared_ptr<AppDatabase> m_database;
    TrainingSubmitter m_submitter;
    std::shared_ptr<RecordingFileStore> m_files;
    SaveFileChooser m_chooser;
    DataSubject<std::shared_ptr<RecordingDetailsController>> m_controller { nullptr };
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talvo
