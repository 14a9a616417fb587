#include "talvo_app/updates/appcast.h"
#include "talvo_app/updates/appcast_update_checker.h"
#include "talvo_app/updates/auto_updater.h"
#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/controls.h"
#include "plugin_client/event_channel.h"
#include "talvo_app/updates/tests/feed_fixtures.h"
#include "plugin_client/method_channel.h"
#include "pemra_components/modal.h"
#include "plugin_client/plugin_registrar.h"
#include "pemra_utils/routing.h"
#include "plugin_host/runner.h"
#include "testing/test_support.h"
#include "pemra_components/toast.h"
#include "talvo_app/updates/update_modal.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::feedWith;
using talvo::testing::item;
using talvo::testing::runTask;
using talvo::testing::waitUntil;
using Kind = UpdateCheckOutcome::Kind;

namespace {

// A loopback HTTP host for the feed: answers every request with the configured status and body, or
// misbehaves the configured way.
class FeedHost : public QObject {
public:
    enum class Behaviour {
        answer,
        silent, // accepts and never answers
        trickle, // sends the headers, then one byte every 100 ms: never idle, never done
        resetMidBody, // sends half the body and resets the connection
    };
    int status = 200;
    QByteArray body;
    Behaviour behaviour = Behaviour::answer;
    int requests = 0;

