/*
 * Runs the app's sign-in, session, transcription and single sign-on code end to end against a
 * service process that each test starts for itself. A Client builds the authentication and backend
 * blocs on a fake key-value store, and handing a copy of that store to a second Client plays the
 * part of quitting and restarting the app. Coroutines are driven to their result with runTask,
 * while state that changes through the event loop is awaited with waitUntil. The expiry tests give
 * the service a session lifetime of one or two seconds and wait it out in real time. The URL
 * launcher and the default locale are process-wide, so a test that replaces one must put it back.
 */
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_auth/oauth2_redirect_server.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_utils/routing.h"
#include "testing/service_process.h"
#include "pemra_auth/sign_in_with_sso.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/test_support.h"
#include "talvo_server/user_bloc.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::waitUntil;

namespace {

// Used both for signing up and by visitSignOn when it posts the form, so the two must stay the
// same. It also has to pass the length check that refuses "short".
const QString kPassword = QStringLiteral("correct horse battery");

QString freshEmail()
{
    return QStringLiteral("user-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

QUrl authBase(const ServiceProcess& service)
{
    return QUrl(service.baseUrl().toString() + QStringLiteral("/auth"));
}

// The client stack of one run against one service; a restart is a new Client on the same store.
struct Client {
    // A previous run's store is copied, so what this client writes or removes does not show in the
    // store the test still holds.
    explicit Client(const ServiceProcess& service, const FakeKeyValueStore* previousRun = nullptr)
        : store(previousRun ? *previousRun : FakeKeyValueStore())
        , auth(PemraAuthBloc::create(authBase(service), store))
    {
        // A value here means that the stored state has been read, not that somebody is signed in:
        // a signed-out client also has a value, one that holds std::nullopt. The backend is
        // created only after that.
        EXPECT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
        backend = runTask(TalvoBackendBloc::create(*auth, service.baseUrl()));
    }
    // The order of the members matters. The store is initialised before auth, which is created on
    // it, and destruction runs in reverse, so backend goes before the auth bloc it was built from
    // and the store goes last.
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
};

// What visitSignOn saw on its way, kept as data so that a test can also check a visit that ends at
// a closed listener.
struct BrowserVisit {
    // Stays 0 when no HTTP response came, because a missing status attribute converts to 0.
    int pageStatus = 0;
    QUrl redirectedTo; // where the service sent the browser after the form
    // The listener's answer after a redirect, otherwise the service's own answer to the posted
    // form.
    QByteArray finalPage;
    // Set by the request to the listener alone; without a redirect it keeps NoError.
    QNetworkReply::NetworkError finalError = QNetworkReply::NoError;
};

// The "browser" of single sign-on: loads the sign-on page, posts the form with its hidden fields and
// follows the redirect to the app's listener.
QCoro::Task<BrowserVisit> visitSignOn(QNetworkAccessManager& browser, QUrl address, QString email)
{
    BrowserVisit visit;
    std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(address)));
    co_await page.get();
    visit.pageStatus = page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString html = QString::fromUtf8(page->readAll());
    QUrlQuery form;
    // The form's hidden fields go back with it (its cookie stays in the browser's jar).
    static const QRegularExpression hidden(QStringLiteral(R"re(type="hidden" name="([^"]*)" value="([^"]*)")re"));
    // Picks up each hidden field of the page in turn, so the form is sent back with whatever
    // fields the service put there.
    for (auto it = hidden.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        // addQueryItem expects values that are already percent-encoded, and a bare "+" or "&"
        // would change meaning in a form body. The HTML entity is undone first: a&amp;b+c becomes
        // a&b+c and is then sent as a%26b%2Bc.
        form.addQueryItem(match.captured(1),
            QString::fromLatin1(QUrl::toPercentEncoding(match.captured(2).replace(QStringLiteral("&amp;"), "&"))));
    }
    // Encoded for the same reason as the hidden fields: the "@" goes out as %40 and the spaces of
    // the password as %20.
    form.addQueryItem("email", QString::fromLatin1(QUrl::toPercentEncoding(email)));
    form.addQueryItem("password", QString::fromLatin1(QUrl::toPercentEncoding(kPassword)));
    QUrl submit = address;
    // A null string removes the whole query, so the parameters travel in the posted body and not a
    // second time in the address.
    submit.setQuery(QString());
    QNetworkRequest request(submit);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // Qt would otherwise follow the redirect by itself. Stopping here leaves the Location header
    // readable for redirectedTo and makes the call to the listener a request of its own, with its
    // own error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> answer(browser.post(request, form.toString(QUrl::FullyEncoded).toUtf8()));
    co_await answer.get();
    visit.redirectedTo = answer->header(QNetworkRequest::LocationHeader).toUrl();
    // Without a Location header the URL is empty and therefore invalid. The service has then
    // answered the form itself, and its page is kept so that a failing test can print it.
    if (!visit.redirectedTo.isValid()) {
        visit.finalPage = answer->readAll();
        co_return visit;
    }
    // This request goes to the app's listener, not to the service. When the listener has closed,
    // the visit still returns normally and carries the failure in finalError.
    std::unique_ptr<QNetworkReply> callback(browser.get(QNetworkRequest(visit.redirectedTo)));
    co_await callback.get();
    visit.finalPage = callback->readAll();
    visit.finalError = callback->error();
    co_return visit;
}

// Starts the single sign-on and lets the "browser" finish it. Returns the page the listener answered with.
QByteArray signInThroughBrowser(Client& client, const QString& email)
{
    // The browser, the visit and the running task are captured by reference below, so they have to
    // live until the visit has finished.
    QNetworkAccessManager browser;
    std::optional<BrowserVisit> visit;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame, so it needs a name and must outlive the task it starts. The address is taken by value
    // because the launcher's reference may end before the coroutine resumes.
    auto browse = [&](QUrl address) -> QCoro::Task<void> { visit = co_await visitSignOn(browser, address, email); };
    std::optional<QCoro::Task<void>> browsing;
    // The launcher has to return at once, as opening a real browser would. The coroutine runs up
    // to its first wait, and the event loop carries it on while the task is held in browsing.
    Routing::setUrlLauncher([&](const QUrl& url) {
        browsing.emplace(browse(url));
        return true;
    });
    // Returns without waiting for the browser to finish, which the test of the late callback
    // relies on; the visit therefore gets a wait of its own.
    runTask(signInWithSSO(*client.auth));
    EXPECT_TRUE(waitUntil([&] { return visit.has_value(); }, std::chrono::seconds(10)));
    // The installed launcher refers to locals of this function, so it must not stay behind after
    // the return.
    Routing::setUrlLauncher({});
    if (!visit)
        return {};
    EXPECT_EQ(visit->pageStatus, 200);
    return visit->finalPage;
}

// Needs espeak-ng and sox on the path and produces 16 kHz, mono, 16-bit FLAC. QProcess::execute
// returns -2 for a program that cannot be started, so a missing tool shows up as a failed
// expectation here. The bytes are read before the temporary directory is deleted.
QByteArray speechFlac(const QString& words)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath("speech.wav");
    const QString flac = dir.filePath("speech.flac");
    EXPECT_EQ(QProcess::execute("espeak-ng", { "-w", wav, words }), 0);
    EXPECT_EQ(QProcess::execute("sox", { wav, "-r", "16000", "-c", "1", "-b", "16", flac }), 0);
    QFile file(flac);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Takes the bytes by value and moves them on: a temporary is not copied, while a test's named
// recording is copied and can be sent again.
MainCreateTranscriptBody flacBody(QByteArray bytes)
{
    return { "audio/flac", "flac", std::move(bytes), false, std::nullopt };
}

} // namespace

