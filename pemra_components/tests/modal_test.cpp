/*
 * Opens modals in a test Frame and checks what their tasks yield and where their cards sit. Tests
 * that open one share a path: open returns a task, waitForRoute finds the ModalRoute at the top of
 * the overlay, a click, a key or closePage ends it, and runTask delivers the result. The lookup
 * has to follow waitForRoute, because the route is not assumed to exist when open returns. Width,
 * geometry and opacity rules are also checked directly through static functions, without a window.
 * The select tests replace the list through a subject while the page stays open.
 */
#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/modal.h"
#include "pemra_components/tiles.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace talvo;
using namespace talvo::testing;

namespace {

// The body is a callable that makes a new widget when it is called, so this value can be built
// before the modal has a parent to offer.
InfoModal infoOf(ModalType type)
{
    InfoModal info;
    info.title = QStringLiteral("Fehler bei der Aufnahme");
    info.type = type;
    info.body = [](QWidget*) { return new InfoModalBody(QStringLiteral("Die Aufnahme war zu kurz.")); };
    return info;
}

// Returns null when the wait ends with no ModalRoute on top. qobject_cast accepts a null pointer,
// so an empty overlay just counts as "not yet". The wait's own result is dropped because the
// second cast decides. Draining events afterwards lets queued work run before callers read
// geometry or children.
ModalRoute* waitForRoute(Frame& frame)
{
    waitUntil([&] { return qobject_cast<ModalRoute*>(frame.top()) != nullptr; });
    auto* route = qobject_cast<ModalRoute*>(frame.top());
    drainEvents();
    return route;
}

// The value appears as a number in the failure trace: 0 is closeAction, 1 clickBeside, 2 escape.
enum class Dismissal { closeAction, clickBeside, escape };

// Must return void, since the ASSERT macros leave the function with a plain return. A failed one
// ends this helper, not the test that called it.
void dismiss(ModalRoute* route, Dismissal how)
{
    switch (how) {
    case Dismissal::closeAction: {
        auto* close = route->findChild<QWidget*>(QStringLiteral("modalCloseButton"));
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton);
        break;
    }
    case Dismissal::clickBeside: {
        // The point is in the route's own coordinates. The check makes sure (4, 4) lies off the
        // card; a click on the card would say nothing about dismissal from beside it.
        const QRect card = route->cardGeometry();
        QPoint beside(4, 4);
        ASSERT_FALSE(card.contains(beside));
        QTest::mouseClick(route, Qt::LeftButton, {}, beside);
        break;
    }
    case Dismissal::escape:
        QTest::keyClick(route, Qt::Key_Escape);
        break;
    }
}

} // namespace

// Runs all three dismissals against both modal kinds, with a new Frame each time so that no page
// or focus carries over.
TEST(Modal, ClosingWithoutAValueCompletesAbsentAndConfirmFalse)
{
    for (Dismissal how : { Dismissal::closeAction, Dismissal::clickBeside, Dismissal::escape }) {
        SCOPED_TRACE(static_cast<int>(how));
        {
            Frame frame;
            auto task = InfoModal::open(frame.home, infoOf(ModalType::dialog));
            auto* route = waitForRoute(frame);
            ASSERT_NE(route, nullptr);
            dismiss(route, how);
            EXPECT_FALSE(runTask(std::move(task)).has_value());
        }
        {
            Frame frame;
            auto task
                = ConfirmModal { QStringLiteral("Löschen?"), ConfirmAction::delete_(frame.home), ModalType::dialog }
                      .open(frame.home);
            auto* route = waitForRoute(frame);
            ASSERT_NE(route, nullptr);
            dismiss(route, how);
            // The outcome itself is tested here, not has_value(): dismissing a confirmation counts
            // as a "no".
            EXPECT_FALSE(runTask(std::move(task)));
        }
    }
}

