/*
 * Checks that detached coroutines run to their end and report failures, and that routing hands
 * links and pages to replaceable handlers. The launcher, navigator and error observer are set
 * through static calls and refer to locals of the test, so each test resets them before it
 * returns.
 */
#include "pemra_utils/async.h"
#include "pemra_utils/error.h"
#include "pemra_utils/routing.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>
#include <QUrl>

using namespace talvo;
using talvo::testing::waitUntil;

namespace {
// Suspends on a real timer before throwing, so the error arises after the starting expression has
// ended and cannot reach the caller as an exception.
QCoro::Task<void> failLater(QString text)
{
    QTimer timer;
    timer.start(5);
    co_await timer;
    throw Error(text);
}
QCoro::Task<int> valueLater(int* out)
{
    QTimer timer;
    timer.start(5);
    co_await timer;
    *out = 7;
    co_return 7;
}
} // namespace

TEST(StartDetached, KeepsTheTaskAliveAndReportsItsFailure)
{
    QStringList reported;
    ErrorReporter::setObserver([&](const QString& t) { reported << t; });
    int value = 0;
    startDetached(valueLater(&value));
    startDetached(failLater(QStringLiteral("boom")), QStringLiteral("test"));
    EXPECT_TRUE(waitUntil([&] { return value == 7 && !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringList{"boom"});
    ErrorReporter::setObserver({});
}

TEST(Routing, LaunchUrlAsksTheLauncherAndRejectsInvalidText)
{
    QList<QUrl> opened;
    Routing::setUrlLauncher([&](const QUrl& u) {
        opened << u;
        return true;
    });
    EXPECT_TRUE(talvo::testing::runTask(Routing::launchUrl("http://127.0.0.1:8787/auth/v1/oauth2/sign-in/zvr")));
    EXPECT_FALSE(talvo::testing::runTask(Routing::launchUrl("http://exa mple.com/%zz")));
    EXPECT_EQ(opened.size(), 1);
    Routing::setUrlLauncher({});
}

namespace {
struct StackNavigator : RootNavigator {
    QList<RoutedPage*> pages;
    void push(RoutedPage* p) override { pages << p; }
    void pop(RoutedPage* p) override { pages.removeAll(p); }
};
} // namespace

TEST(Routing, OpenPageCompletesWithTheCloseValue)
{
    StackNavigator nav;
    Routing::setRootNavigator(&nav);
    RoutedPage page;
    // The close is scheduled before the page opens because runTask returns only once the page has
    // completed.
    QTimer::singleShot(5, &page, [&] { page.closePage(QVariant(QStringLiteral("done"))); });
    auto result = talvo::testing::runTask(Routing::openPage(nullptr, &page));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toString(), "done");
    EXPECT_TRUE(nav.pages.isEmpty());

    // The same page object is opened a second time; closing it without a value completes with an
    // empty optional.
    QTimer::singleShot(5, &page, [&] { page.closePage(); });
    EXPECT_FALSE(talvo::testing::runTask(Routing::openPage(nullptr, &page)).has_value());
    Routing::setRootNavigator(nullptr);
}
