/*
 * Checks what components offer to assistive technology and the keyboard, and how toasts and modals
 * behave over their lifetime. Most tests build a Frame, add widgets or open a page from its home,
 * and let the event loop run before they look. Modals open as coroutine tasks: a test starts the
 * task, waits for the route on the overlay, acts on it, and only then collects the result with
 * runTask(). That order matters, because the task cannot finish while its modal is still waiting
 * for an answer.
 */
#include "pemra_components/accessibility.h"
#include "pemra_components/tests/component_fixture.h"
#include "pemra_utils/error.h"
#include "pemra_components/hover_popup.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/tiles.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace talvo;
using namespace talvo::testing;

namespace {

// Qt keeps ownership of the returned interface, so callers must not delete it. The pointer is null
// when the widget has none.
QAccessibleInterface* a11y(QWidget* w)
{
    return QAccessible::queryAccessibleInterface(w);
}

// Waits for a modal to become the top page, then drains the events that opening it queued. The top
// page is read again afterwards, because those events may change it. The result is null if no
// modal is on top by then, so a caller should check it before use.
ModalRoute* waitForRoute(OverlayHost* host)
{
    waitUntil([&] { return qobject_cast<ModalRoute*>(host->topPage()) != nullptr; });
    drainEvents();
    return qobject_cast<ModalRoute*>(host->topPage());
}

// Qt gives keyboard focus only to widgets in the active window, so the focus tests call this first
// and wait until the application reports this very window as active.
void activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    waitUntil([&] { return QApplication::activeWindow() == window; });
}

} // namespace