TEST(Modal, ConfirmGivesTrueOnlyForTheConfirmButton)
{
    for (const char* button : { "confirmButton", "cancelButton" }) {
        Frame frame;
        auto task
            = ConfirmModal { QStringLiteral("Löschen?"), ConfirmAction::delete_(frame.home), ModalType::dialog }.open(
                frame.home);
        auto* route = waitForRoute(frame);
        ASSERT_NE(route, nullptr);
        auto* target = route->findChild<Button*>(QString::fromLatin1(button));
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
        // The expected value comes from the button's name, true for confirmButton and false for
        // cancelButton. A modal that answered true to both would fail in the second pass.
        EXPECT_EQ(runTask(std::move(task)), QLatin1String(button) == QLatin1String("confirmButton"));
    }
}

TEST(Modal, ShowCompletesWithTheValueItWasClosedWith)
{
    Frame frame;
    ModalBody body;
    body.title = QStringLiteral("Wert");
    body.content.push_back([](QWidget*) -> QWidget* {
        auto* b = new Button(QStringLiteral("42"), ButtonType::primary);
        b->setObjectName(QStringLiteral("answer"));
        // The action is set after construction because it captures the button: Modal::close is
        // given a widget inside the modal, along with the value that becomes the task's result.
        b->setTapAction([b] { Modal::close(b, QVariant(42)); });
        return b;
    });
    auto task = Modal::show(frame.home, Modal { body, [](QWidget*) { return ModalType::dialog; } });
    auto* route = waitForRoute(frame);
    auto* answer = route->findChild<Button*>(QStringLiteral("answer"));
    ASSERT_NE(answer, nullptr);
    answer->click();
    const auto result = runTask(std::move(task));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toInt(), 42);
    // the page leaves the window once its closing transition is over
    EXPECT_TRUE(waitUntil([&] { return frame.app->overlay()->findChildren<ModalRoute*>().isEmpty(); }));
}

