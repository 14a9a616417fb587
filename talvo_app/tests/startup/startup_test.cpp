#include "talvo_app/app_frames.h"
#include "talvo_app/app_loader.h"
#include "talvo_db/app_settings_bloc.h"
#include "pemra_auth/auth_session.h"
#include "talvo_app/cores.h"
#include "talvo_app/navigation/login_navigation_bloc.h"
#include "pemra_auth/pemra_auth_bloc.h"
#include "pemra_utils/secure_key_value_store.h"
#include "talvo_app/service_address.h"
#include "testing/service_process.h"
#include "pemra_utils/shared_preferences_key_value_store.h"
#include "pemra_auth/sign_in_email_bloc.h"
#include "testing/test_support.h"

#include <gtest/gtest.h>

#include <QUuid>

using namespace talvo;
using talvo::testing::drainEvents;
using talvo::testing::runTask;
using talvo::testing::ServiceProcess;
using talvo::testing::waitUntil;

// The start as the application runs it: the application core on the real stores, then the loader
// with the real sign-in frame.
namespace {

struct StartedApp {
    explicit StartedApp(const QUrl& service, std::shared_ptr<KeyValueStore> credentials = {})
    {
        AppCoreOptions options;
        options.serviceBaseUrl = service;
        options.credentialsStore = std::move(credentials);
        core = runTask(buildAppCore(options));
        AppLoader::Dependencies deps;
        deps.sessions = &core->authBloc->apiController().session();
        deps.buildLoginCore = [this] { return buildLoginCore(*core); };
        deps.buildAuthenticatedCore = []() -> QCoro::Task<std::unique_ptr<AuthenticatedCore>> {
            co_return std::make_unique<AuthenticatedCore>();
        };
        AppSettingsBloc* settings = core->appSettingsBloc.get();
        deps.loginFrame = [settings](LoginCore& c) { return buildLoginApp(c, settings, nullptr); };
        loader = new AppLoader(deps);
        root.reset(MultiBlocProvider::create(core->blocDefiners(), loader));
        root->resize(450, 600);
        root->show();
    }
    ~StartedApp()
    {
        root.reset();
        core.reset();
    }

    std::unique_ptr<AppCore> core;
    AppLoader* loader = nullptr;
    std::unique_ptr<QWidget> root;
};

const QString kPassword = QStringLiteral("correct horse battery");

} // namespace

// Run with a session bus that leads nowhere (its own ctest entry): no Secret Service.
TEST(StartWithoutKeyring, ReachesTheSignInPageWhichExplainsTheMissingKeyring)
{
    ServiceProcess service({ "--engine", "fixed" });
    StartedApp app(service.baseUrl());
    ASSERT_TRUE(waitUntil([&] { return app.loader->state() == AppLoader::State::login; }));

    // the account is made, the session cannot be kept: the page says why, and stays (the signed-in app
    // never started in between)
    LoginCore* page = app.loader->loginCore();
    SignUpEmailBloc& signUp = *page->signUpEmailBloc;
    signUp.nameController.setText(QStringLiteral("Ada"));
    signUp.emailController.setText(
        QStringLiteral("ada-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128)));
    signUp.passwordController.setText(kPassword);
    runTask(signUp.signUp());
    drainEvents();
    ASSERT_EQ(app.loader->loginCore(), page);
    ASSERT_TRUE(signUp.loginError.value());
    EXPECT_TRUE(std::holds_alternative<SessionNotSavedLoginError>(*signUp.loginError.value()));

    SignInEmailBloc& signIn = *app.loader->loginCore()->signInEmailBloc;
    signIn.emailController.setText(signUp.emailController.text());
    signIn.passwordController.setText(kPassword);
    app.loader->loginCore()->loginNavigationBloc->changeState(LoginState::signInEmail);
    runTask(signIn.signIn());
    drainEvents();
    ASSERT_TRUE(signIn.loginError.value());
    EXPECT_TRUE(std::holds_alternative<SessionNotSavedLoginError>(*signIn.loginError.value()));
    EXPECT_TRUE(loginErrorToString(*signIn.loginError.value())
                    .startsWith(QStringLiteral("Die Anmeldung konnte nicht sicher gespeichert werden. Ist ein "
                                               "Schlüsselbund (Secret Service) erreichbar und entsperrt?")));
    EXPECT_EQ(app.loader->state(), AppLoader::State::login);
    EXPECT_EQ(app.loader->loginCore(), page);
}

// With the test keyring: a stored session whose token has run out and whose refresh credential the
// service refuses ends on the sign-in page, which says why.
TEST(StartWithExpiredSession, ARefusedRenewalShowsTheSignInPageWithTheMessage)
{
    ServiceProcess service({ "--engine", "fixed" });
    auto keyring = std::make_shared<SecureKeyValueStore>(
        QStringLiteral("talvo_startup_") + QUuid::createUuid().toString(QUuid::Id128));
    const AuthSession expired { "sid-old", "tok-old", QDateTime::currentDateTimeUtc().addSecs(-60) };
    runTask(keyring->setString(QStringLiteral("talvo_auth_session"), expired.encode()));
    runTask(keyring->setString(QStringLiteral("talvo_auth_cookies"),
        QStringLiteral("talvo_session=unknown; HttpOnly; domain=127.0.0.1; path=/auth")));
    // the session was made with this service, as the start records it
    SharedPreferencesKeyValueStore settings(QString::fromLatin1(AppSettingsBloc::kStoreName));
    runTask(settings.setString(kSessionServiceSettingKey, service.baseUrl().toString()));

    StartedApp app(service.baseUrl(), keyring);
    ASSERT_TRUE(waitUntil([&] { return app.loader->state() == AppLoader::State::login; }));
    drainEvents();
    LoginCore& login = *app.loader->loginCore();
    EXPECT_EQ(login.loginNavigationBloc->current(), LoginState::signInEmail);
    EXPECT_EQ(login.signInEmailBloc->loginError.value(), std::optional<LoginError>(SessionExpiredLoginError {}));
    EXPECT_EQ(runTask(keyring->getString(QStringLiteral("talvo_auth_session"))), std::nullopt);

    runTask(keyring->removeValue(QStringLiteral("talvo_auth_cookies")));
}
