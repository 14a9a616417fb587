#include "appcast.h"
#include "appcast_update_checker.h"
#include "auto_updater.h"
#include "component_fixture.h"
#include "controls.h"
#include "event_channel.h"
#include "method_channel.h"
#include "modal.h"
#include "plugin_registrar.h"
#include "routing.h"
#include "runner.h"
#include "test_support.h"
#include "toast.h"
#include "update_modal.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::waitUntil;
using Kind = UpdateCheckOutcome::Kind;

namespace {

QByteArray feedWith(const QString& items)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                           "<channel><title>Talvo</title>")
        + items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

QString item(const QString& version, const QString& url = QStringLiteral("https://example.org/Talvo.msix"),
    const QString& notes = QStringLiteral("<p>Fixes</p>"))
{
    return QStringLiteral("<item><title>Talvo %1</title><sparkle:version>%1</sparkle:version>"
                          "<description><![CDATA[%3]]></description>"
                          "<enclosure url=\"%2\" sparkle:version=\"%1\" type=\"application/octet-stream\"/></item>")
        .arg(version, url, notes);
}

QString malformedText(const QByteArray& document)
{
    try {
        parseAppcast(document);
    } catch (const UpdateFeedError& e) {
        return e.text();
    }
    return QStringLiteral("<parsed>");
}