TEST(Modal, ConfirmTextsFollowTheLanguage)
{
    struct Case {
        QLocale locale;
        const char* title;
        const char* cancel;
        const char* confirm;
    };
    // The title, cancel and confirm texts change with the locale, while the destructive type and
    // the "delete" icon must be the same in both passes.
    for (const Case& c : { Case { QLocale(QLocale::English), "Confirm action", "Cancel", "Delete" },
             Case { QLocale(QLocale::German), "Aktion bestätigen", "Abbrechen", "Löschen" } }) {
        Frame frame(QSize(450, 600), c.locale);
        auto task = ConfirmModal { QStringLiteral("?"), ConfirmAction::delete_(frame.home), ModalType::dialog }.open(
            frame.home);
        auto* route = waitForRoute(frame);
        ASSERT_NE(route, nullptr);
        // The expected texts are UTF-8 bytes. Reading them as Latin-1 would turn the "ä" of
        // "bestätigen" into two characters and fail the comparison.
        EXPECT_EQ(route->findChild<ModalTitle*>()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(route->findChild<Button*>(QStringLiteral("cancelButton"))->label(), QString::fromUtf8(c.cancel));
        auto* confirm = route->findChild<Button*>(QStringLiteral("confirmButton"));
        EXPECT_EQ(confirm->label(), QString::fromUtf8(c.confirm));
        EXPECT_EQ(confirm->type(), ButtonType::destructive);
        EXPECT_EQ(confirm->iconName(), QStringLiteral("delete"));
        route->closePage();
        EXPECT_FALSE(runTask(std::move(task)));
    }
}

TEST(Modal, WidthRulesOfBothModalKinds)
{
    // the dialog needs more than 700; the adaptive pop-up takes 700 or more
    EXPECT_EQ(resolveModalLayout(ModalType::mobileBottomSheetAndDesktopDialog, 700), ModalLayoutKind::bottomSheet);
    // One pixel separates the two results: 700 still gives the sheet, 701 the dialog.
    EXPECT_EQ(resolveModalLayout(ModalType::mobileBottomSheetAndDesktopDialog, 701), ModalLayoutKind::dialog);
    EXPECT_EQ(resolveModalLayout(ModalType::mobileBottomSheetAndDesktopFloating, 700), ModalLayoutKind::bottomSheet);
    EXPECT_EQ(
        resolveModalLayout(ModalType::mobileBottomSheetAndDesktopFloating, 900), ModalLayoutKind::floatingBottomRight);
    // A fixed type ignores the width, so even 300 stays a dialog.
    EXPECT_EQ(resolveModalLayout(ModalType::dialog, 300), ModalLayoutKind::dialog);
    EXPECT_TRUE(adaptiveModalIsDesktop(700));
    EXPECT_FALSE(adaptiveModalIsDesktop(699.5));
    // NaN compares false with everything, so a plain "width >= 700" would answer false. Expecting
    // true asks for a rule that behaves like "not less than 700".
    EXPECT_TRUE(adaptiveModalIsDesktop(std::numeric_limits<double>::quiet_NaN()));

    // and in a real window exactly 700 wide
    Frame frame(QSize(700, 600));
    auto info = InfoModal::open(frame.home, infoOf(ModalType::mobileBottomSheetAndDesktopDialog));
    auto* route = waitForRoute(frame);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->kind(), ModalLayoutKind::bottomSheet);
    // QRect::bottom() is y + height - 1, so a sheet touching the lower edge of a 600 high window
    // ends at 599.
    EXPECT_EQ(route->cardGeometry().bottom(), 599);
    route->closePage();
    runTask(std::move(info));

    // Lives on the test's stack, so it outlasts the modal that is handed its address. The later
    // check compares addresses, which shows that the lookup finds this very object.
    struct FeedbackBloc : ProvidedBloc<FeedbackBloc> {
    } feedback;
    AdaptiveCupertinoModal adaptive;
    adaptive.definers = { BlocDefiner::of(&feedback) };
    bool desktop = false;
    auto* body = new QWidget;
    // The body is created outside the builder so that the test can later start a lookup from it.
    // The flag is captured by reference to report which variant was asked for.
    adaptive.builder = [&desktop, body](QWidget*, bool isDesktop) -> QWidget* {
        desktop = isDesktop;
        return new CupertinoModalPageContainer(QStringLiteral("Feedback"), body);
    };
    auto shown = AdaptiveCupertinoModal::show(frame.home, adaptive);
    route = waitForRoute(frame);
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(desktop);
    EXPECT_EQ(route->kind(), ModalLayoutKind::popup);
    // A margin of 32 on each side: 700 - 2 * 32 = 636 wide and 600 - 2 * 32 = 536 high.
    EXPECT_EQ(route->cardGeometry(), QRect(32, 32, 636, 536));
    // the given components are reachable inside
    EXPECT_EQ(&FeedbackBloc::of(body), &feedback);
    // its close button ends it without a result
    QTest::mouseClick(route->findChild<CupertinoModalCloseButton*>(), Qt::LeftButton);
    EXPECT_FALSE(runTask(std::move(shown)).has_value());
}

