// The hotkey dialog driven like a user: keys into the focused input area, taps on the card, the
// buttons and the close button; and the in-window hotkey wrapper.
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/hotkeys/change_hotkeys_modal.h"
#include "talvo_app/hotkeys/hotkey_focus_handled.h"
#include "pemra_components/modal.h"
#include "desktop_autopaste/own_synthetic_input.h"
#include "talvo_app/hotkeys/qt_logical_key.h"

#include "testing/fakes/fake_key_value_store.h"
#include "pemra_components/tests/component_fixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QTest>

using namespace talvo;
using namespace talvo::LogicalKeys;
using talvo::testing::drainEvents;
using talvo::testing::Frame;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

using Keys = std::vector<LogicalKey>;

// Presses and releases like the X11 platform delivers them: the keysym tells the side of a modifier.
void sendKey(QWidget* target, QEvent::Type type, Qt::Key key, quint32 keysym = 0, bool repeat = false)
{
    // The keysym goes into the event's native virtual key, the place from which the side of a
    // modifier is read. Left at 0, the side is unknown.
    QKeyEvent event(type, key, Qt::NoModifier, 0, keysym, 0, QString(), repeat);
    // Delivered straight to the widget and handled before the call returns, whatever has the
    // focus.
    QApplication::sendEvent(target, &event);
}

// Holds an open dialog together with the window it lives in. The task in opened finishes when the
// dialog closes and carries the chosen keys, or nothing if it was dismissed.
struct DialogRun {
    Frame frame;
    std::optional<QCoro::Task<std::optional<Keys>>> opened;
    HotkeyInputArea* input = nullptr;

    explicit DialogRun(Keys current)
    {
        opened.emplace(ChangeHotkeysModal(std::move(current)).open(frame.home));
        // The dialog appears some time after open() is called, so its input area is searched for
        // until it turns up. If it never does, input stays null.
        waitUntil([&] { return (input = frame.window->findChild<HotkeyInputArea*>()) != nullptr; });
        drainEvents();
    }
    Button* button(const char* name) const { return frame.window->findChild<Button*>(QLatin1String(name)); }
    QString tileText() const { return frame.window->findChild<HotKeyTile*>()->text(); }
    bool listeningTileShown() const { return frame.window->findChild<NewHotKeyTile*>() != nullptr; }
    // Moves the task out, so it can be called once per run, and only after the click that closes
    // the dialog; it waits for the dialog to finish.
    std::optional<Keys> result() { return runTask(std::move(*opened)); }
};

} // namespace

// The plain path: the dialog opens ready to listen, takes a combination and hands it back on save.
TEST(ChangeHotkeysModalTest, OpensListeningAndSavesCapturedCombination)
{
    DialogRun run({ metaRight });
    ASSERT_NE(run.input, nullptr);
    EXPECT_TRUE(run.listeningTileShown());
    // metaRight is shown as "Ctrl (Rechts)", and so is controlRight in a later test. The text
    // cannot tell the two apart, so tests also compare the saved keys.
    EXPECT_EQ(run.tileText(), "Ctrl (Rechts)");
    EXPECT_TRUE(run.input->hasFocus());
    sendKey(run.input, QEvent::KeyPress, Qt::Key_Control, 0xffe3);
    sendKey(run.input, QEvent::KeyPress, Qt::Key_K);
    // Letting go of K must not take it out of the combination; the tile still shows both keys.
    sendKey(run.input, QEvent::KeyRelease, Qt::Key_K);
    drainEvents();
    EXPECT_EQ(run.tileText(), "Ctrl (Links) + K");
    run.button("saveHotkeyButton")->click();
    const auto saved = run.result();
    ASSERT_TRUE(saved.has_value());
    // The keys come back in the order they were pressed, the modifier with its side.
    EXPECT_EQ(*saved, (Keys { controlLeft, letter('k') }));
    EXPECT_EQ(HotkeyChip(parseHotkey(*saved)).text(), "Ctrl (Links) + K");
}

TEST(ChangeHotkeysModalTest, ResetThenSaveGivesDefault)
{
    DialogRun run({ controlLeft, letter('k') });
    // Reset ends the listening and shows the default, but leaves the dialog open: the default is
    // returned only after a save.
    run.button("resetHotkeyButton")->click();
    drainEvents();
    EXPECT_FALSE(run.listeningTileShown());
    EXPECT_EQ(run.tileText(), "Ctrl (Rechts)");
    run.button("saveHotkeyButton")->click();
    EXPECT_EQ(run.result(), std::optional<Keys>(Keys { metaRight }));
}