    FeedHost()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffers[socket] += socket->readAll();
                    if (!m_buffers[socket].contains("\r\n\r\n"))
                        return;
                    ++requests;
                    if (behaviour == Behaviour::silent)
                        return;
                    socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Type: application/xml\r\nContent-Length: "
                                                 "%2\r\nConnection: close\r\n\r\n")
                                      .arg(status)
                                      .arg(body.size())
                                      .toLatin1());
                    switch (behaviour) {
                    case Behaviour::trickle: {
                        auto* timer = new QTimer(socket);
                        connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                        timer->start(100);
                        return;
                    }
                    case Behaviour::resetMidBody:
                        socket->write(body.left(body.size() / 2));
                        socket->flush();
                        socket->abort();
                        return;
                    default:
                        socket->write(body);
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QUrl feedUrl() const { return updateFeedUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

class FakeUpdatePresenter : public UpdatePresenter {
public:
    int checking = 0;
    std::vector<UpdateCheckOutcome> shown;
    std::vector<UpdateCheckOutcome> notified;
    void showChecking() override { ++checking; }
    void showOutcome(const UpdateCheckOutcome& o) override { shown.push_back(o); }
    void notifyUpdateAvailable(const UpdateCheckOutcome& o) override { notified.push_back(o); }
};

std::unique_ptr<AppcastUpdateChecker> checkerFor(
    const QUrl& feed, std::shared_ptr<UpdatePresenter> presenter = {}, QString installed = QStringLiteral("1.9.0"))
{
    AppcastUpdateChecker::Options options { installed, std::move(presenter), std::chrono::milliseconds(500),
        std::chrono::milliseconds(1500) };
    auto checker = std::make_unique<AppcastUpdateChecker>(std::move(options));
    runTask(checker->setFeedUrl(feed));
    return checker;
}

void runBackgroundCheck(AppcastUpdateChecker& checker)
{
    auto finished = std::make_shared<bool>(false);
    const auto connection = QObject::connect(
        &checker, &AppcastUpdateChecker::backgroundCheckFinished, &checker, [finished] { *finished = true; });
    runTask(checker.checkForUpdates(true));
    const bool done = waitUntil([&] { return *finished; });
    // A later check of the same checker must not reach this call's flag.
    QObject::disconnect(connection);
    ASSERT_TRUE(done);
}

} // namespace

TEST(AppcastUpdateChecker, ForegroundChecksShowEveryOutcome)
{
    FeedHost host;
    auto presenter = std::make_shared<FakeUpdatePresenter>();
    auto checker = checkerFor(host.feedUrl(), presenter);

    host.body = feedWith(item(QStringLiteral("1.10.0")));
    runTask(checker->checkForUpdates(false));
    host.body = feedWith(item(QStringLiteral("1.9.0")));
    runTask(checker->checkForUpdates(false));
    host.body = "<rss><channel><item>";
    EXPECT_THROW(runTask(checker->checkForUpdates(false)), UpdateFeedError);

    ASSERT_EQ(presenter->shown.size(), 3u);
    EXPECT_EQ(presenter->checking, 3);
    EXPECT_EQ(presenter->shown[0].feedUrl, host.feedUrl());
    EXPECT_EQ(presenter->shown[0].kind, Kind::updateAvailable);
    EXPECT_EQ(presenter->shown[0].release->version, QStringLiteral("1.10.0"));
    EXPECT_EQ(presenter->shown[0].installedVersion, QStringLiteral("1.9.0"));
    EXPECT_EQ(presenter->shown[1].kind, Kind::upToDate);
    EXPECT_EQ(presenter->shown[2].kind, Kind::failed);
    EXPECT_TRUE(presenter->shown[2].failure.startsWith(QStringLiteral("The update feed is malformed: ")));
    EXPECT_TRUE(presenter->notified.empty());
}

TEST(AppcastUpdateChecker, HostFailuresBecomeClearFailures)
{
    FeedHost host;
    auto checker = checkerFor(host.feedUrl());

    host.status = 404;
    host.body = "missing";
    EXPECT_EQ(runTask(checker->fetchOutcome()).failure,
        QStringLiteral("The update feed at %1 answered with HTTP status 404").arg(host.feedUrl().toString()));

    // Hostile hosts: each check ends within its time with a clear failure, and the next one works.
    using Behaviour = FeedHost::Behaviour;
    struct Case {
        const char* name;
        Behaviour behaviour;
        QByteArray body;
        QString failure;
    };
    const QString feed = host.feedUrl().toString();
    const std::vector<Case> cases {
        { "silent", Behaviour::silent, {},
            QStringLiteral("The update feed at %1 did not answer within 0.5 s").arg(feed) },
        { "a byte every 100 ms", Behaviour::trickle, QByteArray(1000000, 'x'),
            QStringLiteral("The update feed at %1 was not read within 1.5 s").arg(feed) },
        { "10 MB", Behaviour::answer, QByteArray(10 * 1024 * 1024, 'x'),
            QStringLiteral("The update feed at %1 is larger than 2097152 bytes").arg(feed) },
        { "reset in the middle of the body", Behaviour::resetMidBody, feedWith(item(QStringLiteral("2.0"))),
            QStringLiteral("The update feed at %1 could not be read: ").arg(feed) },
    };
    host.status = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.behaviour = c.behaviour;
        host.body = c.body;
        const UpdateCheckOutcome failed = runTask(checker->fetchOutcome());
        EXPECT_EQ(failed.kind, Kind::failed);
        EXPECT_TRUE(failed.failure.startsWith(c.failure)) << failed.failure.toStdString();

        host.behaviour = Behaviour::answer;
        host.body = feedWith(item(QStringLiteral("2.0")));
        EXPECT_EQ(runTask(checker->fetchOutcome()).kind, Kind::updateAvailable);
    }

    // nobody listens on the port any more
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QUrl unreachable = updateFeedUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    auto refused = checkerFor(unreachable);
    const UpdateCheckOutcome outcome = runTask(refused->fetchOutcome());
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_TRUE(outcome.failure.startsWith(
        QStringLiteral("The update feed at %1 could not be read: ").arg(unreachable.toString())))
        << outcome.failure.toStdString();

    // addresses that are no web address are refused before any request
    AppcastUpdateChecker unset({ QStringLiteral("1.0") });
    EXPECT_THROW(runTask(unset.checkForUpdates(false)), UpdateFeedError);
    for (const char* bad : { "file:///tmp/feed.xml", "not a url", "" })
        EXPECT_THROW(runTask(unset.setFeedUrl(QUrl(QString::fromLatin1(bad)))), UpdateFeedError) << bad;
}

