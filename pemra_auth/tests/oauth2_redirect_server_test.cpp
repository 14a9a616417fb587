/*
 * Drives the local redirect server that receives the browser's answer after a sign-in, first on
 * its own and then through signInWithSSO. The tests play the browser: they take the callback
 * address, from start() or from the captured launcher URL, send it queries over real HTTP and
 * compare status, page and resulting session. Probing the port with a plain socket shows whether
 * the listener is open or closed. The SSO tests replace the process-wide URL launcher and clear it
 * again at their end.
 */
#include "pemra_utils/async.h"
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_auth/oauth2_redirect_server.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_utils/routing.h"
#include "pemra_auth/sign_in_with_sso.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace talvo;
using talvo::testing::runTask;
using talvo::testing::waitUntil;

namespace {

struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// Performs one blocking GET. The coroutine lambda has a name because its captures live in the
// lambda object, which must outlast the suspended task; runTask finishes before either goes out of
// scope.
Answer fetch(const QUrl& url)
{
    QNetworkAccessManager network;
    auto task = [&]() -> QCoro::Task<Answer> {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        co_await reply.get();
        co_return Answer { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll() };
    };
    return runTask(task());
}

// Replaces the whole query of the address. Values are percent-encoded first, because QUrlQuery
// leaves a plus sign as it is and a form decoder may read that as a space: "tok+/=7" is sent as
// "tok%2B%2F%3D7".
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>>& items)
{
    QUrlQuery query;
    for (const auto& [k, v] : items)
        query.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    url.setQuery(query);
    return url;
}

// Tells whether a TCP connection can be made. A refused attempt falls back to UnconnectedState and
// ends the wait early; an address still connecting after two seconds counts as closed.
bool acceptsConnections(quint16 port, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    waitUntil(
        [&] {
            return socket.state() == QAbstractSocket::ConnectedState
                || socket.state() == QAbstractSocket::UnconnectedState;
        },
        std::chrono::seconds(2));
    return socket.state() == QAbstractSocket::ConnectedState;
}

// A full successful callback. The token and the zone offset contain characters that need encoding,
// and the offset makes the conversion to UTC visible. It has no state item; tests that need one
// append it.
const QList<std::pair<QString, QString>> kComplete
    = { { "session_id", "sid-7" }, { "token", "tok+/=7" }, { "expires_at", "2031-02-03T04:05:06.007+01:00" } };

} // namespace

// Walks one server through its life: a second start, a stray path, an incomplete callback, two
// complete ones, then the result. The order matters, since each step also shows that the earlier
// ones left the server usable.
TEST(OAuth2RedirectServer, AnswersStrayAndIncompleteRequestsThenCompletesOnce)
{
    OAuth2RedirectServer server;
    const QUrl callback = server.start();
    EXPECT_EQ(callback.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(callback.path(), QStringLiteral("/callback"));
    EXPECT_THROW(server.start(), Error);
    try {
        server.start();
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Server already running"));
    }

    // Browsers ask for an icon on their own, so an unrelated path has to get a 404 without
    // disturbing the attempt.
    QUrl icon = callback;
    icon.setPath("/favicon.ico");
    const Answer notFound = fetch(icon);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body, QByteArray("Not Found"));

    // Session id and token without expires_at are still incomplete. The attempt stays open, so the
    // complete callbacks below can succeed.
    const Answer incomplete = fetch(withQuery(callback, { kComplete[0], kComplete[1] }));
    EXPECT_EQ(incomplete.status, 400);
    EXPECT_EQ(incomplete.body, QByteArray("Missing code or state"));
    EXPECT_FALSE(server.isCompleted());

    // two complete callbacks in quick succession both get the page; only the first counts
    QNetworkAccessManager network;
    // Both requests are issued before either is waited for, so the second can arrive while the
    // first is still being handled. Its different session id shows below which of the two was
    // kept.
    std::unique_ptr<QNetworkReply> first(network.get(QNetworkRequest(withQuery(callback, kComplete))));
    std::unique_ptr<QNetworkReply> second(
        network.get(QNetworkRequest(withQuery(callback, { { "session_id", "other" }, kComplete[1], kComplete[2] }))));
    ASSERT_TRUE(waitUntil([&] { return first->isFinished() && second->isFinished(); }));
    EXPECT_EQ(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(first->header(QNetworkRequest::ContentTypeHeader).toByteArray(), QByteArray("text/html; charset=utf-8"));
    EXPECT_EQ(first->readAll(),
        QByteArray(
            "<!DOCTYPE html>\n<html>\n  <body style=\"font-family: sans-serif;\">\n    <h2>Login successful</h2>\n"
            "    <p>You can close this window.</p>\n    <script>window.close();</script>\n  </body>\n</html>\n"));
    EXPECT_FALSE(server.isCompleted()); // waits before completing

    // Awaiting the result is what carries the server through to completion. The id must be "sid-7"
    // from the first callback, not "other".
    const AuthSession session = runTask(server.result());
    EXPECT_EQ(session.id, QStringLiteral("sid-7"));
    EXPECT_EQ(session.token, QStringLiteral("tok+/=7"));
    // 04:05:06.007 at +01:00 is 03:05:06.007 in UTC, and the milliseconds must survive the
    // parsing.
    EXPECT_EQ(session.expiresAt, QDateTime(QDate(2031, 2, 3), QTime(3, 5, 6, 7), Qt::UTC));
    EXPECT_EQ(session.expiresAt.timeSpec(), Qt::UTC);
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(acceptsConnections(callback.port()));
}

// The error text comes from the query, so it must appear on the page as text and not as markup,
// while the thrown Error carries it unescaped. The session id sent along shows that an error
// parameter takes precedence over session data.
TEST(OAuth2RedirectServer, ErrorFromTheBrowserIsEscapedOnThePageAndFailsTheCompletion)
{
    OAuth2RedirectServer server;
    const QUrl callback = server.start();
    const Answer page = fetch(withQuery(callback, { { "error", "<b>\"denied\" & 'gone'</b>" }, kComplete[0] }));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, QByteArray("text/html; charset=utf-8"));
    // The slash is escaped as well, as &#47;, along with the angle brackets, both kinds of quotes
    // and the ampersand.
    EXPECT_EQ(page.body,
        QByteArray("<h2>Login failed</h2><p>&lt;b&gt;&quot;denied&quot; &amp; &#39;gone&#39;&lt;&#47;b&gt;</p>"));
    try {
        runTask(server.result());
        FAIL() << "expected the OAuth2 error";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(), QStringLiteral("OAuth2 error: <b>\"denied\" & 'gone'</b>"));
    }
    EXPECT_FALSE(acceptsConnections(callback.port()));
}

