/*
 * Connects the dictation component to the run's recording files, database, transcription service,
 * clipboard and toasts. makeDictationBloc packs a recorder, the ports and a listener for the
 * chosen microphone into the options of a DictationBloc, which then reaches the outside through
 * them. On the way in, the ports translate plain ids and rows into the database's and file store's
 * types; on the way out, both the stream and the upload yield the same TranscriptResult. Failures
 * travel as exceptions until classifyFailure turns them into the reason a row can keep.
 */
#include "talvo_app/dictation/dictation_wiring.h"

#include "pemra_auth/api_client.h"
#include "talvo_db/app_settings_bloc.h"
#include "talvo_server/backend_manual_gateway.h"
#include "pemra_components/components_localizations.h"
#include "desktop_autopaste/desktop_autopaste.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "talvo_native_tools/media_data_reader.h"
#include "talvo_db/run_storage.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "talvo_app/dictation/talvo_dictation_recorder.h"
#include "pemra_components/toast.h"
#include "talvo_server/transcript_stream.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

namespace talvo {

namespace {
// The component texts of the interface language; English where it is neither German nor English.
std::unique_ptr<ComponentsLocalizations> componentTexts(AppLocale locale)
{
    try {
        return ComponentsLocalizationsDelegate::loadTexts(toLocale(locale));
    } catch (const std::exception&) {
        // A throw from here would escape pasteViaClipboard after the paste was already tried and
        // lose its outcome, so the toast falls back to English instead.
        return std::make_unique<ComponentsLocalizationsEn>();
    }
}

// A 401 reaches the upload only once renewing the session failed: the user is signed out in effect.
TranscriptionFailure classifyTranscriptionFailure(std::exception_ptr failure)
{
    // Rethrowing lets the catch clauses sort the failure by type. The first matching clause wins,
    // so a more specific type must stand before its base. The pointer must hold an exception,
    // since rethrowing an empty one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const RequestTimeoutError&) {
        return TranscriptionFailure::timeout;
    } catch (const NetworkError&) {
        return TranscriptionFailure::noConnection;
    } catch (const BackendException& e) {
        // The two service cases differ only by the message text: "401 unauthorized" gives
        // signedOut, "Internal error" gives serviceError. A reworded message without that word
        // would count as serviceError.
        if (e.message().contains(QStringLiteral("Unauthorized"), Qt::CaseInsensitive))
            return TranscriptionFailure::signedOut;
        return TranscriptionFailure::serviceError;
    } catch (...) {
        return TranscriptionFailure::other;
    }
}

// The service's stream behind the dictation's stream port.
class ServiceStream : public TranscriptStreamPort {
public:
    // Only the language and the post-processing choice are taken from the request; its bytes, MIME
    // type and file extension play no part in a stream.
    ServiceStream(TalvoBackendBloc& backend, std::shared_ptr<StreamingCapabilities> capabilities,
        const TranscriptRequest& request)
        : m_stream(
            backend.api(), backend.authBloc(), std::move(capabilities), request.enablePostProcessing, request.language)
    {
    }
    std::shared_ptr<StreamByteSink> sink() const override { return m_stream.sink(); }
    QCoro::Task<std::optional<TranscriptResult>> finish() override
    {
        // A stream without a result stays nullopt instead of becoming a transcript with empty
        // text, so the caller can tell the two apart. This object must live until the task
        // completes, because m_stream is in use across the await.
        auto finishing = m_stream.finish();
        const auto result = co_await std::move(finishing);
        if (!result)
            co_return std::nullopt;
        co_return TranscriptResult { result->generatedText, result->model };
    }
    void cancel() override { m_stream.cancel(); }

private:
    TranscriptStream m_stream;
};

// The dictation's ports on this run's recording files and database, the service, the paste channel
// and the toasts.
class AppDictationPorts final : public DictationPorts {
public:
    AppDictationPorts(RunStorage& storage, AppSettingsBloc& settings, TalvoBackendBloc& backend)
        : m_files(storage.recordingFileStore)
        , m_database(storage.database)
        , m_settings(settings)
        , m_backend(backend)
    {
        // The clock needs a start before monotonicMicros reads it; the elapsed time of an
        // unstarted QElapsedTimer is undefined.
        m_clock.start();
    }