TEST(ServiceIntegration, SignUpSignInStoredSessionAndSignOut)
{
    // The "fixed" engine serves the tests that do not depend on what was recognised.
    ServiceProcess service({ "--engine", "fixed" });
    const QString email = freshEmail();
    Client client(service);
    auto& login = client.auth->loginController();

    // Tried with the address that signs up next, so the success that follows also shows that the
    // refusal left no account behind.
    EXPECT_EQ(runTask(login.signUpWithEmail(email, "Ada", "short")),
        LoginResult(FailedLoginResult { PasswordTooShortLoginError {} }));
    EXPECT_EQ(runTask(login.signUpWithEmail(email, "Ada", kPassword)), LoginResult(SuccessfulLoginResult {}));
    // A copy, which outlives the sign-out below and is compared with the next session's token.
    const auto signedUp = client.auth->apiController().currentSession();
    ASSERT_TRUE(signedUp);
    EXPECT_FALSE(signedUp->isExpired());
    EXPECT_EQ(signedUp->expiresAt.timeSpec(), Qt::UTC);
    // This refusal arrives as UnknownLoginError with the service's own code in it. The assertion
    // on the outer variant comes first because std::get throws when another alternative is held.
    const auto existing = runTask(login.signUpWithEmail(email, "Ada", kPassword));
    ASSERT_TRUE(std::holds_alternative<FailedLoginResult>(existing));
    EXPECT_EQ(std::get<UnknownLoginError>(std::get<FailedLoginResult>(existing).error).code,
        QStringLiteral("USER_ALREADY_EXISTS"));

    // a later run finds the stored session
    {
        // A second bloc on the very store the client uses. It has to run before the sign-out,
        // which empties that store.
        auto again = PemraAuthBloc::create(authBase(service), client.store);
        ASSERT_TRUE(waitUntil([&] { return again->apiController().session().value().has_value(); }));
        EXPECT_EQ(again->apiController().currentSession(), client.auth->apiController().currentSession());
    }

    runTask(login.signOut());
    // Signed out is a known state without a session, which differs from a state that has not been
    // loaded yet.
    EXPECT_EQ(client.auth->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
    EXPECT_TRUE(client.store.values.isEmpty());

    EXPECT_EQ(runTask(login.signInWithEmail(email, "wrong password")),
        LoginResult(FailedLoginResult { InvalidCredentialsLoginError {} }));
    EXPECT_EQ(runTask(login.signInWithEmail(email, kPassword)), LoginResult(SuccessfulLoginResult {}));
    // Signing in again opens a new session with a new token instead of reviving the one that was
    // signed out.
    EXPECT_NE(client.auth->apiController().currentSession()->token, signedUp->token);
    EXPECT_EQ(runTask(login.requestPasswordReset(email)), std::optional<bool>(true));
}

TEST(ServiceIntegration, BearerRequestsProfileSettingsAndFeedback)
{
    ServiceProcess service({ "--engine", "fixed" });
    Client client(service);
    const QString email = freshEmail();
    ASSERT_EQ(runTask(client.auth->loginController().signUpWithEmail(email, "Ada", kPassword)),
        LoginResult(SuccessfulLoginResult {}));

    // The bloc starts loading when it is built. The lines below the wait dereference the user
    // without waiting for it, so it has to be published no later than the settings.
    UserBloc user(*client.backend);
    ASSERT_TRUE(waitUntil([&] { return user.userSettings.value().has_value(); }));
    EXPECT_EQ(user.user.value()->email, email);
    EXPECT_EQ(user.user.value()->name, QStringLiteral("Ada"));

    // The current value is flipped instead of sending a fixed one, so the check cannot pass merely
    // because the setting already had that value.
    const bool consent = user.userSettings.value()->useRecordingsForTraining;
    const auto update = runTask(client.backend->api().userV1UpdateUserSettingsPost({ !consent }));
    EXPECT_TRUE(update.isSuccessful());
    // The update went through the API and past the bloc, so the bloc has to fetch again before its
    // value can be compared.
    runTask(user.refreshData());
    EXPECT_EQ(user.userSettings.value(), UserSettings { !consent });

    const auto feedback = runTask(client.backend->api().mainV1SubmitFeedbackPost({ "bug", 4, std::nullopt }));
    // The body is empty when a request fails; the error text is then printed, and the assertion
    // stops the test before the dereferences.
    ASSERT_TRUE(feedback.body) << feedback.error.value_or(QString()).toStdString();
    EXPECT_TRUE(feedback.body->success);
    EXPECT_EQ(feedback.body->feedback.rating, 4.0);
    EXPECT_EQ(feedback.body->feedback.category, QStringLiteral("bug"));

    // without a session the service's 401 comes back as data
    runTask(client.auth->loginController().signOut());
    // The same backend is used after the sign-out: its requests follow the session held by auth
    // and are not bound to the one present at creation.
    const auto anonymous = runTask(client.backend->api().authV1UserGetUserGet());
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_FALSE(anonymous.body);
}

TEST(ServiceIntegration, ExpiredSessionIsRenewedKeepingIdAndToken)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "1" });
    Client client(service);
    ASSERT_EQ(runTask(client.auth->loginController().signUpWithEmail(freshEmail(), "Ada", kPassword)),
        LoginResult(SuccessfulLoginResult {}));
    // Held by value, so the wait below watches the old expiry, and the renewal can be compared
    // with it afterwards.
    const AuthSession before = *client.auth->apiController().currentSession();
    ASSERT_TRUE(waitUntil([&] { return before.isExpired(); }, std::chrono::seconds(5)));

    // An ordinary request is enough to trigger the renewal; nothing here asks for one.
    const auto user = runTask(client.backend->api().authV1UserGetUserGet());
    EXPECT_EQ(user.status, 200);
    const AuthSession after = *client.auth->apiController().currentSession();
    // An unchanged id and token together with a later expiry tell a renewal from a new sign-in,
    // which would have brought another token.
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.token, before.token);
    EXPECT_GT(after.expiresAt, before.expiresAt);
    // The renewed expiry must reach the store too, or the next start would read the old one.
    EXPECT_EQ(AuthSession::decode(client.store.values.value("talvo_auth_session")), after);
}