TEST(Accessibility, ComponentsExposeRoleNameAndState)
{
    Frame frame(QSize(450, 900));
    // One row of the table below: how to make a component, what it must report about itself, and
    // whether it must offer a press or toggle action. The text in `what` goes into the trace, so a
    // failure names its row.
    struct Case {
        const char* what;
        std::function<QWidget*()> make;
        QAccessible::Role role;
        QString name;
        std::function<void(const QAccessible::State&)> state;
        bool pressable;
    };
    // For rows where only the role, the name and the action matter.
    auto none = [](const QAccessible::State&) {};
    TextEditingModel model;
    const std::vector<Case> cases {
        { "labelled button", [] { return new Button(QStringLiteral("Absenden"), ButtonType::primary, [] {}); },
            QAccessible::Button, QStringLiteral("Absenden"),
            [](const QAccessible::State& s) {
                EXPECT_FALSE(s.disabled);
                EXPECT_TRUE(s.focusable);
            },
            true },
        { "button without action", [] { return new Button(QStringLiteral("Weiter"), ButtonType::outline); },
            QAccessible::Button, QStringLiteral("Weiter"),
            [](const QAccessible::State& s) {
                // Leaving out the callback is enough to disable a button: it reports itself as
                // disabled and cannot take the focus.
                EXPECT_TRUE(s.disabled);
                EXPECT_FALSE(s.focusable);
            },
            false },
        { "icon action named by its tooltip",
            [] {
                return new PageHeaderSymbolAction(QStringLiteral("refresh"), QStringLiteral("Aktualisieren"), [] {});
            },
            QAccessible::Button, QStringLiteral("Aktualisieren"), none, true },
        { "modal close action",
            [] { return new ModalTappable(QStringLiteral("Schließen"), QStringLiteral("close"), [] {}); },
            QAccessible::Button, QStringLiteral("Schließen"), none, true },
        { "chip named by its label",
            [] { return new TappableChip(QStringLiteral("key"), QStringLiteral("Passwort"), [] {}); },
            QAccessible::Button, QStringLiteral("Passwort"), none, true },
        { "tile named by its title",
            [] {
                TileOptions o;
                o.title = QStringLiteral("Account");
                // The expected name is the title alone, so a subtitle must not leak into it.
                o.subtitle = QStringLiteral("anna@example.com");
                o.onTap = [] {};
                return new Tile(o);
            },
            QAccessible::Button, QStringLiteral("Account"), none, true },
        { "disabled tile",
            [] {
                TileOptions o;
                o.title = QStringLiteral("Diktiergerät");
                // The tile does have a callback, yet enabled = false must win: it reports disabled
                // and offers no press action.
                o.enabled = false;
                o.onTap = [] {};
                return new Tile(o);
            },
            QAccessible::Button, QStringLiteral("Diktiergerät"),
            [](const QAccessible::State& s) { EXPECT_TRUE(s.disabled); }, false },
        { "switch tile on",
            [] { return new SwitchTile(QStringLiteral("Immer im Vordergrund"), QString(), true, [](bool) {}); },
            QAccessible::CheckBox, QStringLiteral("Immer im Vordergrund"),
            [](const QAccessible::State& s) {
                EXPECT_TRUE(s.checkable);
                EXPECT_TRUE(s.checked);
            },
            true },
        { "switch tile off",
            [] { return new SwitchTile(QStringLiteral("Durchscheinend"), QString(), false, [](bool) {}); },
            QAccessible::CheckBox, QStringLiteral("Durchscheinend"),
            [](const QAccessible::State& s) {
                EXPECT_TRUE(s.checkable);
                EXPECT_FALSE(s.checked);
            },
            true },
        { "toggle chip",
            [] {
                auto* chip = new TappableChip(QStringLiteral("check"), QStringLiteral("Gewählt"), [] {});
                // Giving a chip a checked state changes its role. The plain chip further up is a
                // Button, this one a CheckBox that also reports checkable.
                Accessibility::setChecked(chip, true);
                return chip;
            },
            QAccessible::CheckBox, QStringLiteral("Gewählt"),
            [](const QAccessible::State& s) {
                EXPECT_TRUE(s.checkable);
                EXPECT_TRUE(s.checked);
            },
            true },
        { "text field named by its label",
            [&model] {
                StyledTextfieldOptions o;
                o.label = QStringLiteral("E-Mail");
                // With both a label and a hint, the label becomes the name. The hint is checked as
                // the description after the loop.
                o.hint = QStringLiteral("name@example.com");
                return new StyledTextfield(&model, o);
            },
            QAccessible::EditableText, QStringLiteral("E-Mail"), none, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* w = c.make();
        // Adding the widget hands it to the frame's layout, shows it and drains events, so the
        // queries below see a live widget.
        frame.add(w);
        // For a text field the role and name sit on the inner editor, not on the widget that wraps
        // it.
        QWidget* target = qobject_cast<StyledTextfield*>(w) ? static_cast<StyledTextfield*>(w)->editor() : w;
        QAccessibleInterface* iface = a11y(target);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        c.state(iface->state());
        auto* actions = iface->actionInterface();
        // A widget may have no action interface at all. The null check then makes pressable false
        // instead of calling through a null pointer. Either action name counts, as a switch may
        // offer toggle where a button offers press.
        const bool pressable = actions
            && (actions->actionNames().contains(QAccessibleActionInterface::pressAction())
                || actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        EXPECT_EQ(pressable, c.pressable);
    }
    // the hint of a labelled field is its description
    auto* field = frame.home->findChild<StyledTextfield*>();
    EXPECT_EQ(a11y(field->editor())->text(QAccessible::Description), QStringLiteral("name@example.com"));

    // pressing through the accessibility layer runs the tap action
    int taps = 0;
    // The counter is read straight after doAction() with no event loop in between, so the action
    // has to run synchronously.
    auto* pressed = new Button(QStringLiteral("Zählen"), ButtonType::primary, [&taps] { ++taps; });
    frame.add(pressed);
    a11y(pressed)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 1);
}

TEST(Accessibility, ModalsAreNamedDialogsWithSelectableItems)
{
    Frame frame;
    struct Mode {
        QString label;
        // Equality goes by label. The current value passed to the list below is a separate object,
        // and it matches the second item only through this operator.
        bool operator==(const Mode& o) const { return label == o.label; }
    };
    // Builds the row for one item. The selected flag and the marked values are ignored, so the
    // selected state checked below cannot come from this tile's look. The onTap passed in has to
    // reach the tile, as it is the row's link back to the list.
    auto builder = [](QWidget*, const Mode& m, std::optional<bool>, const std::optional<std::vector<Mode>>&,
                       std::function<void()> onTap) -> QWidget* {
        TileOptions o;
        o.title = m.label;
        o.onTap = onTap;
        return new Tile(o);
    };
    auto list = SelectModal<Mode>::items(builder, { { QStringLiteral("Tippen") }, { QStringLiteral("Einfügen") } },
        Mode { QStringLiteral("Einfügen") }, QStringLiteral("Einfügemodus"));
    // The task runs until the modal is open and then suspends, which lets the test inspect the
    // route before anyone has chosen.
    auto task = list.open(frame.home);
    auto* route = waitForRoute(frame.app->overlay());
    ASSERT_NE(route, nullptr);
    QAccessibleInterface* dialog = a11y(route);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    // The title given to the list doubles as the accessible name of the dialog.
    EXPECT_EQ(dialog->text(QAccessible::Name), QStringLiteral("Einfügemodus"));
    EXPECT_TRUE(dialog->state().modal);
    auto* section = route->findChild<detail::SelectSection*>();
    EXPECT_EQ(a11y(section)->role(), QAccessible::List);
    struct Expect {
        int index;
        const char* name;
        bool selected;
    };
    // "Einfügen" was passed as the current value, so item 1 must be selected and item 0 must not,
    // though both are selectable. The names are UTF-8 literals, hence fromUtf8() for the umlaut.
    for (const Expect& e : { Expect { 0, "Tippen", false }, Expect { 1, "Einfügen", true } }) {
        QAccessibleInterface* item = a11y(section->item(e.index));
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromUtf8(e.name));
        EXPECT_TRUE(item->state().selectable);
        EXPECT_EQ(item->state().selected, e.selected) << e.name;
    }
    // Closing the page without a choice resumes the waiting caller with an empty optional.
    route->closePage();
    EXPECT_FALSE(runTask(std::move(task)).has_value());

    // a confirm list marked during one opening starts unmarked at the next
    list.selectType = SelectType::confirm;
    // Puts a mark in before the list opens, standing for one left from an earlier opening. If
    // open() kept it, value() would hold "Tippen" below and the confirm button would have an
    // action.
    list.selection->add(Mode { QStringLiteral("Tippen") });
    auto again = list.open(frame.home);
    route = waitForRoute(frame.app->overlay());
    EXPECT_FALSE(list.selection->value().has_value());
    EXPECT_FALSE(route->findChild<OkModalActionsBar*>()->button()->hasAction());
    route->closePage();
    EXPECT_FALSE(runTask(std::move(again)).has_value());
}

