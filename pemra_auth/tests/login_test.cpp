/*
 * Runs the login controller and the three page models against a scripted local server and a fake
 * key-value store, from typed input to request body, published session and message. The session
 * value has three states the tests depend on: unset while loading, set but empty when signed out,
 * and set with a session. Queued answers are used in order, and server.requests() keeps counting
 * through a whole test. Port 1 on the loopback address plays the unreachable service.
 */
#include "pemra_auth/login_error.h"
#include "testing/fakes/fake_key_value_store.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_utils/routing.h"
#include "pemra_auth/tests/scripted_http_server.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

using namespace talvo;
using talvo::testing::FakeKeyValueStore;
using talvo::testing::runTask;
using talvo::testing::ScriptedHttpServer;
using talvo::testing::waitUntil;

namespace {

const QByteArray kSessionBody = R"({"session_id":"sid-9","token":"tok-9","expires_at":"2031-01-01T00:00:00.000Z",)"
                                R"("user":{"id":"u","email":"a@b.de","emailVerified":false,"name":"A",)"
                                R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"}})";

// `bloc` is declared last and so destroyed first, while the server and the store it works with
// still exist.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bloc = PemraAuthBloc::create(QUrl(server.baseUrl().toString() + "/auth"), store);
        // create() can return before the stored session is known. Without this wait the initial
        // signed-out value could be published in the middle of a test.
        ASSERT_TRUE(waitUntil([&] { return bloc->apiController().session().value().has_value(); }));
    }

    ScriptedHttpServer server;
    FakeKeyValueStore store;
    std::unique_ptr<PemraAuthBloc> bloc;
};

} // namespace

TEST(LoginError, GermanMessages)
{
    EXPECT_EQ(loginErrorToString(InvalidCredentialsLoginError {}),
        QStringLiteral("Deine E-Mail oder dein Passwort ist ungültig."));
    EXPECT_EQ(loginErrorToString(PasswordTooShortLoginError {}),
        QStringLiteral("Dein Passwort ist zu kurz. Es muss mindestens 8 Zeichen lang sein."));
    EXPECT_EQ(loginErrorToString(EmptyEmailOrPasswordLoginError {}),
        QStringLiteral("-Mail und Passwort dürfen nicht leer sein."));
    // The message comes first and the code last, the reverse of the order of the initializers.
    EXPECT_EQ(loginErrorToString(UnknownLoginError { "C1", "went wrong" }),
        QStringLiteral("Unbekannter Fehler: went wrong (Code: C1)"));
}

TEST_F(LoginTest, SignInPublishesTheSessionOnceItIsKept)
{
    server.enqueueJson(200, kSessionBody);
    std::vector<AuthSessionValue> seen;
    auto sub = bloc->apiController().session().listen([&](const AuthSessionValue& v) { seen.push_back(v); });
    // Deliver what is still pending from the start and forget it, so that `seen` holds only what
    // the sign-in publishes.
    talvo::testing::drainEvents();
    seen.clear();

    const LoginResult result = runTask(bloc->loginController().signInWithEmail("a@b.de", "pw-12345678"));
    EXPECT_EQ(result, LoginResult(SuccessfulLoginResult {}));
    const AuthSession expected { "sid-9", "tok-9", QDateTime(QDate(2031, 1, 1), QTime(0, 0), Qt::UTC) };
    EXPECT_EQ(bloc->apiController().currentSession(), expected);
    EXPECT_EQ(store.values.value("talvo_auth_session"), expected.encode());
    talvo::testing::drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], SelectedValue<AuthSession>(expected));
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"email":"a@b.de","password":"pw-12345678"})"));
}