TEST(Modal, FloatingSheetGeometry)
{
    struct Case {
        double available;
        double width;
    };
    // The share of the available width is not constant: 200 and 240 give 0.7 of it (140 and 168),
    // 523 gives 240 and 600 gives 312.
    for (const Case& c : { Case { 600, 312 }, Case { 523, 240 }, Case { 240, 168 }, Case { 200, 140 } })
        EXPECT_DOUBLE_EQ(FloatingBottomSheetType::cardWidth(c.available), c.width) << c.available;

    const FloatingBottomSheetType left { FloatingBottomSheetPosition::bottomLeftDialog };
    const FloatingBottomSheetType right { FloatingBottomSheetPosition::bottomRightDialog };
    // Both cards keep 16 from their edges: y = 600 - 200 - 16 = 384, x = 16 on the left and 900 -
    // 312 - 16 = 572 on the right.
    EXPECT_EQ(left.cardPosition(QSizeF(900, 600), QSizeF(312, 200)), QPointF(16, 384));
    EXPECT_EQ(right.cardPosition(QSizeF(900, 600), QSizeF(312, 200)), QPointF(572, 384));
    // Four fifths of the height: 0.8 * 600 = 480.
    EXPECT_DOUBLE_EQ(FloatingBottomSheetType::maxCardHeight(600), 480);
    // opening is fully opaque after the first third; closing is invisible from 0.4 down
    EXPECT_DOUBLE_EQ(FloatingBottomSheetType::openingOpacity(1.0 / 3.0), 1.0);
    // Opacity rises three times as fast as progress, so 0.1 gives 0.3; the trailing digits are
    // double rounding.
    EXPECT_DOUBLE_EQ(FloatingBottomSheetType::openingOpacity(0.1), 0.30000000000000004);
    EXPECT_DOUBLE_EQ(FloatingBottomSheetType::closingOpacity(0.4), 0.0);
    // Halfway between 0.4 and 1: (0.7 - 0.4) / 0.6 = 0.5.
    EXPECT_DOUBLE_EQ(FloatingBottomSheetType::closingOpacity(0.7), 0.5);
    // At progress 0 the offset points towards the card's own corner, x negative for left and
    // positive for right, y positive for down. At 1 nothing is left of it.
    EXPECT_EQ(left.slideOffset(0), QPointF(-1, 1));
    EXPECT_EQ(right.slideOffset(0), QPointF(1, 1));
    EXPECT_EQ(right.slideOffset(1), QPointF(0, 0));
    EXPECT_DOUBLE_EQ(FloatingBottomSheetType::scale(0.5), 0.5);

    // a card in a 900 × 600 window sits 16 from the right and bottom edges
    Frame frame(QSize(900, 600));
    ModalBody body = ModalBody::simple(QStringLiteral("Neu"), [](QWidget*) { return new QLabel(QStringLiteral("x")); });
    auto task = Modal::show(frame.home, Modal { body, [](QWidget*) { return ModalType::floatingBottomRight; } });
    auto* route = waitForRoute(frame);
    ASSERT_NE(route, nullptr);
    const QRect card = route->cardGeometry();
    EXPECT_EQ(card.width(), 312);
    // QRect::right() names the last pixel inside, hence the extra 1: 900 - 16 - 1 = 883. The
    // bottom is likewise 583.
    EXPECT_EQ(card.right(), 900 - 16 - 1);
    EXPECT_EQ(card.bottom(), 600 - 16 - 1);
    route->closePage();
    runTask(std::move(task));
}

TEST(Modal, ActionBarWidthRatios)
{
    Frame frame;
    for (bool cancelLarger : { false, true }) {
        auto* bar = new CancelConfirmModalActionsBar(
            frame.home, [](QWidget*) { return new Button(QStringLiteral("OK"), ButtonType::primary, [] {}); }, {},
            cancelLarger);
        frame.add(bar);
        // Less the gap of 16, 516 leaves 500 to share in the ratio 2 to 3, about 200 and 300. The
        // flag swaps the sides, so the quotient goes from 0.667 to 1.5.
        bar->resize(516, 44);
        drainEvents();
        const double cancel = bar->cancelButton()->width();
        const double confirm = bar->confirmControl()->width();
        EXPECT_NEAR(cancel / confirm, cancelLarger ? 1.5 : 2.0 / 3.0, 0.02);
        // The first terms give the distance between the two widget rectangles. Each rectangle
        // reaches kRingMargin past the visible button, so adding both margins back gives the gap
        // the user sees.
        EXPECT_EQ(
            bar->confirmControl()->x() - bar->cancelButton()->geometry().right() - 1 + 2 * Button::kRingMargin, 16);
        // Deleting a widget takes it out of its parent, so the second bar is measured without the
        // first.
        delete bar;
    }
}

namespace {
// Equality goes by label, so a "B" arriving later in a list matches the separate "B" object given
// as the initial choice.
struct Device {
    QString label;
    bool operator==(const Device& o) const { return label == o.label; }
};

// Passes onTap to the tile, so tapping a tile reports the choice to the modal. The "current"
// property exposes the initial match to the test; the empty check must come before front().
SelectModal<Device>::ItemBuilder deviceTile()
{
    return [](QWidget*, const Device& d, std::optional<bool>, const std::optional<std::vector<Device>>& initial,
               std::function<void()> onTap) -> QWidget* {
        TileOptions o;
        o.title = d.label;
        o.onTap = onTap;
        auto* tile = new Tile(o);
        tile->setProperty("current", initial && !initial->empty() && initial->front() == d);
        return tile;
    };
}
} // namespace

