/*
 * Drives the navigation and the window chrome around it: the state blocs, the desktop header and
 * the two page switchers. A header tap or key press changes the state in a navigation bloc, the
 * signed-in bloc sizes the window to match, and a switcher builds the page for the new state. The
 * tests read the state directly after the action, but drain the event loop before they look at a
 * page. A fake window records what would reach the desktop, and a scripted HTTP server answers for
 * the service where a signed-in user is needed.
 */
#include "talvo_app/screens/account/account_pages.h"
#include "talvo_db/app_settings_bloc.h"
#include "talvo_app/shell/authenticated_desktop_header.h"
#include "pemra_components/controls.h"
#include "talvo_app/shell/desktop_container.h"
#include "talvo_app/tests/support/fake_desktop_window_utils.h"
#include "talvo_app/navigation/navigation_bloc.h"
#include "talvo_app/screens/page_factories.h"
#include "talvo_app/navigation/page_switchers.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/tests/scripted_http_server.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "talvo_server/talvo_backend_bloc.h"
#include "testing/test_support.h"
#include "testing/fakes/fake_key_value_store.h"
#include "talvo_server/user_bloc.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::FakeDesktopWindowUtils;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;
using talvo::testing::ScriptedHttpServer;
using talvo::testing::waitUntil;

namespace {

using S = NavigationState;

// With no argument the store stays empty, which is the case of a first start. Otherwise the
// defaults with this one field changed are stored as JSON under the key of the settings bloc, so
// the store must be filled before a bloc is built on it.
std::shared_ptr<FakeKeyValueStore> settingsStore(std::optional<HomePageType> stored = std::nullopt)
{
    auto store = std::make_shared<FakeKeyValueStore>();
    if (stored)
        store->values.insert(QString::fromLatin1(AppSettingsBloc::kSettingsKey),
            AppSettings::defaults().copyWith({ .homePageType = *stored }).toJsonText());
    return store;
}

// The builder receives settings and changes one field of them, so the others are kept. The drain
// afterwards lets listeners such as NavigationBloc react before the caller checks the window.
void setHomePageType(AppSettingsBloc& settings, HomePageType type)
{
    runTask(settings.updateAppSettingsBuilder(
        [type](const AppSettings& s) { return s.copyWith({ .homePageType = type }); }));
    drainEvents();
}

// A titled empty page in the signed-in frame, with links onwards.
QWidget* placeholderPage(QWidget* context, QString title, NavigationState state,
    std::vector<std::pair<QString, std::function<void()>>> links = {})
{
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("placeholderBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    // The stretches of 1 above and 2 below place the buttons about a third of the way down the
    // free space. Adding a button to the layout also makes it a child of body.
    for (auto& [label, action] : links)
        column->addWidget(new Button(label, ButtonType::outline, action), 0, Qt::AlignHCenter);
    column->addStretch(2);
    return new AuthenticatedDesktopContainer(
        context, { .title = std::move(title), .navigationState = state, .content = body });
}

// The signed-in pages without a run's storage or a signed-in account: placeholders where a screen
// needs them, the real settings and feedback screens.
SignedInPages placeholderPages(NavigationBloc* nav, TalvoBackendBloc* backend)
{
    // The lambdas keep the raw pointers and use them when a page is built or a button is tapped,
    // so nav and backend must outlive the pages. The feedback page dereferences backend, which
    // therefore must not be null by then.
    return {
        .home =
            [nav](QWidget* context) {
                return placeholderPage(context, QStringLiteral("Talvo"), S::home,
                    { { QStringLiteral("Verlauf"), [nav] { nav->changeState(S::history); } } });
            },
        .history = [](QWidget* context) { return placeholderPage(context, QStringLiteral("Verlauf"), S::history); },
        .recordingDetails
        = [](QWidget* context) { return placeholderPage(context, QStringLiteral("Aufnahme"), S::recordingDetails); },
        .settings =
            [nav](QWidget* context) {
                return buildSettingsScreen(context, { .signedIn = true, .back = [nav] { nav->goBack(); } });
            },
        .account = [](QWidget* context) { return placeholderPage(context, AccountPage::kTitle, S::account); },
        .feedback
        = [nav, backend](QWidget* context) { return buildFeedbackScreen(context, *backend, [nav] { nav->goBack(); }); },
    };
}

} // namespace

// History rules: every changeState with history adds an entry (also the same state twice); goBack
// drops one and shows the entry before it, or home when none is left.
TEST(NavigationBloc, HistoryAndGoBack)
{
    struct Case {
        const char* name;
        std::vector<std::pair<char, S>> steps; // '+' changeState, '=' changeState without history, '<' goBack
        S expected;
        size_t historySize;
    };
    // The least obvious case is the one with '=': history is recorded, recordingDetails is shown
    // but not recorded, and back then drops the history entry. Nothing is left, so the result is
    // home with size 0, not the history page. Home as the starting point is never counted:
    // settings, account and one back leave a size of 1.
    const std::vector<Case> cases = {
        { "settings then account, back once", { { '+', S::settings }, { '+', S::account }, { '<', S::home } },
            S::settings, 1 },
        { "back twice reaches home", { { '+', S::settings }, { '+', S::account }, { '<', S::home }, { '<', S::home } },
            S::home, 0 },
        { "back at home stays home",
            { { '+', S::settings }, { '+', S::account }, { '<', S::home }, { '<', S::home }, { '<', S::home } },
            S::home, 0 },
        { "back with an empty history", { { '<', S::home } }, S::home, 0 },
        { "same state twice counts twice", { { '+', S::feedback }, { '+', S::feedback }, { '<', S::home } },
            S::feedback, 1 },
        { "a state without history is skipped by back",
            { { '+', S::history }, { '=', S::recordingDetails }, { '<', S::home } }, S::home, 0 },
        { "back to an earlier page keeps the rest",
            { { '+', S::history }, { '+', S::recordingDetails }, { '+', S::settings }, { '<', S::home } },
            S::recordingDetails, 2 },
    };
    for (const auto& c : cases) {
        // Each case gets its own window and bloc, so no history carries over. The window is
        // declared first because the bloc is given a reference to it and must be destroyed before
        // it.
        FakeDesktopWindowUtils window;
        NavigationBloc nav(nullptr, window);
        // For '<' the state in the pair is ignored; S::home only fills the place.
        for (const auto& [op, state] : c.steps) {
            if (op == '+')
                nav.changeState(state);
            else if (op == '=')
                nav.changeState(state, false);
            else
                nav.goBack();
        }
        EXPECT_EQ(nav.current(), c.expected) << c.name;
        EXPECT_EQ(nav.history().size(), c.historySize) << c.name;
    }
}

TEST(NavigationBloc, WindowSizeTable)
{
    // Only home with the small type gets 320 × 120. The other five states keep 450 × 600 under
    // both types.
    for (S state : { S::home, S::history, S::recordingDetails, S::settings, S::account, S::feedback }) {
        EXPECT_EQ(windowSizeFor(state, HomePageType::expanded), QSize(450, 600)) << toString(state).toStdString();
        EXPECT_EQ(windowSizeFor(state, HomePageType::small), state == S::home ? QSize(320, 120) : QSize(450, 600))
            << toString(state).toStdString();
    }
}

// The size is applied at construction and on every changeState (also when it does not change); a
// switch of the home page type resizes at once only while home is shown.
TEST(NavigationBloc, AppliesTheWindowSizeAndFollowsTheHomePageType)
{
    FakeDesktopWindowUtils window;
    AppSettingsBloc settings(settingsStore());
    drainEvents();
    NavigationBloc nav(&settings, window);
    // Comparing the whole list, not just its last entry, also proves that construction resizes
    // exactly once.
    EXPECT_EQ(window.resizes, QList<QSize> { QSize(450, 600) });

    setHomePageType(settings, HomePageType::small);
    EXPECT_EQ(window.resizes.last(), QSize(320, 120)) << "at home the switch resizes at once";

    nav.changeState(S::history);
    nav.changeState(S::history, false);
    // Entry 0 comes from construction and entry 1 from the switch at home, so mid(2) leaves the
    // two changeState calls. Both ask for 450 × 600, and the second is recorded although nothing
    // changed.
    EXPECT_EQ(window.resizes.mid(2), (QList<QSize> { QSize(450, 600), QSize(450, 600) }));

    window.resizes.clear();
    setHomePageType(settings, HomePageType::expanded);
    setHomePageType(settings, HomePageType::small);
    // The loop accepts an empty list as well: the bloc may stay silent or repeat the page's size,
    // but it must not apply the home size here.
    for (const QSize& size : window.resizes)
        EXPECT_EQ(size, QSize(450, 600)) << "on another page the switch only changes the size used at home";
    window.resizes.clear();

    // The second changeState above added no entry, so one goBack empties the history and reaches
    // home. The last type set was small, hence 320 × 120.
    nav.goBack();
    EXPECT_EQ(window.resizes, QList<QSize> { QSize(320, 120) });
    window.resizes.clear();
    setHomePageType(settings, HomePageType::expanded);
    EXPECT_EQ(window.resizes, QList<QSize> { QSize(450, 600) });
}

TEST(NavigationBloc, StartsWithTheStoredHomePageType)
{
    FakeDesktopWindowUtils window;
    AppSettingsBloc settings(settingsStore(HomePageType::small));
    // The load has to be over before the navigation is built. Then the first and only resize is
    // already the stored 320 × 120, with no 450 × 600 before it.
    ASSERT_TRUE(waitUntil([&] { return settings.loadFinished(); }));
    drainEvents();
    NavigationBloc nav(&settings, window);
    drainEvents();
    EXPECT_EQ(window.resizes, QList<QSize> { QSize(320, 120) });
    EXPECT_EQ(nav.homePageType(), HomePageType::small);
}

TEST(LoginNavigationBloc, StartsAtTheOverview)
{
    LoginNavigationBloc nav;
    EXPECT_EQ(nav.current(), LoginState::overview);
    // No drain is needed, as current() gives the new state as soon as changeState returns.
    nav.changeState(LoginState::signUpEmail);
    EXPECT_EQ(nav.current(), LoginState::signUpEmail);
}

namespace {

// The profile that signedInUser() queues. The name in it is the text
// AccountButtonShowsTheUsersName waits for, so the two must be changed together.
const QByteArray kUserBody
    = R"({"user":{"id":"u1","email":"a@b.de","emailVerified":true,"name":"Ada Lovelace","role":null,)"
      R"("createdAt":"2024-01-01T10:00:00.000Z","updatedAt":"2024-01-02T10:00:00.000Z"}})";

// A signed-in user served by a scripted service, the navigation and a recorded window.
struct ShellFixture : ::testing::Test {
    // Members are destroyed in reverse order, and the order here relies on that: nav goes before
    // the window it refers to, backend before auth, and both before the store and the server they
    // were created with. Keep it when adding a member.
    ScriptedHttpServer server;
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> auth;
    std::unique_ptr<TalvoBackendBloc> backend;
    FakeDesktopWindowUtils window;
    std::unique_ptr<NavigationBloc> nav;
    HeaderToggles::UserSubject user { std::nullopt };