// Three presses, one check; a host that never finishes still ends every check, so the busy flags are
// cleared and the next check (a press, the hourly one) runs.
TEST(AppcastUpdateChecker, PressesWhileACheckRunsAreIgnoredAndEveryCheckEnds)
{
    FeedHost host;
    host.behaviour = FeedHost::Behaviour::trickle;
    host.body = QByteArray(1000000, 'x');
    auto presenter = std::make_shared<FakeUpdatePresenter>();
    auto checker = checkerFor(host.feedUrl(), presenter);

    auto first = checker->checkForUpdates(false);
    EXPECT_TRUE(checker->foregroundCheckRunning());
    runTask(checker->checkForUpdates(false));
    runTask(checker->checkForUpdates(false));
    EXPECT_EQ(presenter->checking, 1);
    EXPECT_THROW(runTask(std::move(first)), UpdateFeedError);
    EXPECT_FALSE(checker->foregroundCheckRunning());
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_TRUE(presenter->shown[0].failure.contains(QStringLiteral("was not read within")))
        << presenter->shown[0].failure.toStdString();

    ::testing::internal::CaptureStdout();
    runBackgroundCheck(*checker);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(checker->backgroundCheckRunning());
    host.behaviour = FeedHost::Behaviour::answer;
    host.body = feedWith(item(QStringLiteral("2.0")));
    runBackgroundCheck(*checker);
    EXPECT_EQ(presenter->notified.size(), 1u);
    runTask(checker->checkForUpdates(false));
    EXPECT_EQ(presenter->checking, 2);
    EXPECT_EQ(host.requests, 4);
}

TEST(AppcastUpdateChecker, BackgroundChecksNotifyOnlyAboutSomethingNewAndOnce)
{
    FeedHost host;
    auto presenter = std::make_shared<FakeUpdatePresenter>();
    auto checker = checkerFor(host.feedUrl(), presenter);

    host.body = feedWith(item(QStringLiteral("1.9.0")));
    runBackgroundCheck(*checker);
    host.status = 500;
    ::testing::internal::CaptureStdout();
    runBackgroundCheck(*checker);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Background update check failed: The update feed at"), std::string::npos) << log;
    EXPECT_TRUE(presenter->notified.empty());

    host.status = 200;
    host.body = feedWith(item(QStringLiteral("1.10.0")));
    runBackgroundCheck(*checker);
    runBackgroundCheck(*checker); // the same version again: no second toast
    ASSERT_EQ(presenter->notified.size(), 1u);
    EXPECT_EQ(presenter->notified[0].release->version, QStringLiteral("1.10.0"));

    host.body = feedWith(item(QStringLiteral("1.11.0")));
    runBackgroundCheck(*checker);
    ASSERT_EQ(presenter->notified.size(), 2u);
    EXPECT_TRUE(presenter->shown.empty());
    EXPECT_EQ(host.requests, 5);
}

TEST(AppcastUpdateChecker, OneHourlyTimerDrivesTheSchedule)
{
    FeedHost host;
    host.body = feedWith(item(QStringLiteral("2.0")));
    auto presenter = std::make_shared<FakeUpdatePresenter>();
    auto checker = checkerFor(host.feedUrl(), presenter);

    runTask(checker->setScheduledCheckInterval(3600));
    EXPECT_TRUE(checker->scheduleTimer().isActive());
    EXPECT_EQ(checker->scheduleTimer().interval(), 3600 * 1000);
    EXPECT_FALSE(checker->scheduleTimer().isSingleShot());
    EXPECT_EQ(checker->scheduleTimer().timerType(), Qt::VeryCoarseTimer);
    // never faster than hourly, and nonsense is refused
    runTask(checker->setScheduledCheckInterval(5));
    EXPECT_EQ(checker->scheduleTimer().interval(), 3600 * 1000);
    EXPECT_THROW(runTask(checker->setScheduledCheckInterval(0)), Error);

    // a tick runs a background check; a tick while one is under way does not start a second
    QMetaObject::invokeMethod(const_cast<QTimer*>(&checker->scheduleTimer()), "timeout");
    EXPECT_TRUE(checker->backgroundCheckRunning());
    QMetaObject::invokeMethod(const_cast<QTimer*>(&checker->scheduleTimer()), "timeout");
    EXPECT_TRUE(waitUntil([&] { return presenter->notified.size() == 1; }));
    drainEvents();
    EXPECT_EQ(host.requests, 1);
}