TEST(ChangeHotkeysModalTest, CloseButtonReturnsNothing)
{
    DialogRun run({ controlLeft, letter('k') });
    // A key is captured first, so the empty result shows that closing drops it.
    sendKey(run.input, QEvent::KeyPress, Qt::Key_Shift, 0xffe2);
    drainEvents();
    QTest::mouseClick(run.frame.window->findChild<CupertinoModalCloseButton*>(), Qt::LeftButton);
    EXPECT_FALSE(run.result().has_value());
}

TEST(ChangeHotkeysModalTest, TapTogglesListening)
{
    DialogRun run({ altRight });
    // A first tap turns off the listening that the dialog opened with.
    run.input->card()->tap();
    drainEvents();
    EXPECT_FALSE(run.listeningTileShown());
    sendKey(run.input, QEvent::KeyPress, Qt::Key_Control, 0xffe4);
    drainEvents();
    // The Ctrl press came while nothing was listening, so the old hotkey stays.
    EXPECT_EQ(run.tileText(), "Alt (Rechts)");
    // With listening off, Space works as a tap and is not captured as a hotkey.
    sendKey(run.input, QEvent::KeyPress, Qt::Key_Space); // the keyboard's tap
    drainEvents();
    EXPECT_TRUE(run.listeningTileShown());
    EXPECT_TRUE(run.input->hasFocus());
    sendKey(run.input, QEvent::KeyPress, Qt::Key_Control, 0xffe4);
    drainEvents();
    EXPECT_EQ(run.tileText(), "Ctrl (Rechts)");
    run.button("saveHotkeyButton")->click();
    EXPECT_EQ(run.result(), std::optional<Keys>(Keys { controlRight }));
}

TEST(QtLogicalKeyTest, KeyEventsMapToSettingsKeys)
{
    struct Case {
        Qt::Key key;
        quint32 keysym;
        Qt::KeyboardModifiers modifiers;
        LogicalKey expected;
    };
    // For Control the keysym decides the side: 0xffe3 is left, 0xffe4 right, and 0 falls back to
    // left. For the digit 5 it is the keypad modifier that turns digit(5) into numpad(5).
    const Case cases[] = {
        { Qt::Key_Control, 0xffe3, {}, controlLeft },
        { Qt::Key_Control, 0xffe4, {}, controlRight },
        { Qt::Key_Shift, 0xffe2, {}, shiftRight },
        { Qt::Key_AltGr, 0xfe03, {}, altRight },
        { Qt::Key_Super_R, 0xffec, {}, metaRight },
        { Qt::Key_Control, 0, {}, controlLeft }, // no side known
        { Qt::Key_K, 0, {}, letter('k') },
        { Qt::Key_5, 0, {}, digit(5) },
        { Qt::Key_5, 0, Qt::KeypadModifier, numpad(5) },
        { Qt::Key_F5, 0, {}, f(5) },
        { Qt::Key_Space, 0, {}, space },
        { Qt::Key_MediaRecord, 0, {}, mediaRecord },
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, 0, c.keysym, 0);
        EXPECT_EQ(logicalKeyFromKeyEvent(event), c.expected) << c.key;
    }
    // A key without a counterpart still gives a value, but one with the code -1, and it must not
    // pass for a modifier.
    QKeyEvent unknown(QEvent::KeyPress, Qt::Key_Percent, Qt::NoModifier);
    EXPECT_EQ(windowsKeyCodeFromLogicalKey(logicalKeyFromKeyEvent(unknown)), -1);
    EXPECT_FALSE(isModifierKey(logicalKeyFromKeyEvent(unknown)));
}