    QCoro::Task<QString> recordingPath(QString id) override
    {
        // The file is found by id and type together. The FLAC type here must match readRecording,
        // duration, the stored row and the encoder in TalvoDictationRecorder::start, or a
        // recording could not be found or read again.
        auto pending
            = m_files->getRecordingPath(RecordingFileReference { RecordingId { id }, RecordingFileType::flac });
        co_return co_await std::move(pending);
    }
    QCoro::Task<void> createRecordingFolder() override
    {
        auto pending = m_files->createDirectory();
        co_await std::move(pending);
    }
    QCoro::Task<std::chrono::milliseconds> duration(QByteArray bytes) override
    {
        auto pending = MediaDataReader::getMediaDurationFromBytes(RecordingFileType::flac, std::move(bytes));
        const auto micros = co_await std::move(pending);
        // The cast cuts off fractions rather than rounding: 249.9 ms becomes 249 ms.
        co_return std::chrono::duration_cast<std::chrono::milliseconds>(micros);
    }
    QCoro::Task<void> insertRecording(NewRecordingRow row) override
    {
        RecordingsTableCompanion companion;
        companion.id = RecordingId { row.id };
        companion.cloudRecordingId = CloudRecordingId { row.cloudRecordingId };
        companion.sessionId = AppSessionId { row.sessionId };
        companion.model = row.model;
        companion.generatedText = row.generatedText;
        // The row starts as waiting whether or not it has a transcript; what sets an untranscribed
        // one apart is the failure below.
        companion.status = RecordingStatus::waiting;
        companion.fileType = RecordingFileType::flac;
        companion.duration = std::chrono::duration_cast<std::chrono::microseconds>(row.duration);
        // The field is left unset for a dictation that succeeded, so the insert names a failure
        // only when there is one.
        if (row.transcriptionFailure)
            companion.transcriptionFailure = row.transcriptionFailure;
        auto pending = m_database->recordingsDao().insertRecording(std::move(companion));
        co_await std::move(pending);
    }
    QCoro::Task<QByteArray> readRecording(QString id) override
    {
        auto pending = m_files->readFileBinary(RecordingFileReference { RecordingId { id }, RecordingFileType::flac });
        co_return co_await std::move(pending);
    }
    QCoro::Task<void> storeTranscript(QString id, TranscriptResult result) override
    {
        RecordingsTableCompanion companion;
        companion.id = RecordingId { id };
        companion.model = result.model;
        companion.generatedText = result.generatedText;
        // Assigned rather than left out: a successful retry has to clear the failure that the
        // earlier attempt put in the row.
        companion.transcriptionFailure = std::optional<TranscriptionFailure>();
        auto pending = m_database->recordingsDao().updateRecording(std::move(companion));
        // Zero changed rows means the row vanished while the service was working. Throwing keeps
        // the caller from taking the text as stored.
        if (co_await std::move(pending) == 0)
            throw Error(QStringLiteral("The recording was deleted meanwhile"));
    }
    QCoro::Task<void> markUntranscribed(QString id, TranscriptionFailure failure) override
    {
        RecordingsTableCompanion companion;
        companion.id = RecordingId { id };
        companion.transcriptionFailure = std::optional(failure);
        auto pending = m_database->recordingsDao().updateRecording(std::move(companion));
        // The number of changed rows is ignored here, unlike in storeTranscript: if the row is
        // gone, there is no text to lose and nothing left to mark.
        co_await std::move(pending);
    }

    QCoro::Task<TranscriptResult> createTranscript(TranscriptRequest request) override
    {
        MainCreateTranscriptBody body;
        body.mimeType = request.mimeType;
        body.fileExtension = request.fileExtension;
        body.bytes = request.bytes;
        body.enablePostProcessing = request.enablePostProcessing;
        body.language = request.language;
        // A named local keeps the gateway in the coroutine's frame, so it is still there while the
        // request is awaited.
        auto gateway = m_backend.manualGateway();
        auto pending = gateway.createTranscript(std::move(body));
        const auto result = co_await std::move(pending);
        co_return TranscriptResult { result.generatedText, result.model };
    }
    std::unique_ptr<TranscriptStreamPort> openTranscriptStream(TranscriptRequest request) override
    {
        // Whether streaming is possible is asked per server address. Null tells the caller to do
        // without a stream, and createTranscript remains for sending the whole recording.
        if (!m_capabilities->mayStream(m_backend.api().baseUrl()))
            return nullptr;
        return std::make_unique<ServiceStream>(m_backend, m_capabilities, request);
    }
    TranscriptionFailure classifyFailure(std::exception_ptr failure) override
    {
        return classifyTranscriptionFailure(failure);
    }