// ------------------------------------------------------------------- start-up and the menu channel

namespace {

// Records what is asked of it; can fail at one step.
class FakeUpdateChecker : public UpdateFeedChecker {
public:
    QStringList calls;
    QString failAt;

    QCoro::Task<void> setFeedUrl(QUrl url) override
    {
        step(QStringLiteral("setFeedUrl ") + url.toString());
        co_return;
    }
    QCoro::Task<void> checkForUpdates(bool inBackground) override
    {
        step(
            inBackground ? QStringLiteral("checkForUpdates background") : QStringLiteral("checkForUpdates foreground"));
        co_return;
    }
    QCoro::Task<void> setScheduledCheckInterval(int seconds) override
    {
        step(QStringLiteral("setScheduledCheckInterval %1").arg(seconds));
        co_return;
    }

private:
    void step(const QString& call)
    {
        calls << call;
        if (!failAt.isEmpty() && call.startsWith(failAt))
            throw Error(QStringLiteral("feed checker broke"));
    }
};

// The window host's side of the menu channel: calls a method and waits for the reply.
struct MenuHost {
    std::unique_ptr<MethodChannel> channel;
    std::mutex mutex;
    std::vector<MethodReply> replies;

    explicit MenuHost(Runner& runner)
    {
        runner.registerPlugin([this](TalvoPluginRegistrarRef handle) {
            auto* registrar = PluginRegistrarManager::instance().getRegistrar(handle);
            channel = std::make_unique<MethodChannel>(registrar->messenger(), "auto_updater_menu");
        });
        m_runner = &runner;
    }
    MethodReply call(const std::string& method)
    {
        const size_t before = count();
        m_runner->registerPlugin([this, method](TalvoPluginRegistrarRef) {
            channel->invokeMethod(method, {}, [this](const MethodReply& reply) {
                std::lock_guard lock(mutex);
                replies.push_back(reply);
            });
        });
        EXPECT_TRUE(waitUntil([&] { return count() > before; }));
        std::lock_guard lock(mutex);
        return replies.back();
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return replies.size();
    }

private:
    Runner* m_runner = nullptr;
};

} // namespace

TEST(InitAutoUpdater, ConfiguresTheCheckerInOrderAndAnswersTheMenuChannel)
{
    Runner runner;
    auto checker = std::make_shared<FakeUpdateChecker>();
    const QUrl feed(QStringLiteral("http://updates.example:8080/releases/appcast/appcast-windows-msix.xml"));
    runTask(initAutoUpdater(
        runner, [checker] { return checker; }, feed));
    EXPECT_EQ(checker->calls,
        (QStringList {
            "setFeedUrl " + feed.toString(), "checkForUpdates background", "setScheduledCheckInterval 3600" }));
    EXPECT_EQ(installedUpdateFeedChecker(), checker);

    MenuHost host(runner);
    for (const char* other : { "checkforupdates", "quit", "" }) {
        const MethodReply reply = host.call(other);
        EXPECT_EQ(reply.kind, MethodReply::Kind::success) << other;
        EXPECT_TRUE(reply.result.isNull()) << other;
    }
    EXPECT_EQ(checker->calls.size(), 3) << "other methods are ignored";

    const MethodReply reply = host.call("checkForUpdates");
    EXPECT_EQ(reply.kind, MethodReply::Kind::success);
    EXPECT_TRUE(reply.result.isNull());
    EXPECT_EQ(checker->calls.last(), QStringLiteral("checkForUpdates foreground"));

    // the host's own menu command takes the same road
    runner.sendMenuCheckForUpdates();
    EXPECT_TRUE(waitUntil([&] { return checker->calls.size() == 5; }));
    EXPECT_EQ(checker->calls.last(), QStringLiteral("checkForUpdates foreground"));

    // a failing foreground check is logged and still answered with an empty result
    checker->failAt = QStringLiteral("checkForUpdates foreground");
    ::testing::internal::CaptureStdout();
    const MethodReply failed = host.call("checkForUpdates");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed.kind, MethodReply::Kind::success);
    EXPECT_NE(log.find("Manual update check failed: feed checker broke\n"), std::string::npos) << log;
}