TEST(Accessibility, ToastsAreAnnouncedAsAlerts)
{
    Frame frame;
    ToastBuilder::showSimpleToast(QStringLiteral("Aufzeichnungsdatei nicht gefunden."), QStringLiteral("weg"));
    // An ASSERT rather than an EXPECT, because first() on an empty list is not allowed.
    ASSERT_EQ(frame.window->toasts().size(), 1);
    Toast* toast = frame.window->toasts().first();
    QAccessibleInterface* iface = a11y(toast);
    EXPECT_EQ(iface->role(), QAccessible::AlertMessage);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Aufzeichnungsdatei nicht gefunden."));
    // The title becomes the name and the second text the description, so the two are reported
    // separately.
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("weg"));
    EXPECT_EQ(a11y(toast->closeButton())->text(QAccessible::Name), QStringLiteral("Schließen"));
}

// Follows the stack through six toasts with room for three. The fourth pushes out "persistent 1".
// The fifth pushes out "persistent 2" although "auto 1" is older, so persistent toasts go before
// self-closing ones. By the sixth no persistent toast is left, and the oldest one, "auto 1", goes.
TEST(Toasts, StackStaysSmallAndTheOldestPersistentOneGoesFirst)
{
    Frame frame;
    using namespace std::chrono_literals;
    ToastBuilder::showSimpleToast(QStringLiteral("persistent 1"));
    // Thirty seconds is far longer than the test runs, so a toast missing from the list was pushed
    // out and did not time out.
    ToastBuilder::showAutoCloseToast(QStringLiteral("auto 1"), std::nullopt, ToastType::info, 30s);
    ToastBuilder::showSimpleToast(QStringLiteral("persistent 2"));
    ToastBuilder::showAutoCloseToast(QStringLiteral("auto 2"), std::nullopt, ToastType::info, 30s);
    auto titles = [&] {
        QStringList out;
        for (Toast* t : frame.window->toasts())
            out << t->spec().title;
        return out;
    };
    EXPECT_EQ(titles(), (QStringList { "auto 1", "persistent 2", "auto 2" }));
    ToastBuilder::showAutoCloseToast(QStringLiteral("auto 3"), std::nullopt, ToastType::info, 30s);
    EXPECT_EQ(titles(), (QStringList { "auto 1", "auto 2", "auto 3" }));
    ToastBuilder::showAutoCloseToast(QStringLiteral("auto 4"), std::nullopt, ToastType::info, 30s);
    EXPECT_EQ(titles(), (QStringList { "auto 2", "auto 3", "auto 4" }));
    // The toasts get their final places through the event loop, so their geometry is read only
    // after draining.
    drainEvents();
    for (Toast* t : frame.window->toasts())
        EXPECT_TRUE(frame.window->rect().contains(t->geometry())) << t->spec().title.toStdString();
}