// The service accepts the sign-up with 201, but the store refuses the write, so the call throws
// and no session is published. The arguments go in as email, name, password, while the body lists
// the name first.
TEST_F(LoginTest, SignUpSendsNameEmailPasswordAndAFailingSaveEndsSignedOut)
{
    server.enqueueJson(201, kSessionBody, "Created");
    store.failWrites = true;
    std::vector<AuthSessionValue> seen;
    auto sub = bloc->apiController().session().listen([&](const AuthSessionValue& v) { seen.push_back(v); });
    talvo::testing::drainEvents();
    seen.clear();
    // the screen must learn why the user is still signed out; the page that says so stays, since
    // nothing else was published meanwhile
    EXPECT_THROW(runTask(bloc->loginController().signUpWithEmail("a@b.de", "A", "pw-12345678")), SessionStorageError);
    talvo::testing::drainEvents();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(bloc->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
    EXPECT_EQ(server.requests()[0].target, QByteArray("/auth/v1/user/sign-up-email"));
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"name":"A","email":"a@b.de","password":"pw-12345678"})"));
}

// The answers are queued in the same order as `expected`. Only two of the codes here have an error
// type of their own; USER_ALREADY_EXISTS keeps its code and message in UnknownLoginError, and the
// HTML page becomes the message under UNKNOWN_ERROR.
TEST_F(LoginTest, ServiceAnswersBecomeLoginErrors)
{
    const QByteArray html = "<html><body>Bad gateway</body></html>";
    server.enqueueJson(401, R"({"error":{"code":"INVALID_EMAIL_OR_PASSWORD","message":"Invalid"}})", "Unauthorized");
    server.enqueueJson(400, R"({"error":{"code":"PASSWORD_TOO_SHORT","message":"Short"}})", "Bad Request");
    server.enqueue({ 500, "Internal Server Error", "text/html", html });
    server.enqueueJson(409, R"({"error":{"code":"USER_ALREADY_EXISTS","message":"Exists"}})", "Conflict");
    const LoginError expected[] = {
        InvalidCredentialsLoginError {},
        PasswordTooShortLoginError {},
        UnknownLoginError { "UNKNOWN_ERROR", QString::fromUtf8(html) },
        UnknownLoginError { "USER_ALREADY_EXISTS", "Exists" },
    };
    for (const auto& e : expected) {
        const LoginResult result = runTask(bloc->loginController().signInWithEmail("a@b.de", "x"));
        EXPECT_EQ(result, LoginResult(FailedLoginResult { e }));
    }
    // All four queued answers are used up by now, so this fifth call gets the server's Not Found,
    // whose text is no error object.
    EXPECT_EQ(loginErrorToString(
                  std::get<FailedLoginResult>(runTask(bloc->loginController().signInWithEmail("a", "b"))).error),
        QStringLiteral("Unbekannter Fehler: Not Found (Code: UNKNOWN_ERROR)"));
    EXPECT_EQ(bloc->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
}

TEST_F(LoginTest, PasswordResetSignOutAndSignOnAddress)
{
    server.enqueueJson(200, "true");
    server.enqueueJson(500, "{}", "Internal Server Error");
    EXPECT_EQ(runTask(bloc->loginController().requestPasswordReset("a@b.de")), std::optional<bool>(true));
    // A failing reset request gives an empty optional and does not throw.
    EXPECT_EQ(runTask(bloc->loginController().requestPasswordReset("a@b.de")), std::nullopt);
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"email":"a@b.de"})"));

    // Gives the sign-out a session to clear; the request count below stays at the two resets.
    runTask(bloc->apiController().setSession({ "s", "t", QDateTime::currentDateTimeUtc().addSecs(60) }));
    runTask(bloc->loginController().signOut());
    EXPECT_EQ(bloc->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
    EXPECT_TRUE(store.values.isEmpty());
    EXPECT_EQ(server.requests().size(), 2); // sign-out sends nothing

    // The callback is percent-encoded (`:` as %3A, `/` as %2F), so it stays one query value of the
    // address.
    EXPECT_EQ(bloc->loginController().createOauth2SignInUrl("http://127.0.0.1:4567/callback"),
        server.baseUrl().toString()
            + "/auth/v1/oauth2/sign-in/zvr?callbackURL=http%3A%2F%2F127.0.0.1%3A4567%2Fcallback");
}

