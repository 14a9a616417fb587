/*
 * Drives the login, sign-up, legal-text and account pages as a user would, by clicks and keys, and
 * checks labels, focus and the requests sent. A Frame hosts the page, while state comes from
 * DataSubject values that a test changes or from a PemraAuthBloc talking to a local server. Pages
 * react asynchronously, so a test acts, then drains events or polls with waitUntil before it
 * looks. Objects that a page refers to are declared before the Frame and so outlive it.
 */
#include "talvo_app/screens/account/account_pages.h"
#include "pemra_utils/async.h"
#include "pemra_components/tests/component_fixture.h"
#include "pemra_components/controls.h"
#include "talvo_app/shell/desktop_header.h"
#include "talvo_app/screens/login/login_pages.h"
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_utils/routing.h"
#include "pemra_auth/tests/scripted_http_server.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/text_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::Frame;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::ScriptedHttpServer;
using talvo::testing::waitUntil;

namespace {

// Lists the labels of visible buttons in the order findChildren meets them. Hidden ones are left
// out, so a comparison with the full list also proves that nothing else is on offer.
QStringList buttonLabels(QWidget* root)
{
    QStringList labels;
    for (auto* b : root->findChildren<Button*>())
        if (b->isVisible())
            labels << b->label();
    return labels;
}

// Gives an empty string when there is no alert or it has no description, so a missing message
// fails the comparison instead of crashing the test.
QString alertText(QWidget* area)
{
    auto* alert = area->findChild<Alert*>();
    return alert && alert->descriptionLabel() ? alert->descriptionLabel()->text() : QString();
}

// Drains the events after the key, so that work queued by the handler is done before the caller
// checks.
void pressEnter(QWidget* editor)
{
    QTest::keyClick(editor, Qt::Key_Return);
    drainEvents();
}

// A signed-out client for the service at the given base address, with an empty store of its own.
struct AuthFixture {
    explicit AuthFixture(const QUrl& base)
        : bloc(PemraAuthBloc::create(QUrl(base.toString() + "/auth"), store))
    {
        // The session becomes known without a request to the service: the sign-in test below
        // counts no connection at all after this wait.
        EXPECT_TRUE(waitUntil([&] { return bloc->apiController().session().value().has_value(); }));
    }
    // Declared before bloc because bloc is created from it. Members are built in this order and
    // destroyed in reverse, so the store outlives its user.
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> bloc;
};

// Settings that differ from the defaults in this one flag.
AppSettings withTerms(bool accepted)
{
    AppSettings s;
    s.acceptedAppTerms = accepted;
    return s;
}

} // namespace

TEST(LoginOverviewPage, TermsFirstThenTheThreeWaysToSignInWithoutARestart)
{
    Frame frame;
    DataSubject<std::optional<AppSettings>> settings(withTerms(false));
    int signIn = 0, signUp = 0, sso = 0;
    // The first callback stands in for the app: it publishes settings with the terms accepted, and
    // the page has to follow that value. The other three count their calls.
    frame.add(new LoginOverviewPage(
        settings, { [&] { settings.add(withTerms(true)); }, [&] { ++sso; }, [&] { ++signIn; }, [&] { ++signUp; } }));
    QWidget* root = frame.home;
    // Until the terms are accepted no way to sign in is visible, just the button to accept them.
    EXPECT_EQ(buttonLabels(root), QStringList { QStringLiteral("Akzeptieren") });
    ASSERT_TRUE(root->findChild<QWidget*>(QStringLiteral("termsText")));

    root->findChild<Button*>(QStringLiteral("acceptTermsButton"))->click();
    drainEvents();
    // The same page object now shows the three ways to sign in; it was neither rebuilt nor added
    // again by the test.
    EXPECT_EQ(buttonLabels(root),
        (QStringList { QStringLiteral("Mit ZVR-SSO anmelden"), QStringLiteral("Mit Email anmelden"),
            QStringLiteral("Neues Konto erstellen") }));
    root->findChild<Button*>(QStringLiteral("emailSignInButton"))->click();
    root->findChild<Button*>(QStringLiteral("signUpButton"))->click();
    root->findChild<Button*>(QStringLiteral("ssoButton"))->click();
    EXPECT_EQ(std::tuple(signIn, signUp, sso), std::tuple(1, 1, 1));
}