TEST(ServiceIntegration, TranscribesARealFlacAndSubmitsItForTraining)
{
    // Started without --engine, so the service's default engine really has to decode and hear the
    // audio.
    ServiceProcess service;
    Client client(service);
    const QByteArray flac = speechFlac("hello world");
    // Catches a failed conversion here, where it would otherwise look like a refusal by the
    // service.
    ASSERT_GT(flac.size(), 1000);

    // no session yet: the service refuses and the failure reads as the screens show it
    try {
        // The gateway reports a failure by throwing BackendException, whereas api() returns the
        // status as data.
        runTask(client.backend->manualGateway().createTranscript(flacBody(flac)));
        FAIL() << "expected a refusal";
    } catch (const BackendException& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Exception: Failed to create transcript: Unauthorized"));
    }

    ASSERT_EQ(runTask(client.auth->loginController().signUpWithEmail(freshEmail(), "Ada", kPassword)),
        LoginResult(SuccessfulLoginResult {}));
    const auto transcript = runTask(client.backend->manualGateway().createTranscript(flacBody(flac)));
    EXPECT_FALSE(transcript.model.isEmpty());
    // synthetic speech through a small recogniser: the words vary, but the audio was decoded and heard
    EXPECT_FALSE(transcript.generatedText.trimmed().isEmpty());

    // Sends the engine's text next to the corrected "Hello world." along with the same audio and
    // the name of the model that heard it.
    const auto training
        = runTask(client.backend->manualGateway().submitForTraining({ transcript.model, transcript.generatedText,
            QStringLiteral("Hello world."), QDateTime::currentDateTime(), flac, "flac", "audio/flac" }));
    EXPECT_FALSE(training.trainingId.isEmpty());
}