TEST(InitAutoUpdater, FailuresAreLoggedAndSkipTheRemainingSteps)
{
    const QUrl feed = defaultUpdateFeedUrl();
    EXPECT_TRUE(feed.isValid());
    EXPECT_TRUE(feed.toString().endsWith(QStringLiteral("/releases/appcast/appcast-windows-msix.xml")));

    struct Case {
        const char* failAt;
        int callsMade;
    };
    for (const Case& c : { Case { "setFeedUrl", 1 }, Case { "checkForUpdates", 2 }, Case { "setScheduled", 3 } }) {
        SCOPED_TRACE(c.failAt);
        Runner runner;
        auto checker = std::make_shared<FakeUpdateChecker>();
        checker->failAt = QString::fromLatin1(c.failAt);
        ::testing::internal::CaptureStdout();
        runTask(initAutoUpdater(
            runner, [checker] { return checker; }, feed));
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(log, "AutoUpdater initialization failed: feed checker broke\n");
        EXPECT_EQ(checker->calls.size(), c.callsMade);
        // the menu channel was not registered: the host's call finds no handler
        MenuHost host(runner);
        EXPECT_EQ(host.call("checkForUpdates").errorCode, "NO_HANDLER");
    }

    // no checker at all (for example not installed)
    Runner runner;
    ::testing::internal::CaptureStdout();
    runTask(initAutoUpdater(
        runner, []() -> std::shared_ptr<UpdateFeedChecker> { throw Error(QStringLiteral("not installed")); }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "AutoUpdater initialization failed: not installed\n");
}

// ------------------------------------------------------------------- the modal and the toast

namespace {

UpdateCheckOutcome available()
{
    AppcastRelease release;
    release.title = QStringLiteral("Talvo 1.10.0");
    release.version = QStringLiteral("1.10.0");
    release.notes = QStringLiteral("Schnellere Übertragung\nKleinere Fehler behoben");
    release.downloadUrl = QUrl(QStringLiteral("https://example.org/Talvo-1.10.0.msix"));
    return { Kind::updateAvailable, QStringLiteral("1.9.0"), release, {},
        QUrl(QStringLiteral("https://example.org/releases/appcast/appcast-windows-msix.xml")) };
}

QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    return texts;
}

ModalRoute* waitForModal(talvo::testing::Frame& frame)
{
    waitUntil([&] { return qobject_cast<ModalRoute*>(frame.top()) != nullptr; });
    drainEvents();
    return qobject_cast<ModalRoute*>(frame.top());
}

} // namespace

