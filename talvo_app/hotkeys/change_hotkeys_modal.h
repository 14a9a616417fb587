#pragma once

#include "pemra_utils/data_subject.h"
#include "talvo_app/hotkeys/logical_keys.h"
#include "talvo_app/hotkeys/setup_hotkeys_listener_bloc.h"
#include "pemra_components/tiles.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <vector>

namespace talvo {

class Tappable;

// The hotkey's display text in small bold type and an edit icon, on a small gradient card.
class HotkeyChip : public PemraGradientCard {
    Q_OBJECT
public:
    explicit HotkeyChip(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

// parseHotkey of the keys in a bordered, rounded box: blue on pale blue while highlighted, grey otherwise.
class HotKeyTile : public QWidget {
    Q_OBJECT
public:
    HotKeyTile(std::vector<LogicalKey> keys, bool highlighted, QWidget* parent = nullptr);
    bool isHighlighted() const { return m_highlighted; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_highlighted;
    QLabel* m_label;
};

// Shown while listening: a growing blue microphone, the prompt and the highlighted combination.
class NewHotKeyTile : public QWidget {
    Q_OBJECT
public:
    explicit NewHotKeyTile(std::vector<LogicalKey> keys, QWidget* parent = nullptr);
    double iconScale() const { return m_scale; }
    // Shows the microphone at its full size at once (the listening tile was already on screen).
    void finishGrowing();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_scale = 0.8;
    QVariantAnimation m_grow;
};

// Shown while not listening: a grey keyboard, "Tap to set hotkey" and the plain combination.
class CurrentHotkeyTile : public QWidget {
    Q_OBJECT
public:
    explicit CurrentHotkeyTile(std::vector<LogicalKey> keys, QWidget* parent = nullptr);
};

// The dialog's input area: a card to tap inside a key listener with its own focus. Every key event it
// receives goes to the capture rules; it takes the focus whenever it is drawn listening.
class HotkeyInputArea : public QWidget {
    Q_OBJECT
public:
    explicit HotkeyInputArea(SetupHotkeysListenerBloc& bloc, QWidget* parent = nullptr);
    Tappable* card() const { return m_card; }
    // The tap on the card: stop while listening, otherwise start and take the focus.
    void toggle();

protected:
    bool event(QEvent* event) override;

private:
    void fill();
    void rebuild();

    SetupHotkeysListenerBloc& m_bloc;
    Tappable* m_card = nullptr;
    QWidget* m_holder = nullptr;
    std::optional<bool> m_shownListening;
    Subscription m_listening;
    Subscription m_combination;
};

// The body below the title: the input area, then "Reset to Default" and "Save" side by side.
class ChangeHotkeysBody : public QWidget {
    Q_OBJECT
public:
    ChangeHotkeysBody(SetupHotkeysListenerBloc& bloc, std::function<void()> onSave, QWidget* parent = nullptr);
    HotkeyInputArea* inputArea() const { return m_input; }

private:
    HotkeyInputArea* m_input;
};

// The dialog in which the user records a new dictation hotkey.
class ChangeHotkeysModal {
public:
    static constexpr const char* kTitle = "Set Hotkeys & Test HID Devices";

    explicit ChangeHotkeysModal(std::vector<LogicalKey> hotkeys);
    // The combination chosen with "Save"; absent when the dialog was closed any other way.
    QCoro::Task<std::optional<std::vector<LogicalKey>>> open(QWidget* context) const;

    // The titled page of the dialog for a capture component (what open shows; the gallery too).
    static QWidget* buildPage(SetupHotkeysListenerBloc& bloc, std::function<void(QWidget* page)> onSave);

private:
    std::vector<LogicalKey> m_hotkeys;
};

} // namespace talvo
