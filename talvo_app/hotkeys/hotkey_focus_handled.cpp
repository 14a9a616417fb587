#include "talvo_app/hotkeys/hotkey_focus_handled.h"

#include "pemra_utils/async.h"
#include "talvo_app/dictation/dictation_bloc.h"
#include "desktop_autopaste/own_synthetic_input.h"
#include "talvo_app/hotkeys/qt_logical_key.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace talvo {

namespace {
bool isTextInput(const QWidget* widget)
{
    if (auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    return false;
}
} // namespace

HotkeyFocusHandled::HotkeyFocusHandled(
    AppSettingsBloc& settings, DictationBloc& dictation, QWidget* child, QWidget* parent)
    : HotkeyFocusHandled(settings,
        Triggers { [&dictation] { return dictation.startRecording(); },
            [&dictation](bool isKeyUpEvent) { return dictation.stopRecording(isKeyUpEvent); } },
        child, parent)
{
}

HotkeyFocusHandled::HotkeyFocusHandled(AppSettingsBloc& settings, Triggers triggers, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_triggers(std::move(triggers))
    , m_child(child)
{
    setObjectName(QStringLiteral("hotkeyFocusHandled"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    applySettings(settings.current());
    m_subscription = settings.appSettings().listen([this](const std::optional<AppSettings>& s) { applySettings(s); });
    qApp->installEventFilter(this);
}

HotkeyFocusHandled::~HotkeyFocusHandled()
{
    qApp->removeEventFilter(this);
}

void HotkeyFocusHandled::applySettings(const std::optional<AppSettings>& settings)
{
    // A new build starts with nothing pressed.
    m_hotkeys = settings ? settings->hotkeys : std::vector<LogicalKey> {};
    m_pressed.clear();
}

void HotkeyFocusHandled::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::OtherFocusReason);
}

bool HotkeyFocusHandled::allPressed() const
{
    return !m_hotkeys.empty() && std::all_of(m_hotkeys.begin(), m_hotkeys.end(), [this](LogicalKey k) {
        return m_pressed.contains(k.keyId);
    });
}

bool HotkeyFocusHandled::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return false;
    auto* receiver = qobject_cast<QWidget*>(watched);
    // Only the first delivery (to the focus widget), and only for widgets inside this one: a modal
    // above the pages keeps its keys.
    if (!receiver || receiver != QApplication::focusWidget() || (receiver != this && !isAncestorOf(receiver)))
        return false;
    return handleKey(static_cast<const QKeyEvent&>(*event), type == QEvent::KeyPress, receiver);
}

bool HotkeyFocusHandled::handleKey(const QKeyEvent& event, bool press, QWidget* receiver)
{
    // Talvo's own paste into its own window (Ctrl+V, typed capitals) goes to the field untouched and
    // starts nothing; the system-wide listener still hears the user's keys meanwhile.
    if (event.isAutoRepeat() || OwnSyntheticInput::instance().active())
        return false;
    const LogicalKey key = logicalKeyFromKeyEvent(event);
    if (std::find(m_hotkeys.begin(), m_hotkeys.end(), key) == m_hotkeys.end())
        return false;
    const bool wasComplete = allPressed();
    if (press) {
        m_pressed.insert(key.keyId);
        if (allPressed())
            startDetached(m_triggers.startRecording(), QStringLiteral("in-window hotkey start"));
    } else {
        m_pressed.erase(key.keyId);
        if (!allPressed())
            startDetached(m_triggers.stopRecording(true), QStringLiteral("in-window hotkey stop"));
    }
    // A letter or digit of the hotkey still reaches a text field unless it completes or breaks the
    // combination, so typing that letter keeps working.
    if (isTextInput(receiver) && !isModifierKey(key) && !(press ? allPressed() : wasComplete))
        return false;
    return true;
}

} // namespace talvo