TEST(UpdateModal, ShowsEachOutcomeAndOpensTheDownloadAddress)
{
    talvo::testing::Frame frame;
    QList<QUrl> launched;
    bool launcherAccepts = true;
    Routing::setUrlLauncher([&](const QUrl& url) {
        launched << url;
        return launcherAccepts;
    });
    WidgetUpdatePresenter presenter;

    presenter.showOutcome(available());
    auto* route = waitForModal(frame);
    ASSERT_NE(route, nullptr);
    const QStringList texts = labelTexts(route);
    EXPECT_TRUE(texts.contains(QStringLiteral("Update verfügbar"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Talvo 1.10.0 ist verfügbar. Installiert ist Version 1.9.0.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Schnellere Übertragung\nKleinere Fehler behoben")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Download von example.org")));
    auto* download = route->findChild<Button*>(QStringLiteral("updateDownload"));
    ASSERT_NE(download, nullptr);

    // a launcher that refuses keeps the modal open and says so
    launcherAccepts = false;
    download->click();
    drainEvents();
    EXPECT_EQ(frame.top(), route);
    ASSERT_FALSE(frame.window->toasts().isEmpty());
    EXPECT_EQ(
        frame.window->toasts().last()->spec().title, QStringLiteral("Download-Seite konnte nicht geöffnet werden"));

    launcherAccepts = true;
    download->click();
    EXPECT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));
    EXPECT_EQ(launched, (QList<QUrl> { available().release->downloadUrl, available().release->downloadUrl }));

    for (const auto& [outcome, title, text] :
        { std::tuple { UpdateCheckOutcome { Kind::upToDate, QStringLiteral("1.9.0") }, "Keine Updates verfügbar",
              "Talvo ist auf dem neuesten Stand (Version 1.9.0)." },
            std::tuple { UpdateCheckOutcome { Kind::failed, QStringLiteral("1.9.0"), std::nullopt,
                             QStringLiteral("Zeitüberschreitung") },
                "Update-Suche fehlgeschlagen", "Die Suche nach Updates ist fehlgeschlagen: Zeitüberschreitung" } }) {
        SCOPED_TRACE(title);
        presenter.showOutcome(outcome);
        auto* shown = waitForModal(frame);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(labelTexts(shown).contains(QString::fromUtf8(title)));
        EXPECT_TRUE(labelTexts(shown).contains(QString::fromUtf8(text)));
        EXPECT_EQ(shown->findChild<Button*>(QStringLiteral("updateDownload")), nullptr);
        auto* ok = shown->findChild<Button*>(QStringLiteral("updateOk"));
        ASSERT_NE(ok, nullptr);
        ok->click();
        EXPECT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));
    }
    Routing::setUrlLauncher({});
}

TEST(UpdateModal, TheToastOfANewVersionOpensTheModal)
{
    talvo::testing::Frame frame;
    WidgetUpdatePresenter presenter;
    for (const bool byKeyboard : { false, true }) {
        SCOPED_TRACE(byKeyboard ? "keyboard" : "click");
        presenter.notifyUpdateAvailable(available());
        ASSERT_FALSE(frame.window->toasts().isEmpty());
        Toast* toast = frame.window->toasts().last();
        EXPECT_EQ(toast->spec().title, QStringLiteral("Update verfügbar"));
        EXPECT_EQ(toast->spec().subtitle, QStringLiteral("Talvo 1.10.0 ist verfügbar. Klicke hier für Details."));
        // it closes by itself like the other toasts, only later, and waits while it has the focus
        EXPECT_EQ(
            toast->spec().autoCloseDuration, std::chrono::milliseconds(WidgetUpdatePresenter::kUpdateToastDuration));
        EXPECT_FALSE(toast->isCountdownPaused());
        drainEvents();
        if (byKeyboard) {
            EXPECT_TRUE(toast->focusPolicy() & Qt::TabFocus);
            toast->setFocus(Qt::TabFocusReason);
            EXPECT_TRUE(toast->isCountdownPaused());
            QTest::keyClick(toast, Qt::Key_Return);
        } else {
            QTest::mouseClick(toast, Qt::LeftButton, {}, QPoint(20, toast->height() / 2));
        }
        auto* route = waitForModal(frame);
        ASSERT_NE(route, nullptr);
        EXPECT_NE(route->findChild<Button*>(QStringLiteral("updateDownload")), nullptr);
        EXPECT_TRUE(
            waitUntil([&] { return frame.window->toasts().isEmpty() || frame.window->toasts().last()->isClosing(); }));
        route->closePage();
        EXPECT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));
    }

    // Escape puts it away without opening anything
    presenter.notifyUpdateAvailable(available());
    QPointer<Toast> toast = frame.window->toasts().last();
    toast->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toast, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return toast.isNull(); }));
    EXPECT_EQ(frame.top(), nullptr);
}

