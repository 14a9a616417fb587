#pragma once

#include "login_error.h"
#include "pemra_auth_api_controller.h"

#include <QUrl>

#include <optional>

namespace talvo {

// A new session was accepted by the service but could not be stored; the user stays signed out.
class SessionStorageError : public Error {
public:
    using Error::Error;
};

// The sign-in flows over the session controller: e-mail sign-in and sign-up, password reset,
// sign-out and the single sign-on address.
class PemraAuthLoginController {
public:
    // Provider name of the single sign-on start, fixed for this build.
    static inline const QString oauth2Provider = QStringLiteral("zvr");

    explicit PemraAuthLoginController(PemraAuthApiController& apiController)
        : m_apiController(apiController)
    {
    }

    PemraAuthApiController& apiController() { return m_apiController; }

    QCoro::Task<LoginResult> signInWithEmail(QString email, QString password);
    QCoro::Task<LoginResult> signUpWithEmail(QString email, QString name, QString password);
    // The service's answer, or nothing when the call was unsuccessful.
    QCoro::Task<std::optional<bool>> requestPasswordReset(QString email);
    QCoro::Task<void> signOut();
    QString createOauth2SignInUrl(const QString& callbackUrl) const;
    // Installs a new session: "not known" first, then the session; a failing save ends signed out
    // and throws SessionStorageError so the sign-in screen can say why.
    QCoro::Task<void> internalHandleSignIn(AuthSession session);

    static LoginError parseLoginError(const QString& errorBody);

private:
    PemraAuthApiController& m_apiController;
};

} // namespace talvo