TEST(ModalFocus, TabStaysInsideTheModalAndNothingBehindActivates)
{
    Frame frame;
    int behind = 0;
    auto* before = new Button(QStringLiteral("Dahinter"), ButtonType::primary, [&behind] { ++behind; });
    frame.add(before);
    activate(frame.window.get());
    // Focus starts on the button behind the modal, so that the end of the test can check it
    // returns there.
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(before->hasFocus());

    auto task = ConfirmModal { QStringLiteral("Löschen?"), ConfirmAction::delete_(frame.home), ModalType::dialog }.open(
        frame.home);
    auto* route = waitForRoute(frame.app->overlay());
    ASSERT_NE(route, nullptr);
    // The list order is the tab order, which the index checks below rely on.
    const QList<QWidget*> controls = OverlayHost::focusableControls(route);
    // close action, cancel, confirm
    ASSERT_EQ(controls.size(), 3);
    // On opening, the focus moves into the modal by itself and lands on the close action.
    EXPECT_EQ(QApplication::focusWidget(), controls.first());
    EXPECT_EQ(QApplication::focusWidget(), route->findChild<QWidget*>(QStringLiteral("modalCloseButton")));

    QList<QWidget*> visited;
    // Starting at control 0, seven Tabs visit 1, 2, 0, 1, 2, 0, 1. That covers two full rounds and
    // ends on control 1, from where the two Backtabs go to 0 and then wrap to 2.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
        ASSERT_TRUE(route->isAncestorOf(QApplication::focusWidget())) << "Tab " << i;
    }
    // a full cycle: every control once, then around again
    EXPECT_EQ(visited.mid(0, 3), (QList<QWidget*> { controls[1], controls[2], controls[0] }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), controls[0]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), controls[2]);

    // focus pushed behind the barrier comes back into the modal, so Enter there cannot reach the button
    before->setFocus(Qt::OtherFocusReason);
    // Checked without draining events, so the focus has to be pulled back at once and not on a
    // later turn of the loop.
    EXPECT_TRUE(route->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(QApplication::focusWidget(), controls[0]);
    // Tab moves from the close action to cancel, and Return presses it. Had the focus stayed
    // behind the barrier, `behind` would now be 1.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(behind, 0);
    // Enter on the cancel button (second control) closes with false; focus returns behind
    EXPECT_FALSE(runTask(std::move(task)));
    EXPECT_EQ(QApplication::focusWidget(), before);
}

