// Sign-in, account and document pages with fixture data.
#include "testing/fakes/fake_key_value_store.h"
#include "talvo_app/screens/account/account_pages.h"
#include "gallery/gallery_registry.h"
#include "pemra_utils/key_value_store.h"
#include "talvo_app/screens/login/login_pages.h"
#include "pemra_components/modal.h"
#include "pemra_components/page_container.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "pemra_components/styled_textfield.h"
#include "pemra_components/toast.h"

#include <QCoreApplication>
#include <QMap>
#include <QTimer>
#include <QVBoxLayout>

using namespace talvo;

namespace {

// Nothing listens on the discard port: fixtures never reach a service.
PemraAuthBloc& auth()
{
    // Both statics are built on the first call, which comes from a build or afterShown callback
    // and not from static initialisation. The store is declared first because the bloc is created
    // with it, and statics are destroyed in reverse order, so the store also outlasts the bloc.
    // The sign-in, sign-up and forgot-password fixtures share this one instance, so a state change
    // made on it would show in later pictures.
    static talvo::testing::FakeKeyValueStore store;
    static auto bloc = PemraAuthBloc::create(QUrl(QStringLiteral("http://127.0.0.1:9/auth")), store);
    return *bloc;
}

AppSettings settings(bool accepted)
{
    AppSettings s;
    s.acceptedAppTerms = accepted;
    return s;
}

// The shell's page container stand-in: title and back button above the page body.
QWidget* framed(const QString& title, QWidget* body, QList<QWidget*> actions = {})
{
    // The back action is an empty callback: passing it gives the header its back action, and
    // triggering it leads nowhere.
    return new PageContainer(title, body, actions, PageHeaderBackAction { [](QWidget*) {} });
}

QWidget* overview(bool accepted)
{
    // The subject lives on the heap because the page and its first callback both refer to it after
    // this function returns. That callback publishes accepted settings into the same subject, so a
    // page built with accepted = false can move on to the accepted state without any settings
    // storage.
    auto* subject = new DataSubject<std::optional<AppSettings>>(settings(accepted));
    auto* page = new LoginOverviewPage(*subject, { [subject] { subject->add(settings(true)); }, [] {}, [] {}, [] {} });
    auto* settingsAction
        = new PageHeaderSymbolAction(QStringLiteral("settings"), QStringLiteral("Einstellungen"), [] {});
    // the window header of the sign-in application: no back button, the settings action
    return new PageContainer(QString(), page, { settingsAction });
}

// Fills the two text controllers before a page exists, so the page is built over a bloc that
// already has its text; empty strings give the blank form. Callers use the returned pointer to
// push loginError, isLoading or obscurePassword first and then hand the bloc to the page by
// reference, so it must live as long as that page.
SignInEmailBloc* signInBloc(const QString& email, const QString& password)
{
    auto* bloc = new SignInEmailBloc(auth().loginController());
    bloc->emailController.setText(email);
    bloc->passwordController.setText(password);
    return bloc;
}

SignUpEmailBloc* signUpBloc()
{
    auto* bloc = new SignUpEmailBloc(auth().loginController());
    bloc->nameController.setText(QStringLiteral("Ada Lovelace"));
    bloc->emailController.setText(QStringLiteral("ada@example.org"));
    // Four characters, to go with the too-short error that signUpError adds. The error is pushed
    // by hand, so changing this text alone does not make it appear or vanish.
    bloc->passwordController.setText(QStringLiteral("kurz"));
    return bloc;
}

// The loaded account tile and the loaded account page both use this user, so a change here alters
// both pictures.
AuthUser user()
{
    AuthUser u;
    u.id = QStringLiteral("u-1");
    u.email = QStringLiteral("ada@example.org");
    u.name = QStringLiteral("Ada Lovelace");
    return u;
}

// Opens the forgot-password dialog over the content. A given state is pushed into the modal before
// it opens, so the dialog starts out in that state without a request having been made; nullopt
// leaves the modal in the state it was constructed with.
void openForgot(QWidget* content, std::optional<ForgotPasswordModalState> state)
{
    auto modal = std::make_shared<ForgotPasswordModal>(QStringLiteral("ada@example.org"), auth().loginController());
    if (state)
        modal->state.add(*state);
    // The modal is passed as a shared_ptr by value, so the coroutine frame holds its own reference
    // and the modal outlives this function while the dialog is awaited. Nothing is captured,
    // because the lambda object is gone by the time the coroutine resumes.
    auto run = [](QWidget* c, std::shared_ptr<ForgotPasswordModal> m) -> QCoro::Task<void> {
        co_await openForgotPasswordModal(c, m);
    };
    // Placed on the heap so that the task object is not destroyed on return, when the dialog is
    // still open.
    auto* task = new QCoro::Task<void>(run(content, modal));
    Q_UNUSED(task);
}

// Stands above the registrations because they copy it while the file's static objects are
// constructed in declaration order.
const QSize kPage(450, 640);

// This entry and the next differ only in acceptedAppTerms, so any difference between their
// pictures comes from that flag.
gallery::Registration overviewTerms({ .name = QStringLiteral("login_overview_terms"),
    .size = kPage,
    .build = [](QWidget*) { return overview(false); } });
gallery::Registration overviewAccepted({ .name = QStringLiteral("login_overview_accepted"),
    .size = kPage,
    .build = [](QWidget*) { return overview(true); } });

// a failed single sign-on: the notice stands above the buttons, "Neues Konto erstellen" stays visible
gallery::Registration overviewSignOnFailed({ .name = QStringLiteral("login_overview_sign_on_failed"),
    .size = kPage,
    .build = [](QWidget*) { return overview(true); },
    .afterShown =
        [](QWidget*) {
            // Raised in afterShown, when the window is already visible, and it must still be up
            // when the check runs after the settle time.
            ToastBuilder::showSimpleToast(QStringLiteral("Anmeldung fehlgeschlagen"),
                QStringLiteral("Der Anmeldedienst ist nicht erreichbar. Bitte später erneut versuchen."));
        },
    .check = gallery::expectWidget<QWidget>(
        QStringLiteral("sign-up button clear of the toast"),
        [](QWidget* button) {
            // expectWidget calls this only for a visible widget named signUpButton with a non-zero
            // size. A missing host or an empty toast list fails as well, since the button would
            // then be clear of nothing and the picture would lack its notice.
            auto* host = ToastHost::current();
            if (!host || host->toasts().isEmpty())
                return false;
            // The button is mapped into the host's coordinates, the system in which the geometry
            // of the host's direct children is expressed. A button covering y 400 to 447 is clear
            // of a toast at 20 to 99, but not of one at 380 to 419 that shares some of its
            // columns.
            const QRect b(button->mapTo(host, QPoint(0, 0)), button->size());
            for (auto* t : host->toasts())
                if (t->geometry().intersects(b))
                    return false;
            return true;
        },
        QStringLiteral("signUpButton")) });

gallery::Registration signInEmpty({ .name = QStringLiteral("sign_in_email"),
    .size = kPage,
    .build = [](QWidget*) -> QWidget* {
        return framed(SignInEmailPage::kTitle, new SignInEmailPage(*signInBloc({}, {}), auth().loginController()));
    },
    .afterShown =
        [](QWidget* content) {
            // The content is the page container, so the page is looked up among its descendants.
            // Focus goes to the editor inside the field, and only after the window is shown,
            // because a widget receives keyboard focus only in an active window.
            if (auto* page = content->findChild<SignInEmailPage*>())
                gallery::focusByKeyboard(page->emailField()->editor());
        } });
gallery::Registration signInError(
    { .name = QStringLiteral("sign_in_email_error"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         auto* bloc = signInBloc(QStringLiteral("ada@example.org"), QStringLiteral("falsch"));
         // The error is put straight into the bloc; no sign-in is attempted, so the wrong password
         // is only there to be displayed. Adding the error before the page is constructed means
         // the page starts with it.
         bloc->loginError.add(InvalidCredentialsLoginError {});
         return framed(SignInEmailPage::kTitle, new SignInEmailPage(*bloc, auth().loginController()));
     } });
gallery::Registration signInSessionEnded(
    { .name = QStringLiteral("sign_in_email_session_expired"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         auto* bloc = signInBloc({}, {});
         // Both fields stay blank here, unlike in the entry for wrong credentials: the message
         // stands above an empty form.
         bloc->loginError.add(SessionExpiredLoginError {});
         return framed(SignInEmailPage::kTitle, new SignInEmailPage(*bloc, auth().loginController()));
     } });
gallery::Registration signInShown(
    { .name = QStringLiteral("sign_in_email_password_shown"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         auto* bloc = signInBloc(QStringLiteral("ada@example.org"), QStringLiteral("geheim-123"));
         // Combines two states in one picture: the password in plain text and an error that
         // carries a long technical detail, which also tries out how the page lays out such a
         // text.
         bloc->obscurePassword.add(false);
         bloc->loginError.add(SessionNotSavedLoginError { QStringLiteral(
             "Encrypted store: could not store \"talvo_app_credentials_v1.talvo_auth_session\": No keyring daemon") });
         return framed(SignInEmailPage::kTitle, new SignInEmailPage(*bloc, auth().loginController()));
     } });
gallery::Registration signInLoading(
    { .name = QStringLiteral("sign_in_email_loading"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         auto* bloc = signInBloc(QStringLiteral("ada@example.org"), QStringLiteral("geheim-123"));
         // No request is running that could reset the flag, so the page stays in its loading state
         // however long the picture takes.
         bloc->isLoading.add(true);
         return framed(SignInEmailPage::kTitle, new SignInEmailPage(*bloc, auth().loginController()));
     } });

gallery::Registration forgotEnter({ .name = QStringLiteral("forgot_password_enter_email"),
    .size = kPage,
    .build = [](QWidget*) -> QWidget* {
        // A blank sign-in page serves as the backdrop in all three forgot-password entries; what
        // sets them apart is the state handed to openForgot.
        return framed(SignInEmailPage::kTitle, new SignInEmailPage(*signInBloc({}, {}), auth().loginController()));
    },
    .afterShown = [](QWidget* content) { openForgot(content, std::nullopt); } });
gallery::Registration forgotLoading({ .name = QStringLiteral("forgot_password_loading"),
    .size = kPage,
    .build = [](QWidget*) -> QWidget* {
        return framed(SignInEmailPage::kTitle, new SignInEmailPage(*signInBloc({}, {}), auth().loginController()));
    },
    .afterShown = [](QWidget* content) { openForgot(content, ForgotPasswordModalState::loading); } });
// The result state is set directly, so the picture needs no mail to be sent and no loading phase
// to pass first.
gallery::Registration forgotResult({ .name = QStringLiteral("forgot_password_result"),
    .size = kPage,
    .build = [](QWidget*) -> QWidget* {
        return framed(SignInEmailPage::kTitle, new SignInEmailPage(*signInBloc({}, {}), auth().loginController()));
    },
    .afterShown = [](QWidget* content) { openForgot(content, ForgotPasswordModalState::result); } });

gallery::Registration signUp(
    { .name = QStringLiteral("sign_up_email"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         // Uses a fresh bloc instead of signUpBloc, because that one fills in a name, an address
         // and a password and this picture shows the untouched form.
         return framed(
             SignUpEmailPage::kTitle, new SignUpEmailPage(*new SignUpEmailBloc(auth().loginController()), {}, {}));
     } });
gallery::Registration signUpError(
    { .name = QStringLiteral("sign_up_email_error"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         auto* bloc = signUpBloc();
         bloc->loginError.add(PasswordTooShortLoginError {});
         return framed(SignUpEmailPage::kTitle, new SignUpEmailPage(*bloc, {}, {}));
     } });
gallery::Registration signUpLoading(
    { .name = QStringLiteral("sign_up_email_loading"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         auto* bloc = signUpBloc();
         bloc->isLoading.add(true);
         return framed(SignUpEmailPage::kTitle, new SignUpEmailPage(*bloc, {}, {}));
     } });

QWidget* tiles()
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // The tiles are given these subjects by reference, and static storage lets them outlive the
    // function. An empty optional stands for an account that has not arrived yet, so the two tiles
    // show the loading and the loaded look side by side.
    static DataSubject<std::optional<AuthUser>> loading(std::nullopt);
    static DataSubject<std::optional<AuthUser>> loaded(user());
    layout->addWidget(new AccountTile(
        loading, [] {}, box));
    layout->addWidget(new AccountTile(
        loaded, [] {}, box));
    // The stretch takes up the spare height, which keeps both tiles at the top instead of
    // spreading them over the 200 pixels.
    layout->addStretch();
    return box;
}
gallery::Registration accountTiles(
    { .name = QStringLiteral("account_tile"), .size = QSize(450, 200), .build = [](QWidget*) { return tiles(); } });