TEST(SignInEmailPage, KeyboardFlowEmptyFieldsErrorAndLoadingBlocksASecondEnter)
{
    // a service that takes the request and holds it: the attempt stays loading
    QTcpServer held;
    // Without a port argument the system picks a free one, which serverPort() gives below.
    ASSERT_TRUE(held.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> connections;
    // One signal can stand for several waiting connections, so the loop takes them until none is
    // left. They are kept unanswered.
    QObject::connect(&held, &QTcpServer::newConnection, [&] {
        while (auto* s = held.nextPendingConnection())
            connections << s;
    });
    AuthFixture auth(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(held.serverPort())));
    SignInEmailBloc bloc(auth.bloc->loginController());
    Frame frame;
    auto* page = new SignInEmailPage(bloc, auth.bloc->loginController());
    frame.add(page);
    QWidget* email = page->emailField()->editor();
    QWidget* password = page->passwordField()->editor();

    // empty e-mail: Enter in the password field shows the message and sends nothing
    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("geheim-123"));
    pressEnter(password);
    // The password is filled in and the e-mail is not, so one missing field is enough for the
    // message.
    EXPECT_EQ(alertText(page->errorArea()), QStringLiteral("E-Mail und Passwort dürfen nicht leer sein."));
    EXPECT_TRUE(connections.isEmpty());

    // Tab order: e-mail → password → eye → button; Enter in the e-mail field moves on
    email->setFocus();
    QTest::keyClicks(email, QStringLiteral("ada@example.org"));
    pressEnter(email);
    // Enter in the first field moves the focus and does not submit.
    EXPECT_EQ(QApplication::focusWidget(), password);
    QTest::keyClick(password, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("passwordEye"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->signInButton());
    // The typed text has reached the controller of the bloc, which is where the sign-in takes it
    // from.
    EXPECT_EQ(bloc.emailController.text(), QStringLiteral("ada@example.org"));

    password->setFocus();
    pressEnter(password);
    // The connection is open but gets no answer, so from here on the attempt is under way until
    // the test ends it.
    ASSERT_TRUE(waitUntil([&] { return connections.size() == 1; }));
    EXPECT_TRUE(bloc.isLoading.value());
    EXPECT_TRUE(page->errorArea()->findChildren<Alert*>().isEmpty()); // cleared by the attempt
    // While loading, the button stays in place but has no action, and shows a progress indicator
    // instead.
    ASSERT_TRUE(waitUntil([&] { return page->signInButton() && !page->signInButton()->hasAction(); }));
    EXPECT_TRUE(page->signInButton()->findChild<ProgressIndicator*>());
    pressEnter(password);
    // There is no event to wait for when nothing should happen, so a fixed time is given in which
    // a second connection would show up.
    QTest::qWait(100);
    EXPECT_EQ(connections.size(), 1);

    // the service hangs up: the attempt ends and nothing is left waiting
    held.close();
    // Closing the server just stops it listening; connections already accepted stay open and have
    // to be aborted one by one.
    for (auto* connection : connections)
        connection->abort();
    // The attempt must have ended before the test returns, since it works with the bloc, which is
    // a local object here.
    EXPECT_TRUE(waitUntil([&] { return !bloc.isLoading.value(); }));
}

TEST(SignInEmailPage, EyeFlipsVisibilityAndItsName)
{
    // This test sends nothing, so the address needs no server behind it.
    AuthFixture auth(QUrl(QStringLiteral("http://127.0.0.1:9")));
    SignInEmailBloc bloc(auth.bloc->loginController());
    Frame frame;
    auto* page = new SignInEmailPage(bloc, auth.bloc->loginController());
    frame.add(page);
    auto* eye = page->findChild<SimpleTappable*>(QStringLiteral("passwordEye"));
    EXPECT_TRUE(page->passwordField()->isObscured());
    // The name tells what a tap will do, not the present state: while the password is hidden it
    // offers to show it.
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("Passwort anzeigen"));
    eye->tap();
    drainEvents();
    EXPECT_FALSE(page->passwordField()->isObscured());
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("Passwort ausblenden"));
}