// The wrapper watches the keys that go to its child: it acts on the full hotkey and leaves all
// other typing to the field.
TEST(HotkeyFocusHandledTest, StartsAndStopsFromWindowKeysAndLetsTypingThrough)
{
    auto store = std::make_shared<talvo::testing::FakeKeyValueStore>();
    AppSettingsBloc settings(store);
    drainEvents();
    // Three keys, so that the test can show the difference between pressing one of them,
    // completing all, and releasing any one.
    runTask(settings.updateAppSettingsBuilder([](const AppSettings& s) {
        return s.copyWith({ .hotkeys = Keys { controlLeft, shiftLeft, letter('k') } });
    }));
    QStringList triggered;
    // The functions capture the list by reference, so it has to be declared before them and
    // outlive the wrapper.
    HotkeyFocusHandled::Triggers triggers {
        [&]() -> QCoro::Task<void> {
            triggered << "start";
            co_return;
        },
        [&](bool keyUp) -> QCoro::Task<void> {
            triggered << (keyUp ? "stop(isKeyUpEvent)" : "stop");
            co_return;
        },
    };
    Frame frame;
    auto* field = new QLineEdit;
    auto* wrapper = new HotkeyFocusHandled(settings, triggers, field);
    frame.add(wrapper);
    drainEvents();
    field->setFocus();
    // A widget gets the application's focus only in an active window; without this the check below
    // would fail.
    QApplication::setActiveWindow(frame.window.get());
    drainEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);

    QTest::keyClick(field, Qt::Key_K); // K alone types into the field
    EXPECT_EQ(field->text(), "k");
    drainEvents();
    EXPECT_EQ(triggered, QStringList { "stop(isKeyUpEvent)" }); // any release of a hotkey key stops
    triggered.clear();
    sendKey(field, QEvent::KeyPress, Qt::Key_Control, 0xffe3);
    sendKey(field, QEvent::KeyPress, Qt::Key_Shift, 0xffe1);
    sendKey(field, QEvent::KeyPress, Qt::Key_K);
    sendKey(field, QEvent::KeyPress, Qt::Key_K, 0, true); // repeats are left alone
    drainEvents();
    // One start for the whole combination, although the K was repeated after it was complete.
    EXPECT_EQ(triggered, QStringList { "start" });
    EXPECT_EQ(field->text(), "k"); // the completing K was handled
    sendKey(field, QEvent::KeyRelease, Qt::Key_Shift, 0xffe1); // any one key of three stops it
    drainEvents();
    EXPECT_EQ(triggered, (QStringList { "start", "stop(isKeyUpEvent)" }));
}

TEST(HotkeyFocusHandledTest, TalvosOwnPasteIntoItsWindowReachesTheFieldAndStartsNothing)
{
    auto store = std::make_shared<talvo::testing::FakeKeyValueStore>();
    AppSettingsBloc settings(store);
    drainEvents();
    // The hotkey is the left Ctrl alone, which is also the first key of Ctrl+V. A paste by Talvo
    // into its own window would therefore start a dictation if its keys were treated as the
    // user's.
    runTask(settings.updateAppSettingsBuilder(
        [](const AppSettings& s) { return s.copyWith({ .hotkeys = Keys { controlLeft } }); }));
    QStringList triggered;
    HotkeyFocusHandled::Triggers triggers {
        [&]() -> QCoro::Task<void> {
            triggered << "start";
            co_return;
        },
        [&](bool) -> QCoro::Task<void> {
            triggered << "stop";
            co_return;
        },
    };
    Frame frame;
    auto* field = new QLineEdit;
    frame.add(new HotkeyFocusHandled(settings, triggers, field));
    field->setFocus();
    QApplication::setActiveWindow(frame.window.get());
    drainEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QGuiApplication::clipboard()->setText(QStringLiteral("Diktat"));

    {
        // While this scope is open, key events count as Talvo's own. The events are drained inside
        // it, so none is left to be handled after it closes.
        OwnSyntheticInputScope own;
        sendKey(field, QEvent::KeyPress, Qt::Key_Control, 0xffe3);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        sendKey(field, QEvent::KeyRelease, Qt::Key_Control, 0xffe3);
        drainEvents();
    }
    // The paste must still reach the field: the wrapper ignores such keys as a hotkey but does not
    // swallow them.
    EXPECT_EQ(field->text(), "Diktat");
    EXPECT_TRUE(triggered.isEmpty());

    // The mark may outlast the scope, so the test waits for it to clear before it plays the user
    // again.
    ASSERT_TRUE(waitUntil([] { return !OwnSyntheticInput::instance().active(); }));
    sendKey(field, QEvent::KeyPress, Qt::Key_Control, 0xffe3);
    drainEvents();
    // The same key press as in the scope now starts a dictation, so it was the mark and nothing
    // else that held it back.
    EXPECT_EQ(triggered, QStringList { "start" });
}
