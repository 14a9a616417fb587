#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/controls.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/tiles.h"

#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace talvo;
using namespace talvo::testing;
using namespace std::chrono_literals;

namespace {
// Counts timer events delivered anywhere in the application.
class TimerProbe : public QObject {
public:
    int timerEvents = 0;
    QStringList receivers;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Timer) {
            ++timerEvents;
            receivers << QString::fromLatin1(watched->metaObject()->className());
        }
        return false;
    }
};

int timerEventsWhileIdle(std::chrono::milliseconds interval, QStringList* receivers)
{
    TimerProbe probe;
    qApp->installEventFilter(&probe);
    waitUntil([] { return false; }, interval);
    qApp->removeEventFilter(&probe);
    *receivers = probe.receivers;
    return probe.timerEvents;
}
} // namespace

// A probe rather than a timing check: once the screen has settled, nothing may wake the loop.
TEST(IdleProbe, NoTimerRunsWhileNothingChanges)
{
    Frame frame;
    TileOptions o;
    o.title = QStringLiteral("Ansicht");
    o.showArrow = true;
    o.onTap = [] {};
    auto* tile = new Tile(o);
    auto* button = new Button(QStringLiteral("Absenden"), ButtonType::primary, [] {});
    TextEditingModel model(QStringLiteral("Text"));
    auto* field = new StyledTextfield(&model, {});
    auto* column = new QWidget;
    auto* l = new QVBoxLayout(column);
    l->addWidget(tile);
    l->addWidget(button);
    l->addWidget(field);
    l->addWidget(new SwitchTile(QStringLiteral("Schalter"), {}, true, [](bool) {}));
    frame.add(new PageContainer(QStringLiteral("Seite"), column));

    // interact: hover, tap, a toast that closes, a modal opened and closed
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(tile, &enter);
    QTest::mouseClick(tile, Qt::LeftButton);
    QTest::keyClick(button, Qt::Key_Space);
    ToastBuilder::showAutoCloseToast(QStringLiteral("kurz"), std::nullopt, ToastType::info, 50ms);
    auto modal = InfoModal::open(
        frame.home, InfoModal { QStringLiteral("Info"), [](QWidget*) { return new QLabel(QStringLiteral("x")); } });
    ASSERT_TRUE(waitUntil([&] { return frame.top() != nullptr; }));
    frame.top()->closePage();
    runTask(std::move(modal));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tile, &leave);
    // settle: transitions, the toast and its exit are over
    ASSERT_TRUE(waitUntil([&] { return frame.window->toasts().isEmpty() && frame.app->overlay()->pages().empty(); }));
    waitUntil([] { return false; }, 600ms);

    QStringList receivers;
    const int events = timerEventsWhileIdle(500ms, &receivers);
    std::printf("timer events during 500 ms idle: %d\n", events);
    EXPECT_EQ(events, 0) << receivers.join(QLatin1Char(',')).toStdString();

    // the probe does see a running animation: a busy indicator turns while it is shown
    auto* busy = new ProgressIndicator;
    frame.add(busy);
    EXPECT_GT(timerEventsWhileIdle(100ms, &receivers), 0);
    busy->hide();
    EXPECT_FALSE(busy->isSpinning());
}
