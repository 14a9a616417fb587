#include "pemra_auth/sign_in_email_bloc.h"

#include "pemra_auth/api_client.h"

#include <QDebug>

namespace talvo {

namespace {
// A dead or silent service is told as such; the raw cause goes to the log as well.
ServiceUnreachableLoginError unreachable(const NetworkError& e)
{
    qInfo().noquote() << "Sign-in: service not reachable:" << e.text();
    return ServiceUnreachableLoginError { e.text(), dynamic_cast<const CertificateError*>(&e) != nullptr };
}

// A sign-in or sign-up: its result, or the text of a failure that no result describes.
struct Attempt {
    std::optional<LoginResult> result;
    QString failure;
};

QCoro::Task<Attempt> attempt(QCoro::Task<LoginResult> call)
{
    Attempt a;
    try {
        a.result = co_await std::move(call);
    } catch (const SessionStorageError& e) {
        a.result = FailedLoginResult { SessionNotSavedLoginError { e.text() } };
    } catch (const ResponseTooLargeError& e) {
        a.failure = e.text();
    } catch (const NetworkError& e) {
        a.result = FailedLoginResult { unreachable(e) };
    } catch (...) {
        a.failure = errorText(std::current_exception());
    }
    co_return a;
}

void publishResult(DataSubject<std::optional<LoginError>>& loginError, const LoginResult& result)
{
    if (const auto* failed = std::get_if<FailedLoginResult>(&result))
        loginError.add(failed->error);
}
} // namespace

QCoro::Task<void> SignInEmailBloc::signIn()
{
    if (isLoading.value())
        co_return;
    const QString email = emailController.text();
    const QString password = passwordController.text();
    if (email.isEmpty() || password.isEmpty()) {
        loginError.add(EmptyEmailOrPasswordLoginError {});
        co_return;
    }
    loginError.add(std::nullopt);
    isLoading.add(true);
    auto alive = m_alive;
    const auto [result, failure] = co_await attempt(m_loginController.signInWithEmail(email, password));
    if (!*alive)
        co_return;
    if (result)
        publishResult(loginError, *result);
    else
        loginError.add(UnknownLoginError { QStringLiteral("UnknownLoginError"), failure });
    isLoading.add(false);
}

QCoro::Task<void> SignUpEmailBloc::signUp()
{
    if (isLoading.value())
        co_return;
    const QString email = emailController.text();
    const QString password = passwordController.text();
    const QString name = nameController.text();
    if (email.isEmpty() || password.isEmpty() || name.isEmpty()) {
        loginError.add(EmptyEmailOrPasswordLoginError {});
        co_return;
    }
    loginError.add(std::nullopt);
    isLoading.add(true);
    auto alive = m_alive;
    const auto [result, failure] = co_await attempt(m_loginController.signUpWithEmail(email, name, password));
    if (!*alive)
        co_return;
    if (result)
        publishResult(loginError, *result);
    else
        loginError.add(UnknownLoginError { failure, QStringLiteral("An unknown error occurred.") });
    isLoading.add(false);
}

QCoro::Task<void> ForgotPasswordModal::sendRequest()
{
    state.add(ForgotPasswordModalState::loading);
    auto alive = m_alive;
    QString email = emailController.text();
    co_await m_loginController.requestPasswordReset(std::move(email));
    if (*alive)
        state.add(ForgotPasswordModalState::result);
}

} // namespace talvo