    void SetUp() override
    {
        nav = std::make_unique<NavigationBloc>(nullptr, window);
        // Building the navigation already acts on the window, so the record is emptied and a test
        // starts with its own calls only.
        window.calls.clear();
    }

    // The user component itself, loading the profile from the scripted service.
    std::unique_ptr<UserBloc> signedInUser()
    {
        // The session must be in the store before the auth bloc is created from it. It expires an
        // hour from now, so it stays valid throughout a test.
        store.values.insert("talvo_auth_session",
            AuthSession { "sid", "tok-1", QDateTime::currentDateTimeUtc().addSecs(3600) }.encode());
        auth = PemraAuthBloc::create(QUrl(server.baseUrl().toString() + "/auth"), store);
        // The backend is created only once the session is there. This is an EXPECT because the
        // ASSERT macros need a function that returns void; after a failure the helper therefore
        // carries on.
        EXPECT_TRUE(waitUntil([&] { return auth->apiController().currentSession().has_value(); }));
        backend = runTask(TalvoBackendBloc::create(*auth, server.baseUrl()));
        // Both answers are queued before the UserBloc exists, so they are ready when it asks: the
        // profile first, then the settings. The returned bloc is built on backend and has to be
        // released before the fixture's members are.
        server.enqueueJson(200, kUserBody);
        server.enqueueJson(200, R"({"use_recordings_for_training":false})");
        return std::make_unique<UserBloc>(*backend);
    }