// A loopback HTTP host for the feed: answers every request with the configured status and body, or
// accepts and never answers.
class FeedHost : public QObject {
public:
    int status = 200;
    QByteArray body;
    bool silent = false;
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
                    if (silent)
                        return;
                    socket->write(QStringLiteral("HTTP/1.1 %1 X\r\nContent-Type: application/xml\r\nContent-Length: "
                                                 "%2\r\nConnection: close\r\n\r\n")
                                      .arg(status)
                                      .arg(body.size())
                                      .toLatin1()
                        + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QUrl feedUrl() const { return updateFeedUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

class RecordingPresenter : public UpdatePresenter {
public:
    std::vector<UpdateCheckOutcome> shown;
    std::vector<UpdateCheckOutcome> notified;
    void showOutcome(const UpdateCheckOutcome& o) override { shown.push_back(o); }
    void notifyUpdateAvailable(const UpdateCheckOutcome& o) override { notified.push_back(o); }
};

std::unique_ptr<AppcastUpdateChecker> checkerFor(
    const QUrl& feed, std::shared_ptr<UpdatePresenter> presenter = {}, QString installed = QStringLiteral("1.9.0"))
{
    AppcastUpdateChecker::Options options { installed, std::move(presenter), std::chrono::milliseconds(500) };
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

TEST(Appcast, VersionsCompareAsNumbersPartByPart)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    for (const Case& c : { Case { "1.10", "1.9", 1 }, Case { "1.9", "1.10", -1 }, Case { "1.2", "1.2.0", 0 },
             Case { "2.0.0", "1.99.99", 1 }, Case { "0.1.0", "0.1.1", -1 }, Case { "1.2.0-beta1", "1.2.0", -1 },
             Case { "1.2.0-beta2", "1.2.0-beta1", 1 }, Case { "1.2.1-beta1", "1.2.0", 1 }, Case { " 3.0 ", "3", 0 } }) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int result = compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((result > 0) - (result < 0), c.expected);
    }
    for (const char* bad : { "", "abc", "1..2", "v1.2", "1.2.x" })
        EXPECT_THROW(compareVersions(QString::fromLatin1(bad), QStringLiteral("1.0")), UpdateFeedError) << bad;
}

TEST(Appcast, TakesTheNewestReleaseWithItsNotesAndAddress)
{
    const auto newest = parseAppcast(feedWith(item(QStringLiteral("1.9.4"))
        + item(QStringLiteral("1.10.0"), QStringLiteral("https://example.org/Talvo-1.10.0.msix"),
            QStringLiteral("<h2>Neu</h2><p>Schneller &amp; besser</p>"))
        + item(QStringLiteral("1.2.0"))));
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->version, QStringLiteral("1.10.0"));
    EXPECT_EQ(newest->title, QStringLiteral("Talvo 1.10.0"));
    EXPECT_EQ(newest->downloadUrl, QUrl(QStringLiteral("https://example.org/Talvo-1.10.0.msix")));
    EXPECT_EQ(newest->notes, QStringLiteral("Neu\nSchneller & besser"));

    // the version for people wins over a build number; the enclosure's attributes count as well
    const auto shortVersion = parseAppcast(feedWith(QStringLiteral(
        "<item><sparkle:version>4711</sparkle:version><sparkle:shortVersionString>2.1</sparkle:shortVersionString>"
        "<enclosure url=\"http://h/a\"/></item>"
        "<item><enclosure url=\"http://h/b\" sparkle:version=\"2.0.5\"/></item>")));
    ASSERT_TRUE(shortVersion);
    EXPECT_EQ(shortVersion->version, QStringLiteral("2.1"));
    EXPECT_EQ(shortVersion->downloadUrl, QUrl(QStringLiteral("http://h/a")));

    // a feed without releases offers nothing
    EXPECT_FALSE(parseAppcast(feedWith({})));
}

TEST(Appcast, MalformedFeedsSayWhatIsWrong)
{
    struct Case {
        const char* name;
        QByteArray document;
        const char* expected;
    };
    const std::vector<Case> cases {
        { "an error page", "<html><body>Not found", "expected <rss>, found <html>" },
        { "empty", "", "Premature end of document" },
        { "not XML", "Not found", "(line 1)" },
        { "cut off after an item", feedWith(item(QStringLiteral("2.0"))).chopped(8), "line" },
        { "wrong root", "<feed></feed>", "expected <rss>, found <feed>" },
        { "no channel", "<rss version=\"2.0\"></rss>", "no <channel>" },
        { "item without version",
            feedWith(QStringLiteral("<item><title>X</title><enclosure url=\"http://h/x\"/></item>")),
            "\"X\" has no version" },
        { "version that is none", feedWith(item(QStringLiteral("latest"))), "\"latest\" is not a version" },
        { "file address", feedWith(item(QStringLiteral("2.0"), QStringLiteral("file:///etc/passwd"))),
            "has no http(s) download address" },
        { "no address", feedWith(QStringLiteral("<item><sparkle:version>2.0</sparkle:version></item>")),
            "item 1 has no http(s) download address" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = malformedText(c.document);
        EXPECT_TRUE(text.startsWith(QStringLiteral("The update feed is malformed: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.expected))) << text.toStdString();
    }
}

TEST(AppcastUpdateChecker, ForegroundChecksShowEveryOutcome)
{
    FeedHost host;
    auto presenter = std::make_shared<RecordingPresenter>();
    auto checker = checkerFor(host.feedUrl(), presenter);

    host.body = feedWith(item(QStringLiteral("1.10.0")));
    runTask(checker->checkForUpdates(false));
    host.body = feedWith(item(QStringLiteral("1.9.0")));
    runTask(checker->checkForUpdates(false));
    host.body = "<rss><channel><item>";
    EXPECT_THROW(runTask(checker->checkForUpdates(false)), UpdateFeedError);

    ASSERT_EQ(presenter->shown.size(), 3u);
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

    host.silent = true; // accepts the connection and never answers
    EXPECT_EQ(runTask(checker->fetchOutcome()).failure,
        QStringLiteral("The update feed at %1 did not answer within 0.5 s").arg(host.feedUrl().toString()));

    host.silent = false;
    host.body = QByteArray(AppcastUpdateChecker::kMaximumFeedBytes + 4096, 'x');
    EXPECT_TRUE(runTask(checker->fetchOutcome()).failure.contains(QStringLiteral("is larger than")));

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

TEST(AppcastUpdateChecker, BackgroundChecksNotifyOnlyAboutSomethingNewAndOnce)
{
    FeedHost host;
    auto presenter = std::make_shared<RecordingPresenter>();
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
    auto presenter = std::make_shared<RecordingPresenter>();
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
class RecordingChecker : public UpdateFeedChecker {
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
    auto checker = std::make_shared<RecordingChecker>();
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
        auto checker = std::make_shared<RecordingChecker>();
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
    return { Kind::updateAvailable, QStringLiteral("1.9.0"), release, {} };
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
    auto* download = route->findChild<Button*>(QStringLiteral("updateDownload"));
    ASSERT_NE(download, nullptr);

    // a launcher that refuses keeps the modal open and says so
    launcherAccepts = false;
    download->click();
    drainEvents();
    EXPECT_EQ(frame.top(), route);
    ASSERT_FALSE(frame.window->toasts().isEmpty());
    EXPECT_EQ(frame.window->toasts().last()->spec().title, UpdateTexts::kDownloadFailed);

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
        EXPECT_FALSE(toast->spec().autoCloseDuration.has_value());
        drainEvents();
        if (byKeyboard) {
            EXPECT_TRUE(toast->focusPolicy() & Qt::TabFocus);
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
    EXPECT_EQ(frame.window->toasts()[0]->spec().subtitle, UpdateTexts::toastSubtitle(QStringLiteral("1.10.0")));
}