TEST(ForgotPassword, PrefilledFromTheSignInPageAndAfterSendenSaysWhatHappened)
{
    ScriptedHttpServer server;
    // The answer is queued before the page exists, so it is ready whenever the request comes in.
    server.enqueueJson(200, "true");
    AuthFixture auth(server.baseUrl());
    SignInEmailBloc bloc(auth.bloc->loginController());
    // Set on the bloc before the page is built. The dialog opened below has to start with this
    // address.
    bloc.emailController.setText(QStringLiteral("ada@example.org"));
    Frame frame;
    auto* page = new SignInEmailPage(bloc, auth.bloc->loginController());
    frame.add(page);

    static_cast<Tappable*>(page->forgotPasswordChip())->tap();
    ASSERT_TRUE(waitUntil([&] { return Modal::topRoute(page) != nullptr; }));
    // The dialog is looked up from the window, because it lies in a route above the page and not
    // inside it.
    QWidget* window = frame.window.get();
    ASSERT_TRUE(waitUntil([&] { return window->findChild<StyledTextfield*>(QStringLiteral("forgotEmailField")); }));
    auto* field = window->findChild<StyledTextfield*>(QStringLiteral("forgotEmailField"));
    EXPECT_EQ(field->lineEdit()->text(), QStringLiteral("ada@example.org"));

    window->findChild<Button*>(QStringLiteral("forgotSendButton"))->click();
    // This button appears once the service has answered, so waiting for it covers the whole round
    // trip.
    ASSERT_TRUE(waitUntil([&] { return window->findChild<Button*>(QStringLiteral("forgotDoneButton")); }));
    drainEvents();
    auto* content = window->findChild<QWidget*>(QStringLiteral("forgotPasswordContent"));
    // The send button is gone as well, as this is the full list of visible buttons.
    EXPECT_EQ(buttonLabels(content), QStringList { QStringLiteral("Fertig") });
    // and says what happened, to which address
    auto* sent = content->findChild<QLabel*>(QStringLiteral("forgotSentText"));
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->text().contains(QStringLiteral("ada@example.org")));
    // Index 0 is the first request the server got, so nothing was sent before the reset request.
    // The body is compared byte for byte.
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"email":"ada@example.org"})"));
    window->findChild<Button*>(QStringLiteral("forgotDoneButton"))->click();
    EXPECT_TRUE(waitUntil([&] { return Modal::topRoute(page) == nullptr; }));
}