    QCoro::Task<bool> pasteViaClipboard(QString text) override
    {
        DesktopAutopaste paste;
        auto pending = paste.pasteIntoCursorViaClipboardWithOutcome(std::move(text));
        const ClipboardPasteOutcome outcome = co_await std::move(pending);
        // The text may not have arrived (or the old clipboard is gone): the user learns where it is.
        if (outcome == ClipboardPasteOutcome::notConfirmed
            || outcome == ClipboardPasteOutcome::previousClipboardNotRestored) {
            // Read after the await, so the toast uses the language set by now; before the settings
            // are loaded, the system language serves.
            const auto& current = m_settings.current();
            const auto texts = componentTexts(current ? current->locale : AppLocale::system);
            if (outcome == ClipboardPasteOutcome::notConfirmed)
                ToastBuilder::showSimpleToast(texts->pasteNotConfirmed(), texts->textIsOnClipboard());
            else
                ToastBuilder::showSimpleToast(texts->textIsOnClipboard(), texts->previousClipboardNotRestored());
        }
        // True means the text arrived. A paste that could not restore the old clipboard therefore
        // counts as success although it shows a toast, while notConfirmed shows one and returns
        // false. Other outcomes return false without a toast here.
        co_return outcome == ClipboardPasteOutcome::pasted
            || outcome == ClipboardPasteOutcome::previousClipboardNotRestored;
    }
    QCoro::Task<bool> pasteByTyping(QString text) override
    {
        DesktopAutopaste paste;
        auto pending = paste.pasteIntoCursor(std::move(text));
        co_return co_await std::move(pending);
    }
    void setClipboardText(QString text) override { QGuiApplication::clipboard()->setText(text); }
    // Either sign is enough: with XDG_SESSION_TYPE unset and WAYLAND_DISPLAY set, even to an empty
    // value, the reason is returned. Nullopt means no obstacle was found.
    std::optional<QString> pasteUnavailableReason() override
    {
        // Under Wayland, X11 synthetic keystrokes reach only X11 windows, never the native ones.
        if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
            || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            return QStringLiteral("This is a Wayland session, where Talvo cannot type into other applications.");
        return std::nullopt;
    }

    std::optional<DictationSettings> settings() override
    {
        const auto& current = m_settings.current();
        // Nullopt stands for settings not yet loaded, so the caller must not read it as default
        // choices.
        if (!current)
            return std::nullopt;
        DictationSettings s;
        s.germanLanguageMode = current->languageMode == LanguageMode::german;
        s.enablePostProcessing = current->enablePostProcessing;
        s.autoPasteType = current->autoPasteType;
        return s;
    }
    void showSimpleToast(QString title, QString subtitle) override { ToastBuilder::showSimpleToast(title, subtitle); }
    void showErrorToast(QString title, QString subtitle) override
    {
        ToastBuilder::showAutoCloseToast(title, subtitle, ToastType::error);
    }
    // Counts from the construction of these ports, so only differences between two readings mean
    // something. Whole microseconds are kept: 1,999 ns gives 1.
    qint64 monotonicMicros() override { return m_clock.nsecsElapsed() / 1000; }
    QCoro::Task<void> delay(std::chrono::milliseconds ms) override
    {
        // The timer lives in the coroutine's frame until it fires. Awaiting it returns control to
        // the event loop, so the interface keeps responding during the pause.
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(ms);
        co_await timer;
    }

private:
    // Shared ownership keeps the file store and database alive as long as the ports, even if the
    // RunStorage they came from goes first.
    std::shared_ptr<RecordingFileStore> m_files;
    std::shared_ptr<AppDatabase> m_database;
    AppSettingsBloc& m_settings;
    TalvoBackendBloc& m_backend;
    // One per dictation component: what the service said about streaming is asked once per run.
    std::shared_ptr<StreamingCapabilities> m_capabilities = std::make_shared<StreamingCapabilities>();
    QElapsedTimer m_clock;
};
} // namespace

void announceInputDeviceFallback(std::optional<QString> label)
{
    const auto& texts = toastTexts();
    ToastBuilder::showAutoCloseToast(
        texts.inputDeviceMissing(), texts.inputDeviceFallback(label), ToastType::warning, std::chrono::seconds(8));
}

// The settings and backend are kept by reference, in the ports and in the listener below, so both
// must outlive the returned component. The storage is only read during this call.
std::unique_ptr<DictationBloc> makeDictationBloc(
    RunStorage& storage, AppSettingsBloc& settings, TalvoBackendBloc& backend)
{
    DictationBloc::Options options;
    options.recorder = std::make_shared<TalvoDictationRecorder>();
    options.ports = std::make_shared<AppDictationPorts>(storage, settings, backend);
    options.appSessionId = storage.appSession.id.id;
    options.listenInputDeviceId = [&settings](std::function<void(const std::optional<QString>&)> onId) {
        return settings.appSettings().listen([onId = std::move(onId)](const std::optional<AppSettings>& value) {
            // Values without settings are skipped. Ids are not compared with the last one, so a
            // change to another setting can report the same id again; an empty id is passed on
            // too.
            if (value)
                onId(value->inputDeviceId);
        });
    };
    options.announceInputDeviceFallback = &announceInputDeviceFallback;
    return std::make_unique<DictationBloc>(std::move(options));
}

} // namespace talvo
