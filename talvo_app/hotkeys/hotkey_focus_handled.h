#pragma once

#include "talvo_db/app_settings_bloc.h"
#include "pemra_utils/data_subject.h"
#include "talvo_app/hotkeys/logical_keys.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

namespace talvo {

class DictationBloc;

// Starts and stops dictation from the hotkey setting while the window has the keyboard focus. It
// holds the focus inside the window (asks for it when shown) and sees the key events of every widget
// inside it before they do.
class HotkeyFocusHandled : public QWidget {
    Q_OBJECT
public:
    struct Triggers {
        std::function<QCoro::Task<void>()> startRecording;
        std::function<QCoro::Task<void>(bool isKeyUpEvent)> stopRecording;
    };

    HotkeyFocusHandled(AppSettingsBloc& settings, DictationBloc& dictation, QWidget* child, QWidget* parent = nullptr);
    HotkeyFocusHandled(AppSettingsBloc& settings, Triggers triggers, QWidget* child, QWidget* parent = nullptr);
    ~HotkeyFocusHandled() override;

    QWidget* child() const { return m_child; }
    const std::set<std::int64_t>& pressedKeys() const { return m_pressed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applySettings(const std::optional<AppSettings>& settings);
    bool handleKey(const QKeyEvent& event, bool press, QWidget* receiver);
    bool allPressed() const;

    Triggers m_triggers;
    QPointer<QWidget> m_child;
    std::vector<LogicalKey> m_hotkeys;
    std::set<std::int64_t> m_pressed;
    Subscription m_subscription;
};

} // namespace talvo