TEST(ServiceIntegration, AnUnreachableSpeechEngineReadsAsTheSpeechServiceNotAvailable)
{
    // An engine address nobody listens on.
    QTcpServer closed;
    // Listening without a port lets the system pick a free one. It has to be read before close(),
    // since serverPort() is 0 on a server that is not listening.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString engineUrl = QStringLiteral("http://127.0.0.1:%1/v1/audio/transcriptions").arg(closed.serverPort());
    closed.close();
    ServiceProcess service({ "--engine", "http", "--engine-url", engineUrl, "--engine-timeout", "5" });
    Client client(service);
    ASSERT_EQ(runTask(client.auth->loginController().signUpWithEmail(freshEmail(), "Ada", kPassword)),
        LoginResult(SuccessfulLoginResult {}));
    // A default-constructed QLocale is a copy of the current default, which is kept to be restored
    // at the end.
    const QLocale before;
    // Both languages run in one process against one client, so the message must follow the locale
    // at the time of the failure and not the one at start-up.
    for (const auto& [locale, text] : { std::pair { "de", "Der Sprachdienst ist nicht verfügbar" },
             std::pair { "en", "The speech service is not available" } }) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        try {
            runTask(client.backend->manualGateway().createTranscript(flacBody(speechFlac("hello"))));
            // FAIL() would return from the test here and leave the changed locale to the tests
            // that follow; ADD_FAILURE() goes on to the line that restores it.
            ADD_FAILURE() << "expected a failure";
        } catch (const BackendException& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(text))) << e.text().toStdString();
        }
    }
    QLocale::setDefault(before);
}

