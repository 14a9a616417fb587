#include "pemra_auth/pemra_auth_login_controller.h"

#include "pemra_auth/oauth2_redirect_server.h"

#include <QTextStream>

namespace talvo {

using namespace openapi;

namespace {
class MissingBodyError : public Error {
public:
    MissingBodyError()
        : Error(QStringLiteral("The sign-in answer has no body"))
    {
    }
};
} // namespace

LoginError PemraAuthLoginController::parseLoginError(const QString& errorBody)
{
    const AuthApiError error = AuthApiError::parse(errorBody);
    if (error.errorCode == QLatin1String("INVALID_EMAIL_OR_PASSWORD"))
        return InvalidCredentialsLoginError {};
    if (error.errorCode == QLatin1String("PASSWORD_TOO_SHORT"))
        return PasswordTooShortLoginError {};
    return UnknownLoginError { error.errorCode, error.message };
}

template <typename Response>
QCoro::Task<LoginResult> PemraAuthLoginController::installAnswered(const Response& response)
{
    if (!response.isSuccessful())
        co_return FailedLoginResult { parseLoginError(response.error.value_or(QString())) };
    if (!response.body)
        throw MissingBodyError();
    AuthSession session { response.body->sessionId, response.body->token, response.body->expiresAt };
    co_await internalHandleSignIn(std::move(session));
    co_return SuccessfulLoginResult {};
}

QCoro::Task<LoginResult> PemraAuthLoginController::signInWithEmail(QString email, QString password)
{
    V1UserSignInEmailPostRequestBody body { email, password };
    stopSignOn();
    m_apiController.forgetCookies();
    co_return co_await installAnswered(co_await m_apiController.api().v1UserSignInEmailPost(std::move(body)));
}

QCoro::Task<LoginResult> PemraAuthLoginController::signUpWithEmail(QString email, QString name, QString password)
{
    V1UserSignUpEmailPostRequestBody body { name, email, password };
    stopSignOn();
    m_apiController.forgetCookies();
    co_return co_await installAnswered(co_await m_apiController.api().v1UserSignUpEmailPost(std::move(body)));
}

QCoro::Task<std::optional<bool>> PemraAuthLoginController::requestPasswordReset(QString email)
{
    V1UserRequestPasswordResetPostRequestBody body { email };
    const auto response = co_await m_apiController.api().v1UserRequestPasswordResetPost(std::move(body));
    if (!response.isSuccessful())
        co_return std::nullopt;
    co_return response.body;
}

QCoro::Task<void> PemraAuthLoginController::signOut()
{
    co_await m_apiController.removeSession();
}

QString PemraAuthLoginController::createOauth2SignInUrl(const QString& callbackUrl, const QString& state) const
{
    QString address = m_apiController.api().baseUrl().toString() + QStringLiteral("/v1/oauth2/sign-in/")
        + QString::fromLatin1(QUrl::toPercentEncoding(oauth2Provider, "!*'()")) + QStringLiteral("?callbackURL=")
        + QString::fromLatin1(QUrl::toPercentEncoding(callbackUrl, "!*'()"));
    if (!state.isEmpty())
        address += QStringLiteral("&state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
    return address;
}

void PemraAuthLoginController::setSsoListener(const std::shared_ptr<OAuth2RedirectServer>& listener)
{
    stopSignOn();
    m_ssoListener = listener;
}

void PemraAuthLoginController::stopSignOn()
{
    if (auto listener = m_ssoListener.lock())
        listener->stop();
    m_ssoListener.reset();
}

QCoro::Task<void> PemraAuthLoginController::internalHandleSignIn(AuthSession session)
{
    stopSignOn();
    // Published only once kept: a keyring that refuses the session leaves the sign-in page, and the
    // message on it, standing; the signed-in app never starts for a moment in between.
    QString failure;
    try {
        co_await m_apiController.installSession(std::move(session));
        co_return;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    QTextStream(stdout) << "Error storing the session: " << failure << Qt::endl;
    throw SessionStorageError(failure);
}

} // namespace talvo
