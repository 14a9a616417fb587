#include "talvo_app/app_loader.h"
#include "pemra_utils/error.h"
#include "pemra_utils/error_reporter.h"
#include "talvo_app/tests/support/fake_desktop_window_utils.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::waitUntil;

namespace {

using talvo::testing::FakeDesktopWindowUtils;

struct CountedCore : AuthenticatedCore {
    explicit CountedCore(int* alive)
        : m_alive(alive)
    {
        ++*m_alive;
    }
    ~CountedCore() override { --*m_alive; }
    int* m_alive;
};

AuthSession session(const QString& token)
{
    return AuthSession { QStringLiteral("s1"), token, QDateTime::currentDateTimeUtc().addSecs(3600) };
}

struct Fixture : ::testing::Test {
    DataSubject<SessionValue> sessions { std::nullopt };
    FakeDesktopWindowUtils window;
    int builds = 0;
    int aliveCores = 0;
    bool failNextBuild = false;
    bool failNextLoginCore = false;
    bool failNextLoginFrame = false;
    std::unique_ptr<AppLoader> loader;

    void SetUp() override
    {
        AppLoader::Dependencies deps;
        deps.sessions = &sessions;
        deps.window = &window;
        deps.buildLoginCore = [this] {
            if (std::exchange(failNextLoginCore, false))
                throw Error(QStringLiteral("login core failed"));
            return std::make_unique<LoginCore>();
        };
        deps.loginFrame = [this](LoginCore&) -> QWidget* {
            if (std::exchange(failNextLoginFrame, false))
                throw Error(QStringLiteral("login frame failed"));
            return new QWidget;
        };
        deps.buildAuthenticatedCore = [this]() -> QCoro::Task<std::unique_ptr<AuthenticatedCore>> {
            ++builds;
            QTimer t;
            t.start(20); // the real build awaits the database
            co_await t;
            if (std::exchange(failNextBuild, false))
                throw Error(QStringLiteral("database unavailable"));
            co_return std::make_unique<CountedCore>(&aliveCores);
        };
        loader = std::make_unique<AppLoader>(deps);
    }
};

} // namespace

TEST_F(Fixture, FollowsTheSessionSubject)
{
    drainEvents();
    EXPECT_EQ(loader->state(), AppLoader::State::loading);

    sessions.add(SelectedValue<AuthSession>(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::login; }));
    EXPECT_EQ(window.resizes, QList<QSize> { QSize(450, 600) });
    EXPECT_NE(loader->loginCore(), nullptr);

    sessions.add(SelectedValue<AuthSession>(session("t1")));
    ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::authenticated; }));
    EXPECT_EQ(loader->loginCore(), nullptr);
    EXPECT_EQ(aliveCores, 1);

    sessions.add(SelectedValue<AuthSession>(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::login; }));
    EXPECT_EQ(aliveCores, 0) << "the replaced core is torn down";
}

TEST_F(Fixture, RenewedSessionKeepsTheSignedInCore)
{
    sessions.add(SelectedValue<AuthSession>(session("t1")));
    ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::authenticated; }));
    auto* core = loader->authenticatedCore();
    sessions.add(SelectedValue<AuthSession>(session("t2")));
    drainEvents();
    EXPECT_TRUE(waitUntil([&] { return builds == 1; }));
    EXPECT_EQ(loader->authenticatedCore(), core);
    EXPECT_EQ(builds, 1);
}

TEST_F(Fixture, ValuesAreHandledInArrivalOrderAcrossTheAsyncBuild)
{
    sessions.add(SelectedValue<AuthSession>(session("t1")));
    sessions.add(SelectedValue<AuthSession>(std::nullopt));
    // the sign-out must not overtake the build that is still running
    ASSERT_TRUE(waitUntil([&] { return builds == 1 && loader->state() == AppLoader::State::login; }));
    EXPECT_EQ(aliveCores, 0);
}

TEST_F(Fixture, FailedBuildIsReportedAndKeepsThePreviousState)
{
    QStringList reported;
    ErrorReporter::setObserver([&](const QString& t) { reported << t; });
    sessions.add(SelectedValue<AuthSession>(std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::login; }));
    failNextBuild = true;
    sessions.add(SelectedValue<AuthSession>(session("t1")));
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringList { "database unavailable" });
    EXPECT_EQ(loader->state(), AppLoader::State::login);
    ErrorReporter::setObserver({});
}

TEST_F(Fixture, DestroyingTheLoaderDuringABuildCallsNothingBack)
{
    sessions.add(SelectedValue<AuthSession>(session("t1")));
    ASSERT_TRUE(waitUntil([&] { return builds == 1; }));
    loader.reset();
    QTimer t;
    t.start(60);
    waitUntil([&] { return !t.isActive(); }, std::chrono::milliseconds(200));
    drainEvents();
    EXPECT_EQ(aliveCores, 0) << "a core finished after the loader went away is dropped";
}

// A value whose core or frame fails to build is reported, and the loader keeps following the session.
TEST_F(Fixture, AFailingCoreOrFrameDoesNotStopFollowingTheSession)
{
    for (bool* fail : { &failNextLoginCore, &failNextLoginFrame }) {
        QStringList reported;
        ErrorReporter::setObserver([&](const QString& t) { reported << t; });
        *fail = true;
        sessions.add(SelectedValue<AuthSession>(std::nullopt));
        ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
        EXPECT_NE(loader->state(), AppLoader::State::login);
        sessions.add(SelectedValue<AuthSession>(session("t1")));
        ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::authenticated; }))
            << reported.join(", ").toStdString();
        sessions.add(SelectedValue<AuthSession>(std::nullopt));
        ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::login; }));
        sessions.add(std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return loader->state() == AppLoader::State::loading; }));
        ErrorReporter::setObserver({});
    }
}
