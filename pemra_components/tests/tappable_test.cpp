/*
 * Checks pointer, key, focus and hover behaviour by sending synthetic events to widgets shown in a
 * Frame. Events sent with enter and leave are delivered synchronously, so immediate effects are
 * read on the next line, while delayed ones such as the release timer, pop-up hiding and tooltip
 * opening are polled with waitUntil. Several tests check both sides of a delay: the state just
 * after the event, then the state once the delay is over.
 */
#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/hover_popup.h"
#include "pemra_components/optional_tooltip.h"
#include "pemra_components/tappable.h"

#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace talvo;
using namespace talvo::testing;

namespace {
// Counts key presses that reach a widget (those its children left unhandled).
class KeyCounter : public QObject {
public:
    int presses = 0;

protected:
    // Returning false passes the event on, so watching does not change how it is handled.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress)
            ++presses;
        return false;
    }
};

// The fixed 120 by 40 size keeps the tests' points, such as (10, 10), inside the widget. An empty
// onTap makes a tappable without an action.
Tappable* makeTappable(std::function<void()> onTap, bool scale = true)
{
    TappableStyle s;
    s.radius = 8;
    s.scaleOnPress = scale;
    s.width = 120;
    s.height = 40;
    return new SimpleTappable(s, std::move(onTap), new QLabel(QStringLiteral("Tippen")));
}

// Sends the event directly, so the result does not depend on where the real cursor is. The third
// point is the global position and has to be mapped from the widget.
void enter(QWidget* w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

void leave(QWidget* w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}
} // namespace