TEST(ServiceIntegration, SingleSignOnRoundTripThroughTheListener)
{
    ServiceProcess service({ "--engine", "fixed" });
    const QString email = freshEmail();
    {
        // This client has a store of its own that goes away with the scope. The account stays at
        // the service, so the next client starts signed out although the address can sign in.
        Client first(service);
        ASSERT_EQ(runTask(first.auth->loginController().signUpWithEmail(email, "Ada", kPassword)),
            LoginResult(SuccessfulLoginResult {}));
    }
    Client client(service);
    ASSERT_FALSE(client.auth->apiController().currentSession());

    const QByteArray finalPage = signInThroughBrowser(client, email);
    EXPECT_TRUE(finalPage.contains("<h2>Login successful</h2>")) << finalPage.toStdString();
    // The browser having its page does not prove that the session has been set in the app, so that
    // is awaited separately.
    ASSERT_TRUE(waitUntil([&] { return client.auth->apiController().currentSession().has_value(); }));
    const auto user = runTask(client.backend->api().authV1UserGetUserGet());
    ASSERT_TRUE(user.body);
    EXPECT_EQ(user.body->user.email, email);
    Routing::setUrlLauncher({});
}

namespace {
// Waits until the held session has expired, then makes a request that needs it.
int requestAfterExpiry(Client& client)
{
    // A copy: the expiry being watched stays the old one even if the client renews meanwhile.
    // Without a session the result is 0, which no caller accepts as a status.
    const auto held = client.auth->apiController().currentSession();
    EXPECT_TRUE(held);
    if (!held)
        return 0;
    EXPECT_TRUE(waitUntil([&] { return held->isExpired(); }, std::chrono::seconds(6)));
    return runTask(client.backend->api().authV1UserGetUserGet()).status;
}
} // namespace

TEST(ServiceIntegration, SessionRestoredAfterARestartRenewsAfterExpiry)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "2" });
    FakeKeyValueStore keyring;
    AuthSession before;
    {
        Client first(service);
        ASSERT_EQ(runTask(first.auth->loginController().signUpWithEmail(freshEmail(), "Ada", kPassword)),
            LoginResult(SuccessfulLoginResult {}));
        before = *first.auth->apiController().currentSession();
        // Copied while the first client still exists; the copy stands for what the system's
        // keyring holds after the app has quit.
        keyring = first.store;
    }
    EXPECT_TRUE(keyring.values.contains("talvo_auth_cookies"));
    Client restarted(service, &keyring);
    // The session must still be valid at this point, since starting with an expired one renews it
    // and moves the expiry. Two seconds of lifetime leave room for the restart.
    ASSERT_EQ(restarted.auth->apiController().currentSession(), before);

    // twice: the refresh credential changes with every renewal and the new one must be kept
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(requestAfterExpiry(restarted), 200);
        const AuthSession after = *restarted.auth->apiController().currentSession();
        EXPECT_EQ(after.id, before.id);
        EXPECT_GT(after.expiresAt, before.expiresAt);
        EXPECT_EQ(AuthSession::decode(restarted.store.values.value("talvo_auth_session")), after);
        // Moves the mark forward, so the second round needs an expiry later than that of the first
        // renewal.
        before = after;
    }
}

TEST(ServiceIntegration, SingleSignOnSessionRenewsAfterExpiry)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "2" });
    const QString email = freshEmail();
    {
        Client first(service);
        ASSERT_EQ(runTask(first.auth->loginController().signUpWithEmail(email, "Ada", kPassword)),
            LoginResult(SuccessfulLoginResult {}));
    }
    Client client(service);
    // The session now comes through the listener and not from an e-mail sign-in, and this path too
    // must leave behind the credential that a renewal needs.
    signInThroughBrowser(client, email);
    ASSERT_TRUE(waitUntil([&] { return client.auth->apiController().currentSession().has_value(); }));
    const AuthSession before = *client.auth->apiController().currentSession();
    EXPECT_EQ(requestAfterExpiry(client), 200);
    EXPECT_GT(client.auth->apiController().currentSession()->expiresAt, before.expiresAt);
}

TEST(ServiceIntegration, RefusedRenewalSignsOutAndReportsIt)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "2" });
    FakeKeyValueStore keyring;
    {
        Client first(service);
        ASSERT_EQ(runTask(first.auth->loginController().signUpWithEmail(freshEmail(), "Ada", kPassword)),
            LoginResult(SuccessfulLoginResult {}));
        keyring = first.store;
    }
    // an installation from before the refresh credential was kept: the service cannot renew it
    keyring.values.remove("talvo_auth_cookies");
    // The stored session has not run out yet, so the start succeeds and the refusal comes only
    // with the request below, after the handler has been set.
    Client restarted(service, &keyring);
    int ended = 0;
    restarted.auth->apiController().setSessionEndedHandler([&] { ++ended; });
    // When the renewal is refused, the caller gets the 401 as the result of the request, while the
    // session and its stored copy are removed.
    EXPECT_EQ(requestAfterExpiry(restarted), 401);
    EXPECT_EQ(restarted.auth->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
    EXPECT_FALSE(restarted.store.values.contains("talvo_auth_session"));
    EXPECT_EQ(ended, 1);
}