TEST(HoverPopupKeyboard, FocusShowsThePopupsAndTabReachesTheirActions)
{
    Frame frame;
    activate(frame.window.get());
    int copied = 0;
    // The first builder makes the control itself. The second is left empty, and the third fills
    // the bottom pop-up and receives a function that hides it.
    auto* tile = new HoverPopup2(
        [](QWidget*, bool) -> QWidget* {
            TappableStyle s;
            auto* t = new SimpleTappable(
                s, [] {}, new QLabel(QStringLiteral("Transkript")));
            t->setObjectName(QStringLiteral("tile"));
            return t;
        },
        {},
        [&copied](QWidget*, std::function<void()> hide) -> QWidget* {
            TappableStyle s;
            // The visible label is only "C", so the accessible name checked below has to come from
            // the tooltip.
            s.tooltip = QStringLiteral("Kopieren");
            return new SimpleTappable(
                s,
                [&copied, hide] {
                    ++copied;
                    hide();
                },
                new QLabel(QStringLiteral("C")));
        });
    auto* after = new Button(QStringLiteral("Danach"), ButtonType::primary, [] {});
    frame.add(tile);
    frame.add(after);
    // the control is rebuilt when the pointer's hover changes, so it is looked up each time
    QWidget* child = tile->child();
    // The Tab reason matters: the focus has to look like keyboard focus, as a Tappable ignores
    // reasons that showsFocusRing() turns down.
    child->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(child->hasFocus());
    ASSERT_TRUE(tile->popupsShown());
    // Tab must enter the pop-up first, even though `after` is the next widget in the column.
    QTest::keyClick(child, Qt::Key_Tab);
    QWidget* action = QApplication::focusWidget();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(tile->bottomPopup()->isAncestorOf(action));
    EXPECT_EQ(a11y(action)->text(QAccessible::Name), QStringLiteral("Kopieren"));
    EXPECT_TRUE(tile->popupsShown());
    QTest::keyClick(action, Qt::Key_Return);
    EXPECT_EQ(copied, 1);
    // The action calls hide() itself, and the pop-ups must be gone as soon as the key press
    // returns.
    EXPECT_FALSE(tile->popupsShown());

    // Tab past the pop-ups goes on to what followed the tile, and the pop-ups go
    drainEvents();
    // Looked up again, because the earlier pointer may belong to a control that has since been
    // rebuilt.
    child = tile->child();
    child->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(tile->popupsShown());
    // The first Tab goes from the control into the pop-up, the second leaves it for the button
    // after the tile.
    QTest::keyClick(child, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_TRUE(waitUntil([&] { return !tile->popupsShown(); }));
}

TEST(ModalLifetime, DestroyedFrameResumesEveryWaitingCallerDismissed)
{
    // The three modals return different types, so each opener turns its result into a string that
    // can be compared with `dismissed`.
    struct Opener {
        const char* what;
        std::function<QCoro::Task<QString>(QWidget*)> open;
        QString dismissed;
    };
    struct Item {
        QString label;
        bool operator==(const Item& o) const { return label == o.label; }
    };
    // These lambdas are coroutines and capture nothing. A coroutine refers to its lambda's
    // captures without copying them, so a capture would tie the suspended task to the life of the
    // lambda.
    const std::vector<Opener> openers {
        { "confirm modal",
            [](QWidget* ctx) -> QCoro::Task<QString> {
                const bool confirmed
                    = co_await ConfirmModal { QStringLiteral("?"), ConfirmAction::delete_(ctx), ModalType::dialog }
                          .open(ctx);
                co_return confirmed ? QStringLiteral("true") : QStringLiteral("false");
            },
            QStringLiteral("false") },
        { "modal",
            [](QWidget* ctx) -> QCoro::Task<QString> {
                const auto value = co_await Modal::show(ctx,
                    Modal { ModalBody::simple(QStringLiteral("T"), [](QWidget*) { return new QLabel("x"); }), {} });
                co_return value ? QStringLiteral("value") : QStringLiteral("absent");
            },
            QStringLiteral("absent") },
        { "select modal",
            [](QWidget* ctx) -> QCoro::Task<QString> {
                auto list = SelectModal<Item>::items(
                    [](QWidget*, const Item& i, std::optional<bool>, const std::optional<std::vector<Item>>&,
                        std::function<void()> onTap) -> QWidget* {
                        TileOptions o;
                        o.title = i.label;
                        o.onTap = onTap;
                        return new Tile(o);
                    },
                    { { QStringLiteral("a") } });
                const auto chosen = co_await list.open(ctx);
                co_return chosen ? chosen->label : QStringLiteral("absent");
            },
            QStringLiteral("absent") },
    };
    for (const Opener& o : openers) {
        SCOPED_TRACE(o.what);
        // The window is built by hand because Frame's destructor closes the open pages first. Here
        // the window has to go while the modal is still open.
        auto* home = new QWidget;
        new QVBoxLayout(home);
        auto* app = new App(Brightness::light, QString(), QLocale(QLocale::German), home);
        auto window = std::make_unique<ToastHost>(app);
        window->resize(450, 600);
        window->show();
        drainEvents();
        auto task = o.open(home);
        ASSERT_NE(waitForRoute(app->overlay()), nullptr);
        // a theme or language change rebuilds the frame: the caller must not wait for ever
        window.reset();
        // The caller must resume with its dismissed value, "false" for the confirm modal and
        // "absent" for the others, although the widget it opened from has gone.
        EXPECT_EQ(runTask(std::move(task), std::chrono::seconds(5)), o.dismissed);
    }
}

TEST(ModalLifetime, AdaptiveModalWhoseBuilderThrowsLeavesNothingBehind)
{
    Frame frame;
    AdaptiveCupertinoModal modal;
    modal.builder = [](QWidget*, bool) -> QWidget* { throw Error(QStringLiteral("kaputt")); };
    // The builder's error has to travel through the task to the caller, not get lost in the event
    // loop.
    EXPECT_THROW(runTask(AdaptiveCupertinoModal::show(frame.home, modal)), Error);
    drainEvents();
    // Counted after draining, so that a route already queued for deletion is not mistaken for one
    // left behind.
    EXPECT_EQ(frame.app->overlay()->findChildren<ModalRoute*>().size(), 0);
    EXPECT_EQ(frame.top(), nullptr);
}
