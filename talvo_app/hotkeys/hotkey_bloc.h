#pragma once

#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/hotkeys/hotkey_combiner_listener.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvo {

class DictationBloc;

// Follows the hotkey setting: listens for the configured combination system-wide and starts
// dictation while it is held. Destroying it ends the listen and the settings subscription.
class HotkeyBloc : public ProvidedBloc<HotkeyBloc> {
public:
    // What a completed and a broken combination call (the dictation component in the application).
    struct Triggers {
        std::function<QCoro::Task<void>()> startRecording;
        std::function<QCoro::Task<void>(bool isKeyUpEvent)> stopRecording;
    };

    HotkeyBloc(DictationBloc& dictation, AppSettingsBloc& settings);
    HotkeyBloc(Triggers triggers, AppSettingsBloc& settings,
        std::shared_ptr<HotkeyService> service = TalvoNativeTools::hotkeys());
    ~HotkeyBloc() override;

    // Subscribes to the settings; every settings value registers the hotkeys again.
    void start();
    void registerHotkeys(std::vector<LogicalKey> hotkeys);

    const HotkeyCombinerListener* combiner() const { return m_combiner.get(); }

    // While a returned handle lives, the hotkey starts no dictation (the hotkey dialog is open and
    // its keys are the new hotkey); the release of such a press stops nothing, the release of an earlier
    // one still stops its dictation. Safe to outlive the bloc.
    [[nodiscard]] std::shared_ptr<void> pauseStarts();
    bool startsPaused() const { return *m_pauses > 0; }

    // Log line and one toast per run when the system offers no global key listening.
    static void reportUnavailable(const QString& reason);

private:
    void onCombinerError(const Error& error);

    Triggers m_triggers;
    AppSettingsBloc& m_settings;
    std::shared_ptr<HotkeyService> m_service;
    std::unique_ptr<HotkeyCombinerListener> m_combiner;
    Subscription m_combinerSubscription;
    Subscription m_settingsSubscription;
    std::shared_ptr<int> m_pauses = std::make_shared<int>(0);
    bool m_startSkipped = false;
};

} // namespace talvo