    std::unique_ptr<AuthenticatedDesktopHeader> header(std::optional<S> page)
    {
        // The header is bound to the bloc nav holds at this moment, so a test that replaces nav
        // must do so before calling this. There is no parent widget; the caller owns the header.
        // Its user is the fixture's own subject, which starts without a user.
        auto h = std::make_unique<AuthenticatedDesktopHeader>(*nav, user, page, nullptr, &window);
        h->resize(450, DesktopHeader::kHeight);
        return h;
    }
};

// The event goes straight to the target, so neither keyboard focus nor an active window is needed.
// Only the press is sent, without a release, so a button has to act on the press. Space carries
// its text as a real key press would.
void press(QWidget* target, Qt::Key key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(target, &down);
}

} // namespace

// The feedback button goes back on the feedback page and opens feedback elsewhere; the account
// button toggles by the current state.
TEST_F(ShellFixture, HeaderToggles)
{
    struct Case {
        const char* name;
        std::vector<S> before; // states entered with history
        std::optional<S> page; // the page the header sits on
        bool account; // the account button, else the feedback button
        S expected;
    };
    // The two buttons decide differently. Feedback looks at the page the header sits on, so
    // without a page it opens feedback. Account looks at the current state: in the last case the
    // header sits on home while the state is account, so the tap goes back, and with the only
    // entry dropped that means home.
    const std::vector<Case> cases = {
        { "feedback from home opens feedback", {}, S::home, false, S::feedback },
        { "feedback from settings opens feedback", { S::settings }, S::settings, false, S::feedback },
        { "feedback on the feedback page goes back", { S::settings, S::feedback }, S::feedback, false, S::settings },
        { "feedback without a page opens feedback", {}, std::nullopt, false, S::feedback },
        { "account from history opens the account", { S::history }, S::history, true, S::account },
        { "account on the account page goes back", { S::history, S::account }, S::account, true, S::history },
        { "account follows the current state, not the page", { S::account }, S::home, true, S::home },
    };
    for (const auto& c : cases) {
        // The header of the previous round went out of scope at the end of the loop body, so no
        // header is left on the bloc replaced here.
        nav = std::make_unique<NavigationBloc>(nullptr, window);
        for (S s : c.before)
            nav->changeState(s);
        auto h = header(c.page);
        (c.account ? h->accountButton() : h->feedbackButton())->tap();
        EXPECT_EQ(nav->current(), c.expected) << c.name;
    }
}

TEST_F(ShellFixture, HeaderButtonsNavigateAndWorkTheWindow)
{
    nav->changeState(S::history);
    auto h = header(S::history);
    h->settingsButton()->tap();
    EXPECT_EQ(nav->current(), S::settings);
    h->logoButton()->tap();
    EXPECT_EQ(nav->current(), S::home);
    // The two page changes above may have left calls of their own; without this the exact
    // comparison below would include them.
    window.calls.clear();
    h->minimizeButton()->tap();
    h->closeButton()->tap();
    EXPECT_EQ(window.calls, (QStringList { "minimize", "close" }));
}

TEST(DesktopHeader, WithoutActionsTheLogoIsInertAndThereIsNoSettingsButton)
{
    FakeDesktopWindowUtils window;
    DesktopHeader header({}, nullptr, &window);
    EXPECT_EQ(header.settingsButton(), nullptr);
    EXPECT_FALSE(header.logoButton()->hasAction());
    EXPECT_EQ(header.logoButton()->tooltip(), nullptr);
    // A logo with nothing to run must not be a stop for Tab either.
    EXPECT_EQ(header.logoButton()->focusPolicy(), Qt::NoFocus);
}

// Every header button is reached with Tab, runs with Enter or Space and is named by its tooltip.
TEST_F(ShellFixture, HeaderButtonsByKeyboard)
{
    auto h = header(S::home);
    h->show();
    const std::vector<std::pair<Tappable*, QString>> buttons = {
        { h->logoButton(), "Zur Startseite" },
        { h->feedbackButton(), "Feedback" },
        { h->accountButton(), "Account" },
        { h->settingsButton(), "Einstellungen" },
        { h->minimizeButton(), "Minimieren" },
        { h->closeButton(), "Schließen" },
    };
    for (const auto& [button, name] : buttons) {
        EXPECT_EQ(button->accessibleName(), name);
        // An ASSERT, since the next line dereferences the tooltip.
        ASSERT_NE(button->tooltip(), nullptr) << name.toStdString();
        EXPECT_EQ(button->tooltip()->text(), name);
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << name.toStdString();
    }
    // the tab chain runs through the header from left to right
    QWidget* w = h->logoButton();
    // The walk starts on the logo, which is entry 0, so the comparison begins at 1. Qt's focus
    // chain also holds widgets that take no focus, and the inner loop steps over those. The chain
    // is a ring, so that loop ends at the logo at the latest.
    for (size_t i = 1; i < buttons.size(); ++i) {
        w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus)
            w = w->nextInFocusChain();
        EXPECT_EQ(w, buttons[i].first) << buttons[i].second.toStdString();
    }