// The steps build on one another: `signIn` keeps its fields, the queue and the request count carry
// on, and the store is switched between working and failing.
TEST_F(LoginTest, SignInEmailBlocChecksInputAndReportsFailures)
{
    SignInEmailBloc signIn(bloc->loginController());
    EXPECT_TRUE(signIn.obscurePassword.value());
    signIn.emailController.setText("a@b.de");
    runTask(signIn.signIn());
    EXPECT_EQ(signIn.loginError.value(), LoginError(EmptyEmailOrPasswordLoginError {}));
    EXPECT_TRUE(server.requests().isEmpty());

    signIn.passwordController.setText(" pw ");
    server.enqueueJson(401, R"({"error":{"code":"INVALID_EMAIL_OR_PASSWORD","message":"Invalid"}})", "Unauthorized");
    runTask(signIn.signIn());
    EXPECT_EQ(signIn.loginError.value(), LoginError(InvalidCredentialsLoginError {}));
    EXPECT_FALSE(signIn.isLoading.value());
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"email":"a@b.de","password":" pw "})")); // not trimmed

    // a second press while the first attempt runs does nothing
    server.enqueueJson(200, kSessionBody);
    // A QCoro task runs at once up to its first suspension, so isLoading is already true here. The
    // second call then returns without a request: the count of 2 is the earlier 401 plus this
    // attempt.
    auto first = signIn.signIn();
    EXPECT_TRUE(signIn.isLoading.value());
    runTask(signIn.signIn());
    runTask(std::move(first));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(signIn.loginError.value(), std::nullopt);

    // accepted by the service but not storable (no keyring): the page says so
    runTask(bloc->loginController().signOut());
    // Turned on only after the sign-out has cleared the session of the last step; the signed-out
    // value checked below therefore shows that the new session was not kept.
    store.failWrites = true;
    server.enqueueJson(200, kSessionBody);
    runTask(signIn.signIn());
    const auto* notSaved = std::get_if<SessionNotSavedLoginError>(&*signIn.loginError.value());
    ASSERT_TRUE(notSaved);
    EXPECT_EQ(notSaved->message, QStringLiteral("store unavailable"));
    EXPECT_TRUE(loginErrorToString(*notSaved).startsWith(
        QStringLiteral("Die Anmeldung konnte nicht sicher gespeichert werden.")));
    EXPECT_EQ(bloc->apiController().session().value(), SelectedValue<AuthSession>(std::nullopt));
    store.failWrites = false;

    // unreachable service
    auto offline = PemraAuthBloc::create(QUrl("http://127.0.0.1:1/auth"), store);
    SignInEmailBloc offlineSignIn(offline->loginController());
    offlineSignIn.emailController.setText("a@b.de");
    offlineSignIn.passwordController.setText("pw");
    runTask(offlineSignIn.signIn());
    const auto* unreachable = std::get_if<ServiceUnreachableLoginError>(&*offlineSignIn.loginError.value());
    ASSERT_TRUE(unreachable);
    EXPECT_FALSE(unreachable->cause.isEmpty());
    // The cause text must not give away the password typed above.
    EXPECT_FALSE(unreachable->cause.contains(QStringLiteral("pw")));
    EXPECT_TRUE(loginErrorToString(*unreachable).startsWith(QStringLiteral("Der Talvo-Dienst ist nicht erreichbar.")));
    EXPECT_FALSE(offlineSignIn.isLoading.value());

    // an answer that is no session: the failure's own text, under its code
    server.enqueueJson(200, "not json");
    // The body falls back to a JSON string, which does not fit the session model; that decoding
    // failure becomes an UnknownLoginError instead of leaving signIn().
    runTask(signIn.signIn());
    const auto* unknown = std::get_if<UnknownLoginError>(&*signIn.loginError.value());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, QStringLiteral("UnknownLoginError"));
    EXPECT_FALSE(unknown->message.isEmpty());
}