namespace {
// Signs up a user on a client of its own and returns what that client's keyring held afterwards.
FakeKeyValueStore signedUpKeyring(const ServiceProcess& service, const QString& email = freshEmail())
{
    // The default argument is evaluated for each call, so two calls without an address create two
    // accounts.
    Client first(service);
    EXPECT_EQ(runTask(first.auth->loginController().signUpWithEmail(email, "Ada", kPassword)),
        LoginResult(SuccessfulLoginResult {}));
    // Destroying the client does not sign out at the service, so the session in the returned copy
    // can still be renewed by another client.
    return first.store;
}
} // namespace

TEST(ServiceIntegration, ALateSignOnCallbackAfterAnEmailSignInChangesNothing)
{
    ServiceProcess service({ "--engine", "fixed" });
    const QString email = freshEmail();
    signedUpKeyring(service, email);
    Client client(service);
    QUrl opened;
    // Only records the address, like a browser page left open; the visit is made later, once the
    // session has changed.
    Routing::setUrlLauncher([&](const QUrl& url) {
        opened = url;
        return true;
    });
    runTask(signInWithSSO(*client.auth));
    Routing::setUrlLauncher({});
    // Read while the listener is still there: the e-mail sign-in closes it, as the refused
    // connection below shows.
    const QString state = client.auth->ssoListener()->state();

    // the user signs in by e-mail instead, with the browser page still open
    ASSERT_EQ(runTask(client.auth->loginController().signInWithEmail(email, kPassword)),
        LoginResult(SuccessfulLoginResult {}));
    const auto session = client.auth->apiController().currentSession();
    const auto stored = client.store.values;
    // The first delivery brings the counter from -1 to 0, so a later publication would show as 1.
    int published = -1; // the first delivery is the current value
    auto subscription = client.auth->apiController().session().listen([&](const AuthSessionValue&) { ++published; });
    // Lets the first delivery happen before the baseline is checked; otherwise it could be
    // mistaken for an effect of the callback.
    talvo::testing::drainEvents();
    ASSERT_EQ(published, 0);

    // then finishes the sign-on in the browser: the service echoes the attempt, the app is gone
    QNetworkAccessManager browser;
    const BrowserVisit visit = runTask(visitSignOn(browser, opened, email));
    EXPECT_EQ(QUrlQuery(visit.redirectedTo).queryItemValue("state"), state);
    // A refused connection means that nothing listens on the port any more, so the late answer
    // cannot reach the app at all.
    EXPECT_EQ(visit.finalError, QNetworkReply::ConnectionRefusedError);
    talvo::testing::drainEvents();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(client.auth->apiController().currentSession(), session);
    EXPECT_EQ(client.store.values, stored);
    subscription.cancel();
}

namespace {

// Works on the stored session without a client, so nothing can renew it during the wait. The six
// seconds leave ample room for the one-second lifetime its callers use.
void waitPastExpiry(const FakeKeyValueStore& keyring)
{
    const AuthSession held = AuthSession::decode(keyring.values.value("talvo_auth_session"));
    EXPECT_TRUE(waitUntil([&] { return held.isExpired(); }, std::chrono::seconds(6)));
}
} // namespace