namespace {
// The local addresses of the listening TCP sockets on `port`, from /proc/net/tcp and tcp6.
QStringList listeningAddresses(quint16 port)
{
    // Each entry becomes a readable address. IPv6 listeners are reported with a prefix instead of
    // being skipped, so a socket bound to both protocols makes the comparison in the test fail.
    QStringList found;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Starts at 1 because the first line of the table holds the column titles. simplified()
        // collapses the padding, so that field 1 is the local address and field 3 the state.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "0A") // 0A: listening
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            // The port is written in hexadecimal: 8080 appears as 1F90.
            if (local.size() != 2 || local[1].toUShort(nullptr, 16) != port)
                continue;
            const QByteArray hex = local[0];
            if (hex.size() == 8) {
                const quint32 raw = hex.toUInt(nullptr, 16); // network order read as host (little-endian) number
                found << QHostAddress(qFromBigEndian(raw)).toString();
            } else {
                found << QStringLiteral("IPv6 ") + QString::fromLatin1(hex);
            }
        }
    }
    return found;
}
} // namespace

// The callback must be reachable from this machine only. The check goes two ways: connecting
// through the host's other IPv4 addresses, and reading the bound address from the kernel.
TEST(OAuth2RedirectServer, ListensOnLoopbackOnlyAndStopCloses)
{
    OAuth2RedirectServer server;
    const quint16 port = server.start().port();
    EXPECT_TRUE(acceptsConnections(port));
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        EXPECT_FALSE(acceptsConnections(port, address)) << address.toString().toStdString();
    }
    // On a host whose only address is loopback the loop above checks nothing: the kernel's socket
    // table tells which address the listener is bound to.
    EXPECT_EQ(listeningAddresses(port), QStringList { QStringLiteral("127.0.0.1") });
    // Stopping closes the port but does not count as a completed sign-in.
    server.stop();
    EXPECT_FALSE(acceptsConnections(port));
    EXPECT_FALSE(server.isCompleted());
}

// Runs the whole path: sign-in opens an address, the callback hidden in that address is fetched as
// the browser would do it, and the session reaches both the controller and the store.
TEST(SignInWithSSO, OpensTheBrowserAndInstallsTheSessionFromTheCallback)
{
    talvo::testing::FakeKeyValueStore store;
    auto bloc = PemraAuthBloc::create(QUrl("http://127.0.0.1:9/auth"), store);
    // The controller reads the store asynchronously. Waiting until the session state is known
    // keeps that initial read from mixing with the sign-in.
    ASSERT_TRUE(waitUntil([&] { return bloc->apiController().session().value().has_value(); }));
    QUrl opened;
    // Takes the place of the real browser and returns true to report a successful launch.
    Routing::setUrlLauncher([&](const QUrl& url) {
        opened = url;
        return true;
    });
    // Returns once the address has been opened, without waiting for the callback, which is only
    // sent further down.
    runTask(signInWithSSO(*bloc));
    ASSERT_TRUE(opened.isValid());
    EXPECT_TRUE(
        opened.toString().startsWith(QStringLiteral("http://127.0.0.1:9/auth/v1/oauth2/sign-in/zvr?callbackURL=")));
    // The callback address is itself a query value and therefore encoded; it has to be fully
    // decoded before it can be used as a URL.
    const QUrl callback(QUrlQuery(opened).queryItemValue(QStringLiteral("callbackURL"), QUrl::FullyDecoded));
    EXPECT_EQ(callback.path(), QStringLiteral("/callback"));

    EXPECT_EQ(fetch(withQuery(callback, kComplete)).status, 200);
    // The page is answered before the session is installed, so the test has to wait instead of
    // checking at once.
    ASSERT_TRUE(waitUntil([&] { return bloc->apiController().currentSession().has_value(); }));
    EXPECT_EQ(bloc->apiController().currentSession()->id, QStringLiteral("sid-7"));
    EXPECT_TRUE(store.values.contains(QStringLiteral("talvo_auth_session")));
    // Drops the launcher, which holds a reference to a local variable of this test.
    Routing::setUrlLauncher({});
}