TEST(SignUpEmailPage, LegalLinksOpenTheTermsAndPrivacyDocuments)
{
    AuthFixture auth(QUrl(QStringLiteral("http://127.0.0.1:9")));
    SignUpEmailBloc bloc(auth.bloc->loginController());
    Frame frame;
    std::vector<QString> opened;
    // Null at first: the page's constructor needs callbacks that in turn need the page.
    SignUpEmailPage* page = nullptr;
    auto open = [&](QCoro::Task<void> (*opener)(QWidget*)) {
        // The opener is copied because it is a parameter of the outer lambda and gone once that
        // returns. The page is captured by reference, so its value is read at the click, when it
        // has been set.
        return [&, opener] { talvo::startDetached(opener(page), {}); };
    };
    page = new SignUpEmailPage(bloc, open(&openToSPage), open(&openPrivacyPolicyPage));
    frame.add(page);
    auto* legal = static_cast<RichTextLabel*>(page->legalText());
    const struct {
        // Index of the link within the legal text; the two links are spans 1 and 3.
        int span;
        QString title;
        QString path;
    } cases[] = { { 1, QStringLiteral("Nutzungsbedingungen"), QStringLiteral("assets/tos.md") },
        { 3, QStringLiteral("Datenschutzerklärung"), QStringLiteral("assets/privacy_policy.md") } };
    for (const auto& c : cases) {
        legal->activateSpan(c.span);
        ASSERT_TRUE(waitUntil([&] { return frame.top() != nullptr; }));
        // Null if the link opened a page of another kind, which the assertion below catches.
        auto* doc = qobject_cast<MarkdownAssetPage*>(frame.top());
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->assetPath(), c.path);
        EXPECT_EQ(doc->findChild<PageHeader*>()->titleLabel()->text(), c.title);
        // The page opens first and its text follows, so the text is waited for separately.
        ASSERT_TRUE(waitUntil([&] { return doc->findChild<talvo::MarkdownText*>() != nullptr; }));
        EXPECT_FALSE(doc->findChild<talvo::MarkdownText*>()->markdown().isEmpty());
        // its own back button closes it
        static_cast<Tappable*>(doc->findChild<PageHeader*>()->backButton())->tap();
        // The next case waits for a top page, so this one has to be gone first or it would be
        // mistaken for the new one.
        ASSERT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));
    }
}

TEST(MarkdownAssetPage, AMissingDocumentSaysSo)
{
    Frame frame;
    auto* page = new MarkdownAssetPage(QStringLiteral("Impressum"), QStringLiteral("assets/none.md"));
    frame.add(page);
    // Loading also counts as finished when the file is missing, so this wait ends and the note can
    // be checked.
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }));
    drainEvents();
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("documentMissing")));
    EXPECT_FALSE(page->findChild<talvo::MarkdownText*>());
}

TEST(AccountPage, DateTimeTextForms)
{
    // A UTC time ends in Z, a local one has no suffix. Parts are padded: 9:05:07 with 42
    // milliseconds becomes 09:05:07.042.
    const struct {
        QDateTime value;
        QString text;
    } cases[] = {
        { QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC), QStringLiteral("2026-03-01 12:00:00.000Z") },
        { QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7, 42), Qt::LocalTime), QStringLiteral("2026-03-01 09:05:07.042") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(accountDateTimeText(c.value), c.text);
}

TEST(AccountPage, ShowsProfileAndSessionAndFollowsARenewal)
{
    Frame frame;
    // No user yet, which the profile area shows as a progress indicator until one is published
    // below.
    DataSubject<std::optional<AuthUser>> user(std::nullopt);
    const AuthSession session { QStringLiteral("sid-1"), QStringLiteral("tok"),
        QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC) };
    DataSubject<AuthSessionValue> sessions { AuthSessionValue(SelectedValue<AuthSession>(session)) };
    int signedOut = 0;
    auto* page = new AccountPage(user, sessions, [&] { ++signedOut; });
    frame.add(page);
    // Looks the card up on each call, so it also works when a renewal replaces the card. A missing
    // card gives an empty string.
    auto cardName = [&](const char* name) {
        auto* card = page->findChild<TileCard*>(QLatin1String(name));
        return card ? card->accessibleName() : QString();
    };
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("accountProfile"))->findChild<ProgressIndicator*>());
    // The session part does not wait for the user: it is filled while the profile is still
    // loading.
    EXPECT_EQ(cardName("sessionExpiryCard"), QStringLiteral("Gültig bis: 2026-03-01 12:00:00.000Z"));

    AuthUser ada;
    ada.name = QStringLiteral("Ada");
    ada.email = QStringLiteral("ada@example.org");
    user.add(ada);
    AuthSession renewed = session;
    // 3600 seconds later, so the expiry shown moves from 12:00 to 13:00 while the session id stays
    // the same.
    renewed.expiresAt = session.expiresAt.addSecs(3600);
    sessions.add(SelectedValue<AuthSession>(renewed));
    drainEvents();
    EXPECT_EQ(cardName("sessionIdCard"), QStringLiteral("ID: sid-1"));
    EXPECT_EQ(cardName("sessionExpiryCard"), QStringLiteral("Gültig bis: 2026-03-01 13:00:00.000Z"));
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("accountProfile"))->findChild<ProgressIndicator*>());

    page->findChild<Button*>(QStringLiteral("signOutButton"))->click();
    // The page calls the callback once and leaves the signing out to its owner.
    EXPECT_EQ(signedOut, 1);
}

