#include "sign_in_email_bloc.h"

#include "api_client.h"

#include <QDebug>

namespace talvo {

namespace {
// A dead or silent service is told as such; the raw cause goes to the log as well.
ServiceUnreachableLoginError unreachable(const NetworkError& e)
{
    qInfo().noquote() << "Sign-in: service not reachable:" << e.text();
    return ServiceUnreachableLoginError { e.text(), dynamic_cast<const CertificateError*>(&e) != nullptr };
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
    std::optional<LoginResult> result;
    QString failure;
    try {
        result = co_await m_loginController.signInWithEmail(email, password);
    } catch (const SessionStorageError& e) {
        result = FailedLoginResult { SessionNotSavedLoginError { e.text() } };
    } catch (const ResponseTooLargeError& e) {
        failure = e.text();
    } catch (const NetworkError& e) {
        result = FailedLoginResult { unreachable(e) };
    } catch (...) {
        failure = errorText(std::current_exception());
    }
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
    std::optional<LoginResult> result;
    QString failure;
    try {
        result = co_await m_loginController.signUpWithEmail(email, name, password);
    } catch (const SessionStorageError& e) {
        result = FailedLoginResult { SessionNotSavedLoginError { e.text() } };
    } catch (const ResponseTooLargeError& e) {
        failure = e.text();
    } catch (const NetworkError& e) {
        result = FailedLoginResult { unreachable(e) };
    } catch (...) {
        failure = errorText(std::current_exception());
    }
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