TEST(Tappable, WithoutActionIgnoresKeysAndPointer)
{
    Frame frame;
    auto* t = makeTappable({});
    KeyCounter counter;
    // The filter sits on an ancestor, so it sees a key only after the tappable has ignored it. The
    // counter is declared after the frame and destroyed first, and Qt then drops the filter.
    frame.home->installEventFilter(&counter);
    frame.add(t);
    EXPECT_EQ(t->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(t->testAttribute(Qt::WA_SetCursor));
    QTest::keyClick(t, Qt::Key_Return);
    QTest::keyClick(t, Qt::Key_Space);
    EXPECT_EQ(counter.presses, 2); // passed on to what lies beneath
    QTest::mousePress(t, Qt::LeftButton);
    EXPECT_FALSE(t->isPressed());
    EXPECT_DOUBLE_EQ(t->targetScale(), 1.0);
    enter(t);
    EXPECT_FALSE(t->isHovered());
}

TEST(Tappable, EnterAndSpaceActivateWithAPressPulse)
{
    Frame frame;
    int taps = 0;
    auto* t = makeTappable([&] { ++taps; });
    frame.add(t);
    EXPECT_EQ(t->cursor().shape(), Qt::PointingHandCursor);
    QTest::keyClick(t, Qt::Key_Return);
    EXPECT_EQ(taps, 1);
    // A key click sets the pressed scale as its target for a moment, and the next line waits for
    // the return to 1.
    EXPECT_DOUBLE_EQ(t->targetScale(), Tappable::kPressedScale);
    EXPECT_TRUE(waitUntil([&] { return t->targetScale() == 1.0; }));
    QTest::keyClick(t, Qt::Key_Space);
    QTest::keyClick(t, Qt::Key_Enter);
    // One tap from Return, then one each from Space and the keypad's Enter.
    EXPECT_EQ(taps, 3);
}

TEST(Tappable, AHeldPressSpringsBackAfterTheReleaseTimer)
{
    Frame frame;
    int taps = 0;
    auto* t = makeTappable([&] { ++taps; });
    frame.add(t);
    QTest::mousePress(t, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(t->isPressed());
    EXPECT_DOUBLE_EQ(t->targetScale(), Tappable::kPressedScale);
    // the pointer stays down; the release timer brings it back
    EXPECT_TRUE(waitUntil([&] { return !t->isPressed() && t->targetScale() == 1.0; }, std::chrono::seconds(3)));
    // The target jumps back at once while the current scale is animated towards it, so it needs a
    // wait of its own.
    EXPECT_TRUE(waitUntil([&] { return t->currentScale() == 1.0; }));
    QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(10, 10));
    // The tap still counts although the press state ended before the button was released.
    EXPECT_EQ(taps, 1);

    // without the scaling flag the size never changes
    auto* flat = makeTappable([] {}, false);
    frame.add(flat);
    QTest::mousePress(flat, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(flat->isPressed());
    EXPECT_DOUBLE_EQ(flat->targetScale(), 1.0);
    QTest::mouseRelease(flat, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST(Tappable, KeyboardFocusShowsTheHighlightClicksDoNot)
{
    Frame frame;
    auto* t = makeTappable([] {});
    frame.add(t);
    t->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(t->isFocused());
    // Qt ignores setFocus on a widget that already has focus, so without this the Tab reason would
    // never arrive.
    t->clearFocus();
    t->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(t->isFocused());
}

TEST(HoverPopup2, PopupsStayWhenThePointerReachesThemAndHideAfterLeavingBoth)
{
    Frame frame;
    std::vector<bool> childHovering;
    auto* hp = new HoverPopup2(
        [&](QWidget*, bool hovering) -> QWidget* {
            // Records the flag of each build, so back() tells which state the child was last built
            // for.
            childHovering.push_back(hovering);
            auto* w = new QLabel(QStringLiteral("Aufnahme"));
            w->setFixedHeight(60);
            return w;
        },
        [](QWidget*, std::function<void()>) -> QWidget* { return new QLabel(QStringLiteral("14.03.2026 09:41")); },
        [](QWidget*, std::function<void()> hide) -> QWidget* {
            auto* b = new SimpleTappable({}, hide, new QLabel(QStringLiteral("Kopieren")));
            b->setObjectName(QStringLiteral("copy"));
            return b;
        });
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    // The margins leave room above the control for the top pop-up, which starts 16 higher and 8
    // further left.
    l->setContentsMargins(40, 100, 40, 0);
    l->addWidget(hp);
    l->addStretch();
    frame.add(holder);

    enter(hp);
    ASSERT_TRUE(hp->popupsShown());
    EXPECT_TRUE(hp->isHovering());
    EXPECT_EQ(childHovering.back(), true);
    const QPoint origin = hp->mapTo(hp->window(), QPoint(0, 0));
    EXPECT_EQ(hp->topPopup()->pos(), origin + QPoint(-8, -16));
    EXPECT_EQ(hp->bottomPopup()->y(), origin.y() + hp->height() - 16);
    // The left side is the free space to the right of the pop-up, which must equal the control's
    // distance from the left edge.
    EXPECT_EQ(hp->window()->width() - hp->bottomPopup()->geometry().right() - 1, origin.x());

    // leave the control and reach a pop-up within the delay: they stay
    leave(hp);
    EXPECT_TRUE(hp->popupsShown());
    QEvent enterPopup(QEvent::Enter);
    QApplication::sendEvent(hp->bottomPopup(), &enterPopup);
    // Lets time pass so that a hide still pending from leaving the control would show itself.
    waitUntil([] { return false; }, std::chrono::milliseconds(60));
    EXPECT_TRUE(hp->popupsShown());
    EXPECT_TRUE(hp->isHovering());

    // away from both: hidden once the delay has passed
    QEvent leavePopup(QEvent::Leave);
    QApplication::sendEvent(hp->bottomPopup(), &leavePopup);
    EXPECT_TRUE(hp->popupsShown());
    EXPECT_TRUE(waitUntil([&] { return !hp->popupsShown(); }, std::chrono::seconds(1)));
    EXPECT_FALSE(hp->isHovering());
    EXPECT_EQ(childHovering.back(), false);

    // a pop-up's action can hide both at once
    enter(hp);
    ASSERT_TRUE(hp->popupsShown());
    static_cast<Tappable*>(hp->bottomPopup()->findChild<QWidget*>(QStringLiteral("copy")))->tap();
    // Checked without a wait: the hide callback skips the delay that leaving the pop-up goes
    // through.
    EXPECT_FALSE(hp->popupsShown());
}

TEST(OptionalTooltip, OpensAfterRestingAndClosesOnLeave)
{
    Frame frame;
    auto* target = new QLabel(QStringLiteral("Ziel"));
    auto* tip = new OptionalTooltip(QStringLiteral("Herunterladen"), target);
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(20, 20, 20, 20);
    l->addWidget(tip);
    l->addStretch();
    frame.add(holder);
    TooltipController* controller = tip->controller();
    ASSERT_NE(controller, nullptr);

    // Events go to the child, not to the tooltip widget, so the controller has to watch the child.
    enter(target);
    EXPECT_FALSE(controller->isShown());
    ASSERT_TRUE(waitUntil([&] { return controller->isShown(); }));
    // 4 pixels below the child, inside the window
    const QRect bubble = controller->bubble()->geometry();
    // Maps the child's lower edge into window coordinates, the system the bubble's geometry uses
    // here.
    EXPECT_EQ(bubble.top(), target->mapTo(target->window(), QPoint(0, target->height())).y() + 4);
    leave(target);
    EXPECT_FALSE(controller->isShown());

    // a long press opens it; it closes on its own after the release
    QTest::mousePress(target, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return controller->isShown(); }));
    QTest::mouseRelease(target, Qt::LeftButton);
    // Letting go does not close the bubble at once, unlike leaving with the pointer; it goes by
    // itself within the 4 seconds allowed.
    EXPECT_TRUE(controller->isShown());
    EXPECT_TRUE(waitUntil([&] { return !controller->isShown(); }, std::chrono::seconds(4)));
}
