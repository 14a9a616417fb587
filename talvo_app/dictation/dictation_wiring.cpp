#include "dictation_wiring.h"

#include "api_client.h"
#include "app_settings_bloc.h"
#include "backend_manual_gateway.h"
#include "components_localizations.h"
#include "desktop_autopaste.h"
#include "dictation_bloc.h"
#include "media_data_reader.h"
#include "run_storage.h"
#include "talvo_backend_bloc.h"
#include "talvo_dictation_recorder.h"
#include "toast.h"
#include "transcript_stream.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

namespace talvo {

namespace {
DictationPasteMode pasteMode(AutoPasteType type)
{
    switch (type) {
    case AutoPasteType::cursorViaClipboard:
        return DictationPasteMode::cursorViaClipboard;
    case AutoPasteType::clipboard:
        return DictationPasteMode::clipboard;
    case AutoPasteType::none:
        return DictationPasteMode::none;
    case AutoPasteType::cursorLegacy:
        return DictationPasteMode::cursorLegacy;
    }
    return DictationPasteMode::cursorViaClipboard;
}

// The component texts of the interface language; English where it is neither German nor English.
std::unique_ptr<ComponentsLocalizations> componentTexts(AppLocale locale)
{
    try {
        return ComponentsLocalizationsDelegate::loadTexts(toLocale(locale));
    } catch (const std::exception&) {
        return std::make_unique<ComponentsLocalizationsEn>();
    }
}

// A 401 reaches the upload only once renewing the session failed: the user is signed out in effect.
TranscriptionFailure classifyTranscriptionFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RequestTimeoutError&) {
        return TranscriptionFailure::timeout;
    } catch (const NetworkError&) {
        return TranscriptionFailure::noConnection;
    } catch (const BackendException& e) {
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
    ServiceStream(TalvoBackendBloc& backend, std::shared_ptr<StreamingCapabilities> capabilities,
        const TranscriptRequest& request)
        : m_stream(
            backend.api(), backend.authBloc(), std::move(capabilities), request.enablePostProcessing, request.language)
    {
    }
    std::shared_ptr<StreamByteSink> sink() const override { return m_stream.sink(); }
    QCoro::Task<std::optional<TranscriptResult>> finish() override
    {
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

qint64 monotonicMicros()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1000;
}
} // namespace

void announceInputDeviceFallback(std::optional<QString> label)
{
    const auto& texts = toastTexts();
    ToastBuilder::showAutoCloseToast(
        texts.inputDeviceMissing(), texts.inputDeviceFallback(label), ToastType::warning, std::chrono::seconds(8));
}

std::unique_ptr<DictationBloc> makeDictationBloc(
    RunStorage& storage, AppSettingsBloc& settings, TalvoBackendBloc& backend)
{
    auto files = storage.recordingFileStore;
    auto database = storage.database;
    DictationPorts ports;
    ports.recordingPath = [files](QString id) -> QCoro::Task<QString> {
        auto pending = files->getRecordingPath(RecordingFileReference { RecordingId { id }, RecordingFileType::flac });
        co_return co_await std::move(pending);
    };
    ports.createRecordingFolder = [files]() -> QCoro::Task<void> {
        auto pending = files->createDirectory();
        co_await std::move(pending);
    };
    ports.duration = [](QByteArray bytes) -> QCoro::Task<std::chrono::milliseconds> {
        auto pending = MediaDataReader::getMediaDurationFromBytes(RecordingFileType::flac, std::move(bytes));
        const auto micros = co_await std::move(pending);
        co_return std::chrono::duration_cast<std::chrono::milliseconds>(micros);
    };
    ports.createTranscript = [&backend](TranscriptRequest request) -> QCoro::Task<TranscriptResult> {
        MainCreateTranscriptBody body;
        body.mimeType = request.mimeType;
        body.fileExtension = request.fileExtension;
        body.bytes = request.bytes;
        body.enablePostProcessing = request.enablePostProcessing;
        body.language = request.language;
        auto gateway = backend.manualGateway();
        auto pending = gateway.createTranscript(std::move(body));
        const auto result = co_await std::move(pending);
        co_return TranscriptResult { result.generatedText, result.model };
    };
    // One per dictation component: what the service said about streaming is asked once per run.
    auto capabilities = std::make_shared<StreamingCapabilities>();
    ports.openTranscriptStream
        = [&backend, capabilities](TranscriptRequest request) -> std::unique_ptr<TranscriptStreamPort> {
        if (!capabilities->mayStream(backend.api().baseUrl()))
            return nullptr;
        return std::make_unique<ServiceStream>(backend, capabilities, request);
    };
    ports.insertRecording = [database](NewRecordingRow row) -> QCoro::Task<void> {
        RecordingsTableCompanion companion;
        companion.id = RecordingId { row.id };
        companion.cloudRecordingId = CloudRecordingId { row.cloudRecordingId };
        companion.sessionId = AppSessionId { row.sessionId };
        companion.model = row.model;
        companion.generatedText = row.generatedText;
        companion.status = RecordingStatus::waiting;
        companion.fileType = RecordingFileType::flac;
        companion.duration = std::chrono::duration_cast<std::chrono::microseconds>(row.duration);
        if (row.transcriptionFailure)
            companion.transcriptionFailure = row.transcriptionFailure;
        auto pending = database->recordingsDao().insertRecording(std::move(companion));
        co_await std::move(pending);
    };
    ports.readRecording = [files](QString id) -> QCoro::Task<QByteArray> {
        auto pending = files->readFileBinary(RecordingFileReference { RecordingId { id }, RecordingFileType::flac });
        co_return co_await std::move(pending);
    };
    ports.storeTranscript = [database](QString id, TranscriptResult result) -> QCoro::Task<void> {
        RecordingsTableCompanion companion;
        companion.id = RecordingId { id };
        companion.model = result.model;
        companion.generatedText = result.generatedText;
        companion.transcriptionFailure = std::optional<TranscriptionFailure>();
        auto pending = database->recordingsDao().updateRecording(std::move(companion));
        if (co_await std::move(pending) == 0)
            throw Error(QStringLiteral("The recording was deleted meanwhile"));
    };
    ports.markUntranscribed = [database](QString id, TranscriptionFailure failure) -> QCoro::Task<void> {
        RecordingsTableCompanion companion;
        companion.id = RecordingId { id };
        companion.transcriptionFailure = std::optional(failure);
        auto pending = database->recordingsDao().updateRecording(std::move(companion));
        co_await std::move(pending);
    };
    ports.classifyFailure = &classifyTranscriptionFailure;
    ports.settings = [&settings]() -> std::optional<DictationSettings> {
        const auto& current = settings.current();
        if (!current)
            return std::nullopt;
        DictationSettings s;
        s.germanLanguageMode = current->languageMode == LanguageMode::german;
        s.enablePostProcessing = current->enablePostProcessing;
        s.autoPasteType = pasteMode(current->autoPasteType);
        return s;
    };
    ports.pasteViaClipboard = [&settings](QString text) -> QCoro::Task<bool> {
        DesktopAutopaste paste;
        auto pending = paste.pasteIntoCursorViaClipboardWithOutcome(std::move(text));
        const ClipboardPasteOutcome outcome = co_await std::move(pending);
        // The text may not have arrived (or the old clipboard is gone): the user learns where it is.
        if (outcome == ClipboardPasteOutcome::notConfirmed
            || outcome == ClipboardPasteOutcome::previousClipboardNotRestored) {
            const auto& current = settings.current();
            const auto texts = componentTexts(current ? current->locale : AppLocale::system);
            if (outcome == ClipboardPasteOutcome::notConfirmed)
                ToastBuilder::showSimpleToast(texts->pasteNotConfirmed(), texts->textIsOnClipboard());
            else
                ToastBuilder::showSimpleToast(texts->textIsOnClipboard(), texts->previousClipboardNotRestored());
        }
        co_return outcome == ClipboardPasteOutcome::pasted
            || outcome == ClipboardPasteOutcome::previousClipboardNotRestored;
    };
    ports.pasteByTyping = [](QString text) -> QCoro::Task<bool> {
        DesktopAutopaste paste;
        auto pending = paste.pasteIntoCursor(std::move(text));
        co_return co_await std::move(pending);
    };
    ports.setClipboardText = [](QString text) { QGuiApplication::clipboard()->setText(text); };
    ports.pasteUnavailableReason = []() -> std::optional<QString> {
        // Under Wayland, X11 synthetic keystrokes reach only X11 windows, never the native ones.
        if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
            || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            return QStringLiteral("This is a Wayland session, where Talvo cannot type into other applications.");
        return std::nullopt;
    };
    ports.showSimpleToast = [](QString title, QString subtitle) { ToastBuilder::showSimpleToast(title, subtitle); };
    ports.showErrorToast
        = [](QString title, QString subtitle) { ToastBuilder::showAutoCloseToast(title, subtitle, ToastType::error); };
    ports.monotonicMicros = &monotonicMicros;
    ports.delay = [](std::chrono::milliseconds ms) -> QCoro::Task<void> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(ms);
        co_await timer;
    };

    DictationBloc::Options options;
    options.recorder = std::make_shared<TalvoDictationRecorder>();
    options.ports = std::move(ports);
    options.appSessionId = storage.appSession.id.id;
    options.listenInputDeviceId = [&settings](std::function<void(const std::optional<QString>&)> onId) {
        return settings.appSettings().listen([onId = std::move(onId)](const std::optional<AppSettings>& value) {
            if (value)
                onId(value->inputDeviceId);
        });
    };
    options.announceInputDeviceFallback = &announceInputDeviceFallback;
    return std::make_unique<DictationBloc>(std::move(options));
}

} // namespace talvo