    // Return, Space and keypad Enter are each used at least once. The header belongs to home
    // throughout, while the state moves from home to feedback and then to account.
    press(h->feedbackButton(), Qt::Key_Return);
    EXPECT_EQ(nav->current(), S::feedback);
    press(h->accountButton(), Qt::Key_Space);
    EXPECT_EQ(nav->current(), S::account);
    window.calls.clear();
    press(h->minimizeButton(), Qt::Key_Enter);
    press(h->closeButton(), Qt::Key_Space);
    EXPECT_EQ(window.calls, (QStringList { "minimize", "close" }));
}

// A drag that starts on a header button moves the window and is no click on that button.
TEST_F(ShellFixture, DragOnTheHeaderMovesTheWindow)
{
    auto h = header(S::home);
    h->show();
    QWidget* button = h->closeButton();
    const QPointF local(10, 10);
    const QPointF global = button->mapToGlobal(local);
    // Local and global positions shift by the same offset, as if the window stayed where it was. A
    // move has no button that caused it, so it passes NoButton there and reports the held button
    // in buttons.
    auto send = [&](QEvent::Type type, QPointF offset, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local + offset, global + offset, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            buttons, Qt::NoModifier);
        QApplication::sendEvent(button, &e);
    };
    window.calls.clear();
    // Two moves of one gesture must give a single "drag". The release lands back on the press
    // point, over the close button, and must still not add a "close".
    send(QEvent::MouseButtonPress, {}, Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(30, 4), Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(60, 8), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(0, 0), Qt::NoButton);
    EXPECT_EQ(window.calls, QStringList { "drag" });

    window.calls.clear();
    send(QEvent::MouseButtonPress, {}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {}, Qt::NoButton);
    EXPECT_EQ(window.calls, QStringList { "close" }) << "a click without movement is still a click";
}