// The keyboard after an action that replaces its control, and Escape on the full-window pages: each page
// brings the window header, is named by its title, closes with Escape and gives the focus back.
TEST(LoginFocus, AcceptingTheTermsMovesOnToSignIn)
{
    Frame frame;
    DataSubject<std::optional<AppSettings>> settings(withTerms(false));
    frame.add(new LoginOverviewPage(settings, { [&] { settings.add(withTerms(true)); }, [] {}, [] {}, [] {} }));
    auto* accept = frame.home->findChild<Button*>(QStringLiteral("acceptTermsButton"));
    // The focus sits on the very button that disappears when the terms are accepted, so the page
    // has to place it anew.
    accept->setFocus(Qt::TabFocusReason);
    QTest::keyClick(accept, Qt::Key_Return);
    // The focus must land on the first of the sign-in buttons; left on nothing, a keyboard user
    // would have to start over.
    EXPECT_TRUE(waitUntil([] {
        return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QStringLiteral("ssoButton");
    }));
}

TEST(LoginFocus, EscapeLeavesFullWindowPages)
{
    struct Case {
        const char* name;
        // A factory and not a finished page, so that each page is created inside the loop, after
        // the Frame of its own round.
        std::function<RoutedPage*()> page;
        QString accessibleName; // of the document text, when it has one
    };
    // The licences page gets a path that does not exist: it must open and close with Escape even
    // without its data. Its empty name skips the check of the document text below.
    const std::vector<Case> cases {
        { "terms",
            [] {
                return new MarkdownAssetPage(QStringLiteral("Nutzungsbedingungen"), QStringLiteral("assets/tos.md"));
            },
            QStringLiteral("Nutzungsbedingungen") },
        { "privacy",
            [] {
                return new MarkdownAssetPage(
                    QStringLiteral("Datenschutzerklärung"), QStringLiteral("assets/privacy_policy.md"));
            },
            QStringLiteral("Datenschutzerklärung") },
        { "licences", [] { return new LicensesPage(QStringLiteral("/nonexistent/talvo-licenses.json")); }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame;
        // A button without effect. It takes the focus first, so that there is a place for the
        // focus to return to.
        auto* opener = new Button(QStringLiteral("Öffnen"), ButtonType::primary, [] {});
        frame.add(opener);
        opener->setFocus(Qt::TabFocusReason);
        RoutedPage* page = c.page();
        // Started without waiting for it, because the test has to act while the page is open.
        talvo::startDetached(Routing::openPage(opener, page), {});
        ASSERT_TRUE(waitUntil([&] { return frame.top() == page; }));
        drainEvents();
        // the window header is there, and the page starts below it
        auto* header = page->findChild<DesktopHeader*>();
        ASSERT_TRUE(header);
        EXPECT_TRUE(header->minimizeButton() && header->closeButton());
        ASSERT_TRUE(QApplication::focusWidget());
        // The focus starts in the page's content and not on the window buttons in the header.
        EXPECT_FALSE(header->isAncestorOf(QApplication::focusWidget()));
        if (!c.accessibleName.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return page->findChild<talvo::MarkdownText*>() != nullptr; }));
            EXPECT_EQ(page->findChild<talvo::MarkdownText*>()->accessibleName(), c.accessibleName);
        }
        // Sent to the focused widget, as a real key press would be, so the page has to receive
        // Escape from wherever its focus is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return frame.top() == nullptr; }));
        // The focus may come back a little after the page has gone, hence the wait. On failure the
        // message names the widget that holds it instead.
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == opener; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "<nothing>")
            << " " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    }
}