TEST(SelectModal, StreamShowsProgressUntilTheFirstListAndReplacesItemsWithoutClosing)
{
    Frame frame;
    // Starting with nullopt means "no list yet", which is what keeps the section loading.
    DataSubject<std::optional<std::vector<Device>>> devices(std::nullopt);
    auto modal = SelectModal<Device>::stream(
        deviceTile(), SelectItemsStream<Device>::fromSubject(devices), Device { QStringLiteral("B") });
    auto task = modal.open(frame.home);
    auto* route = waitForRoute(frame);
    ASSERT_NE(route, nullptr);
    auto* section = route->findChild<detail::SelectSection*>();
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isLoading());
    EXPECT_NE(section->findChild<ProgressIndicator*>(), nullptr);
    // no own title: the default "select" text
    EXPECT_EQ(route->findChild<ModalTitle*>()->text(), QStringLiteral("Auswählen"));

    devices.add(std::vector<Device> { { QStringLiteral("A") }, { QStringLiteral("B") } });
    ASSERT_TRUE(waitUntil([&] { return !section->isLoading(); }));
    EXPECT_EQ(section->itemCount(), 2);
    EXPECT_TRUE(section->item(1)->property("current").toBool());

    devices.add(std::vector<Device> { { QStringLiteral("C") }, { QStringLiteral("D") }, { QStringLiteral("E") } });
    // Waits for the count, since isLoading() has been false since the first list and would not
    // show that the second arrived.
    ASSERT_TRUE(waitUntil([&] { return section->itemCount() == 3; }));
    EXPECT_EQ(frame.top(), route);
    EXPECT_EQ(static_cast<Tile*>(section->item(2))->options().title, QStringLiteral("E"));

    // Index 1 is "D" in the new list but was "B" in the old one, so a leftover item would give the
    // wrong label.
    static_cast<Tappable*>(section->item(1))->tap();
    const auto chosen = runTask(std::move(task));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->label, QStringLiteral("D"));
}

TEST(SelectModal, ListClosedWithoutChoiceIsAbsentAndConfirmModeUsesTheOkBar)
{
    Frame frame;
    auto list
        = SelectModal<Device>::items(deviceTile(), { { QStringLiteral("A") } }, std::nullopt, QStringLiteral("Geräte"));
    auto task = list.open(frame.home);
    auto* route = waitForRoute(frame);
    EXPECT_EQ(route->findChild<ModalTitle*>()->text(), QStringLiteral("Geräte"));
    QTest::keyClick(route, Qt::Key_Escape);
    EXPECT_FALSE(runTask(std::move(task)).has_value());

    auto confirm = SelectModal<Device>::items(deviceTile(), { { QStringLiteral("A") }, { QStringLiteral("B") } });
    // In confirm mode a tap only marks the choice, and the OK button closes the modal with it.
    confirm.selectType = SelectType::confirm;
    auto confirmTask = confirm.open(frame.home);
    route = waitForRoute(frame);
    auto* section = route->findChild<detail::SelectSection*>();
    auto* ok = section->findChild<OkModalActionsBar*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->button()->hasAction());
    static_cast<Tappable*>(section->item(0))->tap();
    // Looks the bar up again on each poll instead of reusing ok, so the test also holds if the
    // section replaces its bar after a tap.
    ASSERT_TRUE(waitUntil([&] {
        auto* bar = section->findChild<OkModalActionsBar*>();
        return bar && bar->button()->hasAction();
    }));
    EXPECT_EQ(frame.top(), route);
    section->findChild<OkModalActionsBar*>()->button()->click();
    const auto chosen = runTask(std::move(confirmTask));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->label, QStringLiteral("A"));
}
