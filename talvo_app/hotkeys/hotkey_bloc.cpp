/*
 * Turns the hotkey setting into dictation starts and stops. start() follows the settings; a value
 * with hotkeys replaces the combiner, whose down and up events call the two triggers. A pause
 * counter shared with the handles from pauseStarts() decides at the press whether a dictation may
 * start, and the matching release follows that decision. Listening errors are logged or reported
 * and leave the bloc running.
 */
#include "talvo_app/hotkeys/hotkey_bloc.h"

#include "pemra_utils/async.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "pemra_utils/error_reporter.h"
#include "pemra_utils/log.h"
#include "pemra_components/toast.h"

#include <utility>

namespace talvo {

HotkeyBloc::HotkeyBloc(DictationBloc& dictation, AppSettingsBloc& settings)
    : HotkeyBloc(Triggers { [&dictation] { return dictation.startRecording(); },
                     [&dictation](bool isKeyUpEvent) { return dictation.stopRecording(isKeyUpEvent); } },
        settings)
{
}

HotkeyBloc::HotkeyBloc(Triggers triggers, AppSettingsBloc& settings, std::shared_ptr<HotkeyService> service)
    : m_triggers(std::move(triggers))
    , m_settings(settings)
    , m_service(std::move(service))
{
}

HotkeyBloc::~HotkeyBloc()
{
    // The settings go first, so no new value can register a combiner while the old one is taken
    // down.
    m_settingsSubscription.cancel();
    m_combinerSubscription.cancel();
    m_combiner.reset();
}

void HotkeyBloc::start()
{
    m_settingsSubscription = m_settings.appSettings().listen([this](const std::optional<AppSettings>& settings) {
        if (!settings)
            return;
        if (!settings->hotkeys.empty())
            registerHotkeys(settings->hotkeys);
        else
            m_service->clearAll(); // a running combiner is kept
    });
}

void HotkeyBloc::registerHotkeys(std::vector<LogicalKey> hotkeys)
{
    m_service->clearAll();
    m_combinerSubscription.cancel();
    // A fresh combiner is needed because one whose last listener has left stays closed. It asks
    // the service for keys only in listen(), when the old one is already gone.
    m_combiner = std::make_unique<HotkeyCombinerListener>(std::move(hotkeys), m_service);
    m_combinerSubscription = m_combiner->listen({
        [this](KeyCodeEventType type) {
            if (type == KeyCodeEventType::down) {
                // Remembered until the release, since the pause may end in between: pressed while
                // the dialog is open and released after it closed, the key must still not stop
                // anything.
                m_startSkipped = startsPaused();
                if (m_startSkipped)
                    logLine(QStringLiteral("Hotkey held while the hotkey dialog is open: no dictation"));
                else
                    startDetached(m_triggers.startRecording(), QStringLiteral("hotkey start"));
            } else if (std::exchange(m_startSkipped, false)) {
                // the release of a skipped press stops nothing (a dictation from the record button runs on)
            } else
                startDetached(m_triggers.stopRecording(true), QStringLiteral("hotkey stop"));
        },
        [this](const Error& error) { onCombinerError(error); },
    });
}

std::shared_ptr<void> HotkeyBloc::pauseStarts()
{
    ++*m_pauses;
    // The pointer is null, yet shared_ptr runs its deleter when the last copy goes, so don't test
    // the handle for truth. Handles add up: with two alive the count is 2, and dropping one leaves
    // 1, still paused. The weak pointer makes a late release harmless after the bloc is gone.
    return std::shared_ptr<void>(nullptr, [pauses = std::weak_ptr<int>(m_pauses)](void*) {
        if (auto count = pauses.lock())
            --*count;
    });
}

void HotkeyBloc::onCombinerError(const Error& error)
{
    const auto* channel = dynamic_cast<const ChannelError*>(&error);
    if (channel && channel->code() == QLatin1String(kHotkeysUnavailableCode)) {
        QString reason = channel->text();
        // Removes a leading code from the text: with code "x", "x: no access" becomes "no access".
        // The 2 covers the colon and the space.
        if (reason.startsWith(channel->code() + QStringLiteral(": ")))
            reason = reason.mid(channel->code().size() + 2);
        reportUnavailable(reason);
        return;
    }
    ErrorReporter::report(error.text(), QStringLiteral("hotkeys"));
}

void HotkeyBloc::reportUnavailable(const QString& reason)
{
    logLine(QStringLiteral("Global hotkeys not available: ") + reason);
    // Shared by all blocs of the process. Registering again may fail again, so the log line
    // repeats but the toast does not.
    static bool toastShown = false;
    if (toastShown)
        return;
    toastShown = true;
    ToastBuilder::showAutoCloseToast(QStringLiteral("Global hotkeys not available"),
        QStringLiteral("Keys are only heard while the Talvo window has the focus; the record button still works."),
        ToastType::warning, std::chrono::seconds(8));
}

} // namespace talvo