// Only the name is missing in the first attempt, which is enough to stop it before a request. For
// a failure without a type of its own, sign-up puts a fixed sentence in `message` and the
// failure's text in `code`, while sign-in puts the fixed `UnknownLoginError` in `code`.
TEST_F(LoginTest, SignUpEmailBlocChecksAllThreeAndSwapsCodeAndMessageOnFailure)
{
    SignUpEmailBloc signUp(bloc->loginController());
    signUp.emailController.setText("a@b.de");
    signUp.passwordController.setText("pw-12345678");
    runTask(signUp.signUp());
    EXPECT_EQ(signUp.loginError.value(), LoginError(EmptyEmailOrPasswordLoginError {}));
    EXPECT_TRUE(server.requests().isEmpty());

    auto offline = PemraAuthBloc::create(QUrl("http://127.0.0.1:1/auth"), store);
    SignUpEmailBloc offlineSignUp(offline->loginController());
    offlineSignUp.emailController.setText("a@b.de");
    offlineSignUp.passwordController.setText("pw-12345678");
    offlineSignUp.nameController.setText("A");
    runTask(offlineSignUp.signUp());
    EXPECT_TRUE(std::holds_alternative<ServiceUnreachableLoginError>(*offlineSignUp.loginError.value()));
    EXPECT_FALSE(offlineSignUp.isLoading.value());

    signUp.nameController.setText("A");
    server.enqueueJson(200, "not json");
    runTask(signUp.signUp());
    const auto* unknown = std::get_if<UnknownLoginError>(&*signUp.loginError.value());
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message, QStringLiteral("An unknown error occurred."));
    // the code is the failure's own text, where a sign-in shows it as its message
    SignInEmailBloc signIn(bloc->loginController());
    signIn.emailController.setText("a@b.de");
    signIn.passwordController.setText("pw-12345678");
    // Same answer as for the sign-up, so the two errors differ only through the blocs.
    server.enqueueJson(200, "not json");
    runTask(signIn.signIn());
    const auto* signInUnknown = std::get_if<UnknownLoginError>(&*signIn.loginError.value());
    ASSERT_TRUE(signInUnknown);
    EXPECT_EQ(signInUnknown->code, QStringLiteral("UnknownLoginError"));
    EXPECT_FALSE(signInUnknown->message.isEmpty());
    EXPECT_FALSE(unknown->code.isEmpty());
    EXPECT_NE(unknown->code, QStringLiteral("UnknownLoginError"));
}

// An answer of 500 still leads to `result`, since the reset then yields an empty optional and no
// exception. With no answer at all the exception gets through, and the step to `result` is not
// reached.
TEST_F(LoginTest, ForgotPasswordModalShowsResultWhateverTheAnswer)
{
    server.enqueueJson(500, "{}", "Internal Server Error");
    ForgotPasswordModal modal("typed@b.de", bloc->loginController());
    EXPECT_EQ(modal.state.value(), ForgotPasswordModalState::enterEmail);
    auto running = modal.sendRequest();
    EXPECT_EQ(modal.state.value(), ForgotPasswordModalState::loading);
    runTask(std::move(running));
    EXPECT_EQ(modal.state.value(), ForgotPasswordModalState::result);
    EXPECT_EQ(server.requests()[0].body, QByteArray(R"({"email":"typed@b.de"})"));

    auto offline = PemraAuthBloc::create(QUrl("http://127.0.0.1:1/auth"), store);
    ForgotPasswordModal failing("typed@b.de", offline->loginController());
    EXPECT_THROW(runTask(failing.sendRequest()), Error);
    EXPECT_EQ(failing.state.value(), ForgotPasswordModalState::loading);
}

// The language of this text follows the default QLocale at the time of the call, so the same error
// gives two texts here.
TEST(LoginError, AnEndedSessionIsExplainedInTheInterfaceLanguage)
{
    // A default-constructed QLocale is a copy of the current default. It is put back at the end
    // because the default is process-wide and later tests would otherwise run in English.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(loginErrorToString(SessionExpiredLoginError {}),
        QStringLiteral("Deine Sitzung ist abgelaufen. Bitte melde dich erneut an."));
    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_EQ(loginErrorToString(SessionExpiredLoginError {}),
        QStringLiteral("Your session has expired. Please sign in again."));
    QLocale::setDefault(before);
}