QWidget* accountPage(bool loaded, QWidget* context, const QString& sessionId = QStringLiteral("Yx3k9QeR2vB7nT1m"))
{
    // The loaded flag drives both subjects together: true gives a user and a selected session,
    // false gives nullopt in both. The page therefore never shows a user without a session here.
    // Both are on the heap because the page receives them by reference and is still in use after
    // the return.
    auto* users = new DataSubject<std::optional<AuthUser>>(loaded ? std::optional<AuthUser>(user()) : std::nullopt);
    // The session's time is a constant in UTC and not the current time, so the fixture is the same
    // on every run.
    auto* sessions = new DataSubject<AuthSessionValue>(loaded
            ? AuthSessionValue(SelectedValue<AuthSession>(
                AuthSession { sessionId, QStringLiteral("t"), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC) }))
            : AuthSessionValue(std::nullopt));
    auto* page = new AccountPage(*users, *sessions, [] {});
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    // The refresh action is given the gallery's context and a coroutine that finishes at once, so
    // triggering it leaves the fixture data as it is.
    auto* container = framed(
        AccountPage::kTitle, body, { AccountPage::refreshAction(context, []() -> QCoro::Task<void> { co_return; }) });
    return container;
}
gallery::Registration accountLoading({ .name = QStringLiteral("account_page_loading"),
    .size = kPage,
    .build = [](QWidget* c) { return accountPage(false, c); } });
