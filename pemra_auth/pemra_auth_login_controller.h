#pragma once

#include "pemra_auth/login_error.h"
#include "pemra_auth/pemra_auth_api_controller.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace talvo {

class OAuth2RedirectServer;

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
    // `state`, when given, binds the answer to one attempt (the service echoes it in the callback).
    QString createOauth2SignInUrl(const QString& callbackUrl, const QString& state = {}) const;
    // Installs a new session: "not known" first, then the session; a failing save ends signed out
    // and throws SessionStorageError so the sign-in screen can say why. Any single sign-on attempt
    // still listening is closed first.
    QCoro::Task<void> internalHandleSignIn(AuthSession session);

    // The listener of the single sign-on attempt in progress, if any. Only one attempt is in progress
    // at a time: a new one, e-mail or browser, closes it.
    std::shared_ptr<OAuth2RedirectServer> ssoListener() const { return m_ssoListener.lock(); }
    void setSsoListener(const std::shared_ptr<OAuth2RedirectServer>& listener);
    void stopSignOn();

    static LoginError parseLoginError(const QString& errorBody);

private:
    // The session an e-mail sign-in or sign-up answered, installed; or why there is none.
    template <typename Response> QCoro::Task<LoginResult> installAnswered(const Response& response);

    PemraAuthApiController& m_apiController;
    std::weak_ptr<OAuth2RedirectServer> m_ssoListener;
};

} // namespace talvo