TEST(ServiceIntegration, StartUpRenewsAnExpiredStoredSessionAndARefusalSignsOutWithANotice)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "1" });
    FakeKeyValueStore keyring = signedUpKeyring(service);
    const AuthSession before = AuthSession::decode(keyring.values.value("talvo_auth_session"));
    waitPastExpiry(keyring);

    // quit, wait past the lifetime, start: signed in without the password, and a call succeeds
    Client restarted(service, &keyring);
    // Read before the request below is made, so the renewal belongs to the start and not to that
    // call.
    const auto renewed = restarted.auth->apiController().currentSession();
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->id, before.id);
    EXPECT_GT(renewed->expiresAt, before.expiresAt);
    EXPECT_EQ(runTask(restarted.backend->api().authV1UserGetUserGet()).status, 200);

    // a refresh credential the service no longer knows: signed out, and told so
    FakeKeyValueStore stale = restarted.store;
    waitPastExpiry(stale);
    QString cookies = stale.values.value("talvo_auth_cookies");
    // Replaces the value up to the next semicolon or white space: talvo_session=abc; Path=/
    // becomes talvo_session=gone; Path=/. The cookie is still sent, so this tests a refusal by the
    // service and not a missing credential.
    cookies.replace(QRegularExpression(QStringLiteral("talvo_session=[^;\\s]*")), QStringLiteral("talvo_session=gone"));
    stale.values.insert("talvo_auth_cookies", cookies);
    Client refused(service, &stale);
    int ended = 0;
    // The refusal happened during construction, before any handler could be set. The count of 1
    // shows that the notice is held back and delivered to a handler that comes later.
    refused.auth->apiController().setSessionEndedHandler([&] { ++ended; });
    EXPECT_EQ(refused.auth->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
    EXPECT_FALSE(refused.store.values.contains("talvo_auth_session"));
    EXPECT_EQ(ended, 1);
}

TEST(ServiceIntegration, StartUpWithoutTheServiceKeepsTheExpiredSession)
{
    // Held in an optional so that reset() can stop the service in the middle of the test; the
    // address is copied out before that.
    std::optional<ServiceProcess> service(std::in_place, QStringList { "--engine", "fixed", "--session-ttl", "1" });
    FakeKeyValueStore keyring = signedUpKeyring(*service);
    const QUrl address = service->baseUrl();
    waitPastExpiry(keyring);
    service.reset();

    // The bloc gets its own copy, which leaves the original untouched for the comparison at the
    // end.
    FakeKeyValueStore copy = keyring;
    // Built without Client, whose constructor would also create a backend for a service that is no
    // longer there.
    auto auth = PemraAuthBloc::create(QUrl(address.toString() + "/auth"), copy);
    ASSERT_TRUE(waitUntil([&] { return auth->apiController().session().value().has_value(); }));
    // A service that cannot be reached is not a refusal: the expired session stays as it was and
    // nobody is signed out.
    EXPECT_EQ(auth->apiController().currentSession(), AuthSession::decode(keyring.values.value("talvo_auth_session")));
}

TEST(ServiceIntegration, TokensAreNeverStaleWhenUsed)
{
    ServiceProcess service({ "--engine", "fixed", "--session-ttl", "1" });
    FakeKeyValueStore keyring = signedUpKeyring(service);
    Client client(service, &keyring);
    auto& controller = client.auth->apiController();
    // Prepared before the session is read, so the time the speech tools take does not fall between
    // the steps that depend on expiry.
    const QByteArray flac = speechFlac("hello");

    // expired: renewed before the upload
    const AuthSession before = *controller.currentSession();
    ASSERT_TRUE(waitUntil([&] { return before.isExpired(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(runTask(client.backend->manualGateway().createTranscript(flacBody(flac))).model.isEmpty());
    EXPECT_GT(controller.currentSession()->expiresAt, before.expiresAt);

    // the app believes the token valid, the service has let it run out (a clock that is off):
    // 401, one renewal, one retry
    const struct {
        const char* name;
        std::function<int()> call;
    } calls[] = {
        { "API call", [&] { return runTask(client.backend->api().authV1UserGetUserGet()).status; } },
        { "upload",
            [&] {
                // The gateway throws when an upload fails, so returning normally counts as 200 and
                // both calls can be checked alike.
                runTask(client.backend->manualGateway().createTranscript(flacBody(flac)));
                return 200;
            } },
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const AuthSession held = *controller.currentSession();
        // Same id and token, but an expiry one hour too late. The client sees no reason to renew
        // beforehand, and the wait on the real expiry in held makes sure that the service refuses
        // the first attempt.
        runTask(controller.setSession({ held.id, held.token, held.expiresAt.addSecs(3600) }));
        ASSERT_TRUE(waitUntil([&] { return held.isExpired(); }, std::chrono::seconds(5)));
        EXPECT_EQ(call.call(), 200);
        // the service's expiry replaced the one the app believed
        EXPECT_LT(controller.currentSession()->expiresAt, held.expiresAt.addSecs(3600));
        EXPECT_EQ(controller.currentSession()->token, held.token);
    }
}