// The state ties a callback to one sign-in attempt. A request with a wrong state must neither
// complete nor fail nor close the attempt, otherwise any page that guesses the port could end it.
TEST(OAuth2RedirectServer, ACallbackForAnotherAttemptIsRefusedAndChangesNothing)
{
    OAuth2RedirectServer server;
    const QUrl callback = server.start();
    // 32 bytes take 43 characters in unpadded base64 and 64 in hexadecimal, so a shorter state
    // would mean less randomness.
    ASSERT_GE(server.state().size(), 40); // 32 random bytes
    OAuth2RedirectServer other;
    other.start();
    EXPECT_NE(other.state(), server.state());

    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> query;
    };
    // An empty state is present but wrong, and is refused like a foreign one. The error case
    // matters too: without the check a stranger could make the sign-in fail.
    const Case refused[] = {
        { "session with a foreign state",
            kComplete + QList<std::pair<QString, QString>> { { "state", other.state() } } },
        { "session with an empty state", kComplete + QList<std::pair<QString, QString>> { { "state", "" } } },
        { "error with a foreign state", { { "error", "denied" }, { "state", "guess" } } },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const Answer answer = fetch(withQuery(callback, c.query));
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, QByteArray("Unknown sign-in attempt"));
        // Completion follows the answer with a delay, so pending work gets a chance to run before
        // the server is checked for being unchanged.
        talvo::testing::drainEvents();
        EXPECT_FALSE(server.isCompleted());
        EXPECT_TRUE(server.isListening());
    }

    // The same server accepts the right state after three refusals, so those did not use up the
    // attempt.
    EXPECT_EQ(fetch(withQuery(callback, kComplete + QList<std::pair<QString, QString>> { { "state", server.state() } }))
                  .status,
        200);
    EXPECT_EQ(runTask(server.result()).id, QStringLiteral("sid-7"));
    EXPECT_FALSE(acceptsConnections(callback.port()));
}

// At most one attempt is open at a time. The bloc holds its listener, and both a newer attempt and
// a session installed by other means have to close it.
TEST(SignInWithSSO, TheAddressCarriesTheAttemptsStateAndAnyOtherSignInClosesTheListener)
{
    talvo::testing::FakeKeyValueStore store;
    auto bloc = PemraAuthBloc::create(QUrl("http://127.0.0.1:9/auth"), store);
    ASSERT_TRUE(waitUntil([&] { return bloc->apiController().session().value().has_value(); }));
    QList<QUrl> opened;
    Routing::setUrlLauncher([&](const QUrl& url) {
        opened << url;
        return true;
    });
    // Extracts the local callback address from the opened sign-in address, mainly for its port.
    const auto callbackOf
        = [](const QUrl& url) { return QUrl(QUrlQuery(url).queryItemValue("callbackURL", QUrl::FullyDecoded)); };

    runTask(signInWithSSO(*bloc));
    ASSERT_EQ(opened.size(), 1);
    auto first = bloc->ssoListener();
    ASSERT_TRUE(first);
    // The state travels in the sign-in address itself, so that it can come back with the callback
    // and be compared.
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue("state"), first->state());

    // a second press replaces the attempt: only the newest listener is open
    runTask(signInWithSSO(*bloc));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_FALSE(acceptsConnections(callbackOf(opened[0]).port()));
    EXPECT_TRUE(acceptsConnections(callbackOf(opened[1]).port()));

    // a session installed any other way (an e-mail sign-in) ends the attempt
    runTask(bloc->loginController().internalHandleSignIn(
        { "sid-mail", "tok-mail", QDateTime::currentDateTimeUtc().addSecs(3600) }));
    EXPECT_FALSE(bloc->ssoListener());
    EXPECT_FALSE(acceptsConnections(callbackOf(opened[1]).port()));
    // Lets any leftover work of the closed attempts run, so that a late completion overwriting the
    // mail session would show in the next check.
    talvo::testing::drainEvents();
    EXPECT_EQ(bloc->apiController().currentSession()->id, QStringLiteral("sid-mail"));
    Routing::setUrlLauncher({});
}