// The first check usually ends during start-up, before any window shows a toast host.
TEST(UpdateModal, ANoticeBeforeTheWindowIsShownWhenItAppears)
{
    ASSERT_EQ(ToastHost::current(), nullptr);
    ::testing::internal::CaptureStdout();
    WidgetUpdatePresenter().notifyUpdateAvailable(available());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Update available: Talvo 1.10.0\n");

    talvo::testing::Frame frame;
    EXPECT_TRUE(waitUntil([&] { return !frame.window->toasts().isEmpty(); }));
    drainEvents();
    ASSERT_EQ(frame.window->toasts().size(), 1);
    EXPECT_EQ(
        frame.window->toasts()[0]->spec().subtitle, UpdateTexts::german().toastSubtitle(QStringLiteral("1.10.0")));
}

// The modal names the download's real host; one on another host than the feed's asks first.
TEST(UpdateModal, ADownloadFromAnotherHostAsksFirst)
{
    talvo::testing::Frame frame;
    QList<QUrl> launched;
    Routing::setUrlLauncher([&](const QUrl& url) {
        launched << url;
        return true;
    });
    WidgetUpdatePresenter presenter;
    struct Case {
        const char* download;
        const char* feed;
        const char* host;
        bool asks;
    };
    for (const Case& c : {
             Case { "https://example.org/T.msix", "https://example.org/feed.xml", "example.org", false },
             Case { "https://EXAMPLE.org/T.msix", "https://example.org/feed.xml", "example.org", false },
             Case { "http://127.0.0.1:8787/T.msix", "http://127.0.0.1:8787/feed.xml", "127.0.0.1:8787", false },
             Case { "https://downloads.example.net/T.msix", "https://example.org/feed.xml", "downloads.example.net",
                 true },
             Case { "http://127.0.0.1:8787@evil.example.org/T.msix", "http://127.0.0.1:8787/feed.xml",
                 "evil.example.org", true },
             Case { "https://example.org.evil.test/T.msix", "https://example.org/feed.xml", "example.org.evil.test",
                 true },
         }) {
        SCOPED_TRACE(c.download);
        UpdateCheckOutcome outcome = available();
        outcome.release->downloadUrl = QUrl(QString::fromLatin1(c.download));
        outcome.feedUrl = QUrl(QString::fromLatin1(c.feed));
        launched.clear();
        presenter.showOutcome(outcome);
        auto* route = waitForModal(frame);
        ASSERT_NE(route, nullptr);
        EXPECT_TRUE(labelTexts(route).contains(QStringLiteral("Download von ") + QString::fromLatin1(c.host)))
            << labelTexts(route).join('|').toStdString();
        auto* content = route->findChild<UpdateModalContent*>();
        ASSERT_NE(content, nullptr);
        route->findChild<Button*>(QStringLiteral("updateDownload"))->click();
        drainEvents();
        if (c.asks) {
            EXPECT_EQ(content->state(), UpdateModalContent::State::asking);
            EXPECT_TRUE(launched.isEmpty());
            auto* question = route->findChild<QLabel*>(QStringLiteral("updateForeignHostQuestion"));
            ASSERT_NE(question, nullptr);
            EXPECT_TRUE(question->text().startsWith(QStringLiteral("Der Download liegt auf %1, nicht auf %2")
                                                        .arg(QString::fromLatin1(c.host), outcome.feedUrl.authority())))
                << question->text().toStdString();
            // cancelling goes back; opening anyway opens
            route->findChild<Button*>(QStringLiteral("updateForeignHostCancel"))->click();
            drainEvents();
            EXPECT_EQ(content->state(), UpdateModalContent::State::outcome);
            route->findChild<Button*>(QStringLiteral("updateDownload"))->click();
            drainEvents();
            EXPECT_TRUE(launched.isEmpty());
            route->findChild<Button*>(QStringLiteral("updateOpenAnyway"))->click();
        }
        EXPECT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));
        EXPECT_EQ(launched, QList<QUrl> { outcome.release->downloadUrl });
    }
    Routing::setUrlLauncher({});
}

