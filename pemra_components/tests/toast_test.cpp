/*
 * Exercises how toasts are raised, timed, stacked and closed. Each test builds a Frame first,
 * because the toast calls take no window and the results are read back through
 * frame.window->toasts(). The runner tests drive a coroutine to its end with runTask and then
 * compare the returned optional with the toast it left behind. The widget tests send real or
 * hand-built events to a toast and check two stages of closing: the toast leaves the window's list
 * at once, and the object is destroyed later, which a QPointer makes visible.
 */
#include "pemra_components/tests/component_fixture.h"
#include "pemra_utils/error.h"
#include "pemra_components/toast.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace talvo;
using namespace talvo::testing;
using namespace std::chrono_literals;

TEST(ToastRunner, SuccessShowsTheSuccessToastAndReturnsTheValue)
{
    Frame frame;
    std::function<QCoro::Task<int>()> action = []() -> QCoro::Task<int> { co_return 7; };
    // The runner yields an optional, so the comparison with 7 also fails if it comes back empty.
    const auto result = runTask(ToastRunner::runFunctionWithToast<int>(action, 1s));
    EXPECT_EQ(result, 7);
    const auto toasts = frame.window->toasts();
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0]->spec().title, QStringLiteral("Einstellungen erfolgreich aktualisiert"));
    EXPECT_EQ(toasts[0]->spec().type, ToastType::success);
    EXPECT_EQ(toasts[0]->spec().autoCloseDuration, std::chrono::milliseconds(1s));
}

TEST(ToastRunner, FailureIsSwallowedIntoTheErrorToast)
{
    Frame frame;
    std::function<QCoro::Task<int>()> failing = []() -> QCoro::Task<int> {
        throw Error(QStringLiteral("Dienst nicht erreichbar"));
        // Never reached, but a co_return in the body is what makes the lambda a coroutine. Without
        // it the exception would leave the plain call instead of being stored in the task.
        co_return 0;
    };
    // Starts with a value so that the empty result checked below can only come from the
    // assignment.
    std::optional<int> result = 1;
    EXPECT_NO_THROW(result = runTask(ToastRunner::runFunctionWithToast<int>(failing, 1s)));
    EXPECT_FALSE(result.has_value());
    const auto toasts = frame.window->toasts();
    // ASSERT rather than EXPECT, since indexing an empty list on the next lines would crash the
    // test.
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts[0]->spec().title, QStringLiteral("Fehler beim Aktualisieren der Einstellungen"));
    EXPECT_EQ(toasts[0]->spec().subtitle, QStringLiteral("Dienst nicht erreichbar"));
    EXPECT_EQ(toasts[0]->spec().type, ToastType::error);

    // an operation without a value, handed over as a running operation
    auto failingVoid = []() -> QCoro::Task<void> {
        // A standard exception this time, not an Error: its what() text has to reach the subtitle
        // as well.
        throw std::runtime_error("kaputt");
        co_return;
    };
    EXPECT_FALSE(runTask(ToastRunner::runFutureWithToast(failingVoid(), 1s)));
    // The toast from the first half must still be listed, so the count is 2 and the new one sits
    // at index 1.
    ASSERT_EQ(frame.window->toasts().size(), 2);
    EXPECT_EQ(frame.window->toasts()[1]->spec().subtitle, QStringLiteral("kaputt"));
}