gallery::Registration accountLoaded({ .name = QStringLiteral("account_page"), .size = kPage, .build = [](QWidget* c) {
                                         return accountPage(true, c);
                                     } });
// a session ID as long as the service's own gives way in the middle
gallery::Registration accountLongSession(
    { .name = QStringLiteral("account_page_long_session"), .size = kPage, .build = [](QWidget* c) {
         // This ID has 64 characters against 16 in the default argument, enough to overrun the
         // width that the short one fits in.
         return accountPage(
             true, c, QStringLiteral("3f9c2a7e5b1d4c8fa06e92b7d3c1f4a85e7b0c9d2a6f13e8b4c7d9e0f1a2b3c4"));
     } });

gallery::Registration documentPage(
    { .name = QStringLiteral("document_privacy_policy"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         return new MarkdownAssetPage(
             QStringLiteral("Datenschutzerklärung"), QStringLiteral("assets/privacy_policy.md"));
     } });
gallery::Registration documentAbout(
    { .name = QStringLiteral("document_about"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         return new MarkdownAssetPage(QStringLiteral("Über uns"), QStringLiteral("assets/about.md"));
     } });
gallery::Registration documentMissing(
    { .name = QStringLiteral("document_missing"), .size = kPage, .build = [](QWidget*) -> QWidget* {
         // Depends on there being no asset under this path: adding one would turn the picture into
         // an ordinary document page.
         return new MarkdownAssetPage(QStringLiteral("Impressum"), QStringLiteral("assets/missing.md"));
     } });

gallery::Registration licenses({ .name = QStringLiteral("licenses_page"),
    .size = kPage,
    .build = [](QWidget*) -> QWidget* { return new LicensesPage; } });
gallery::Registration licenseDetail({ .name = QStringLiteral("licenses_page_detail"),
    .size = kPage,
    .build = [](QWidget*) -> QWidget* { return new LicensesPage; },
    .afterShown =
        [](QWidget* content) {
            // findChild searches descendants and never the object itself. Since build returns the
            // page unframed, the content may be the page, which the cast covers; the search covers
            // a page that sits inside another widget. If neither finds one, nothing is opened and
            // the picture shows the plain list.
            if (auto* page = content->findChild<LicensesPage*>() ? content->findChild<LicensesPage*>()
                                                                 : qobject_cast<LicensesPage*>(content))
                page->showPackage(0);
        } });

} // namespace