// A press on "Nach Updates suchen" opens the modal with its progress at once; the outcome replaces the
// progress in the same modal, and presses in between open nothing more.
TEST(UpdateModal, AForegroundCheckShowsItsProgressInOneModal)
{
    talvo::testing::Frame frame;
    FeedHost host;
    host.behaviour = FeedHost::Behaviour::silent;
    auto checker = checkerFor(host.feedUrl(), std::make_shared<WidgetUpdatePresenter>());
    auto pages = [&] { return frame.app->overlay()->pages().size(); };

    auto first = checker->checkForUpdates(false);
    auto* route = waitForModal(frame);
    ASSERT_NE(route, nullptr);
    auto* content = route->findChild<UpdateModalContent*>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->state(), UpdateModalContent::State::checking);
    EXPECT_TRUE(labelTexts(route).contains(QStringLiteral("Nach Updates suchen")));
    auto* progress = route->findChild<ProgressIndicator*>(QStringLiteral("updateProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible() && progress->isSpinning());
    runTask(checker->checkForUpdates(false));
    runTask(checker->checkForUpdates(false));
    drainEvents();
    EXPECT_EQ(pages(), 1);

    EXPECT_THROW(runTask(std::move(first)), UpdateFeedError);
    drainEvents();
    EXPECT_EQ(frame.top(), route);
    EXPECT_EQ(content->state(), UpdateModalContent::State::outcome);
    EXPECT_TRUE(labelTexts(route).contains(QStringLiteral("Update-Suche fehlgeschlagen")));

    // asked again while the outcome is open: the same modal checks again
    host.behaviour = FeedHost::Behaviour::answer;
    host.body = feedWith(item(QStringLiteral("2.0")));
    runTask(checker->checkForUpdates(false));
    drainEvents();
    EXPECT_EQ(pages(), 1);
    EXPECT_EQ(frame.top(), route);
    EXPECT_TRUE(labelTexts(route).contains(QStringLiteral("Update verfügbar")));
    EXPECT_NE(route->findChild<Button*>(QStringLiteral("updateDownload")), nullptr);
}

TEST(UpdateModal, TextsFollowTheInterfaceLanguage)
{
    talvo::testing::Frame frame(QSize(450, 600), QLocale(QLocale::English));
    WidgetUpdatePresenter presenter;
    presenter.showChecking();
    auto* route = waitForModal(frame);
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(labelTexts(route).contains(QStringLiteral("Checking for updates")));
    UpdateCheckOutcome outcome = available();
    outcome.release->downloadUrl = QUrl(QStringLiteral("https://other.example.net/T.msix"));
    presenter.showOutcome(outcome);
    drainEvents();
    for (const char* text : { "Update available", "Talvo 1.10.0 is available. You have version 1.9.0.", "What's new",
             "Download from other.example.net" })
        EXPECT_TRUE(labelTexts(route).contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(route->findChild<Button*>(QStringLiteral("updateDownload"))->label(), QStringLiteral("Download"));
    route->findChild<Button*>(QStringLiteral("updateDownload"))->click();
    drainEvents();
    EXPECT_EQ(route->findChild<Button*>(QStringLiteral("updateOpenAnyway"))->label(), QStringLiteral("Open anyway"));
    EXPECT_TRUE(route->findChild<QLabel*>(QStringLiteral("updateForeignHostQuestion"))
                    ->text()
                    .startsWith(QStringLiteral("The download is on other.example.net, not on example.org")));
    route->closePage();
    EXPECT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));

    presenter.notifyUpdateAvailable(available());
    ASSERT_FALSE(frame.window->toasts().isEmpty());
    EXPECT_EQ(frame.window->toasts().last()->spec().subtitle,
        QStringLiteral("Talvo 1.10.0 is available. Click here for details."));
}