TEST(Toasts, SimpleToastIsAnErrorThatStaysUntilClosed)
{
    Frame frame;
    ToastBuilder::showSimpleToast(QStringLiteral("Aufzeichnungsdatei nicht gefunden."), QStringLiteral("weg"));
    auto toasts = frame.window->toasts();
    ASSERT_EQ(toasts.size(), 1);
    Toast* toast = toasts[0];
    EXPECT_EQ(toast->spec().type, ToastType::error);
    EXPECT_EQ(toast->spec().subtitle, QStringLiteral("weg"));
    EXPECT_FALSE(toast->spec().autoCloseDuration.has_value());
    drainEvents();
    // Still the full 1.0 after the pending events have run, so no countdown has started.
    EXPECT_DOUBLE_EQ(toast->remaining(), 1.0);
    // the close button ends it
    QPointer<Toast> guard(toast);
    QTest::mouseClick(toast->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(frame.window->toasts().isEmpty());
    // The toast has left the list already, but its deletion comes later; the guard turns null only
    // then.
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
}

TEST(Toasts, AutoCloseStackingAndSwipe)
{
    // A fixed window size makes the expected edges computable.
    Frame frame(QSize(500, 600));
    ToastBuilder::showAutoCloseToast(QStringLiteral("kurz"), std::nullopt, ToastType::info, 60ms);
    ToastBuilder::showAutoCloseToast(QStringLiteral("lang"), std::nullopt, ToastType::warning, 30s);
    auto toasts = frame.window->toasts();
    ASSERT_EQ(toasts.size(), 2);
    Toast* older = toasts[0];
    Toast* newer = toasts[1];
    // bottom-right, 16 from the right and 24 from the bottom; the newest at the bottom
    EXPECT_EQ(newer->geometry().right(), 500 - 16 - 1);
    // QRect::bottom() is top + height - 1, hence the extra 1: 600 - 24 - 1 = 575. The right edge
    // works the same way and gives 483.
    EXPECT_EQ(newer->geometry().bottom(), 600 - 24 - 1);
    EXPECT_LT(older->geometry().bottom(), newer->geometry().top());
    EXPECT_EQ(toastColor(ToastType::warning), QColor(0xFE, 0x61, 0x00));

    EXPECT_TRUE(waitUntil([&] { return frame.window->toasts().size() == 1; }));
    EXPECT_EQ(frame.window->toasts()[0]->spec().title, QStringLiteral("lang"));
    // Closing the older toast must not move the one at the bottom, which stays at 575.
    EXPECT_EQ(newer->geometry().bottom(), 600 - 24 - 1);

    // a sideways swipe past a third of its width takes it away
    QTest::mousePress(newer, Qt::LeftButton, {}, QPoint(40, 20));
    // Built by hand so that the left button counts as held during the move. From x = 40 to x = 200
    // it covers 160 pixels, with y kept at 20.
    QMouseEvent move(
        QEvent::MouseMove, QPointF(200, 20), newer->mapToGlobal(QPointF(200, 20)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(newer, &move);
    QTest::mouseRelease(newer, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_TRUE(frame.window->toasts().isEmpty());
}

TEST(Toasts, AnAutoClosingToastWaitsWhileAttendedAndEscapeClosesIt)
{
    Frame frame;
    ToastBuilder::showAutoCloseToast(QStringLiteral("Hinweis"), QStringLiteral("weiter"), ToastType::info, 80ms);
    // value(0) gives null for an empty list, so the assertion below reports a missing toast
    // instead of a crash.
    QPointer<Toast> toast = frame.window->toasts().value(0);
    ASSERT_TRUE(toast);
    toast->setFocusPolicy(Qt::TabFocus);

    // the pointer on it: the time stands still, well past its duration
    QEnterEvent enter(QPointF(10, 10), toast->mapToGlobal(QPointF(10, 10)), toast->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(toast, &enter);
    EXPECT_TRUE(toast->isCountdownPaused());
    // 200 ms is two and a half times the toast's 80 ms, so a running countdown would have ended by
    // now.
    QTest::qWait(200);
    ASSERT_TRUE(toast);
    EXPECT_FALSE(toast->isClosing());

    // the keyboard focus on it: the same, also after the pointer left
    toast->setFocus(Qt::TabFocusReason);
    QEvent leave(QEvent::Leave);
    // Sent only after the focus is set, so that there is no moment in which neither pointer nor
    // focus holds the toast.
    QApplication::sendEvent(toast, &leave);
    EXPECT_TRUE(toast->isCountdownPaused());

    // Escape closes it at once
    QTest::keyClick(toast, Qt::Key_Escape);
    EXPECT_TRUE(toast->isClosing());
    EXPECT_TRUE(frame.window->toasts().isEmpty());

    // unattended, one closes by itself
    ToastBuilder::showAutoCloseToast(QStringLiteral("kurz"), std::nullopt, ToastType::info, 80ms);
    QPointer<Toast> second = frame.window->toasts().value(0);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->isCountdownPaused());
    EXPECT_TRUE(waitUntil([&] { return second.isNull(); }));
}