TEST_F(ShellFixture, AccountButtonShowsTheUsersName)
{
    auto userBloc = signedInUser();
    // This header listens to the loaded user, not to the fixture's empty subject. It is declared
    // after userBloc and so is destroyed before it.
    auto h = std::make_unique<AuthenticatedDesktopHeader>(*nav, userBloc->user, S::home, nullptr, &window);
    // No events have been processed since the UserBloc was built, so its profile cannot have
    // arrived and the placeholder is shown.
    EXPECT_EQ(h->toggles()->userName(), "???");
    ASSERT_TRUE(waitUntil([&] { return h->toggles()->userName() == "Ada Lovelace"; }));
    // Removing the user must bring the placeholder back, so the old name does not stay on the
    // button.
    userBloc->user.add(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return h->toggles()->userName() == "???"; }));
    // the settings load still under way must end before the service does
    EXPECT_TRUE(waitUntil([&] { return userBloc->userSettings.value().has_value(); }));
}

// The signed-in page switcher shows a page per state, each in the signed-in frame with its title
// and a back button, and builds a page once per delivered state.
TEST_F(ShellFixture, SignedInPageSwitcher)
{
    // This has to come first, because it also creates the backend that placeholderPages gets
    // below. Since root is declared later, it is destroyed before the user bloc its pages use.
    auto userBloc = signedInUser();
    QWidget root;
    // The page builders get only a context and no window, so the fake is attached to the root
    // widget above them.
    DesktopWindowUtils::setFor(&root, &window);
    auto* switcher = new AuthenticatedPageSwitcher(*nav, placeholderPages(nav.get(), backend.get()));
    auto* tree
        = MultiBlocProvider::create({ BlocDefiner::of(nav.get()), BlocDefiner::of(userBloc.get()) }, switcher, &root);
    tree->resize(450, 600);
    root.show();
    drainEvents();
    EXPECT_EQ(switcher->buildCount(), 1);

    const std::vector<std::pair<S, QString>> pages
        = { { S::history, "Verlauf" }, { S::recordingDetails, "Aufnahme" }, { S::settings, "Einstellungen" },
              { S::account, "Account" }, { S::feedback, "Feedback" }, { S::home, "Talvo" } };
    // The home page built at the start is the 1. Home comes last in the list so that reaching it
    // is a real change; the count then runs from 2 to 7.
    int builds = 1;
    for (const auto& [state, title] : pages) {
        nav->changeState(state);
        drainEvents();
        EXPECT_EQ(switcher->buildCount(), ++builds) << title.toStdString();
        auto* container = qobject_cast<AuthenticatedDesktopContainer*>(switcher->page());
        ASSERT_NE(container, nullptr) << title.toStdString();
        EXPECT_EQ(container->page()->header()->titleLabel()->property("fullText").toString(), title);
        ASSERT_NE(container->page()->header()->backButton(), nullptr);
    }
    // back from settings returns to the page before it
    nav->changeState(S::history);
    nav->changeState(S::settings);
    drainEvents();
    static_cast<Tappable*>(
        qobject_cast<AuthenticatedDesktopContainer*>(switcher->page())->page()->header()->backButton())
        ->tap();
    // The state is back at history at once. The page itself is looked at only after the wait and
    // the drain below.
    EXPECT_EQ(nav->current(), S::history);

    // a keyboard user who toggles with a header button stays on that button on the new page
    root.activateWindow();
    // Qt reports a focus widget only for the active window, so the focus checks below would fail
    // without this wait. Any focus left from earlier is then cleared, so that Tab starts at the
    // beginning.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &root; }));
    drainEvents();
    if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    QTest::keyClick(&root, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "headerLogoButton") << "Tab starts at the logo";
    // A lambda and not a stored pointer, because each delivered state replaces the page together
    // with its header.
    auto header = [&] { return qobject_cast<AuthenticatedDesktopContainer*>(switcher->page())->authenticatedHeader(); };
    header()->feedbackButton()->setFocus(Qt::TabFocusReason);
    press(header()->feedbackButton(), Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(nav->current(), S::feedback);
    // header() now finds the button of the new page, so this proves that focus moved across to its
    // counterpart. The next key press goes to whichever widget has focus, as it would for a user.
    EXPECT_EQ(QApplication::focusWidget(), header()->feedbackButton());
    press(QApplication::focusWidget(), Qt::Key_Space);
    drainEvents();
    EXPECT_EQ(nav->current(), S::history) << "the same button goes back";
}

TEST(LoginPageSwitcher, SwitchesTheSignInPages)
{
    FakeDesktopWindowUtils window;
    LoginNavigationBloc nav;
    // the real sign-in pages find these above them; nothing here talks to a service
    FakeKeyValueStore credentials;
    auto auth = PemraAuthBloc::create(QUrl("http://127.0.0.1:9/auth"), credentials);
    AppSettingsBloc settings(std::make_shared<FakeKeyValueStore>());
    // Both form blocs share the login controller of auth. All the blocs are declared before root,
    // so the pages that look them up are destroyed first.
    SignInEmailBloc signIn(auth->loginController());
    SignUpEmailBloc signUp(auth->loginController());
    QWidget root;
    DesktopWindowUtils::setFor(&root, &window);
    auto* switcher = new LoginPageSwitcher(nav);
    auto* tree
        = MultiBlocProvider::create({ BlocDefiner::of(&nav), BlocDefiner::of(auth.get()), BlocDefiner::of(&settings),
                                        BlocDefiner::of(&signIn), BlocDefiner::of(&signUp) },
            switcher, &root);
    tree->resize(450, 600);
    root.show();
    drainEvents();
    // The page is fetched anew on each call, since it changes with the state. The cast gives null
    // for a page of another type, which the ASSERT checks catch before it is used.
    auto container = [&] { return qobject_cast<LoginDesktopContainer*>(switcher->page()); };
    ASSERT_NE(container(), nullptr);
    EXPECT_EQ(container()->page()->header()->backButton(), nullptr) << "the overview has no way back";

    container()->header()->settingsButton()->tap();
    EXPECT_EQ(nav.current(), LoginState::settings);
    drainEvents();
    ASSERT_NE(container(), nullptr);
    // Back leads from settings to the overview. The test then sets the next state without a drain,
    // because only the state is checked in between.
    static_cast<Tappable*>(container()->page()->header()->backButton())->tap();
    EXPECT_EQ(nav.current(), LoginState::overview);

    nav.changeState(LoginState::signInEmail);
    drainEvents();
    // Away from the overview the logo is the way back to it, so it must have an action here.
    container()->header()->logoButton()->tap();
    EXPECT_EQ(nav.current(), LoginState::overview);
    EXPECT_EQ(container()->header()->minimizeButton()->accessibleName(), "Minimieren");
}
