/*
 * Signs a user in through the browser in two halves: signInWithSSO opens a loopback listener and
 * the browser and returns, while a detached finishSignIn waits for the listener's result and
 * passes the session to the login controller. Both halves hold the listener through a shared_ptr.
 */
#include "pemra_auth/sign_in_with_sso.h"

#include "pemra_utils/async.h"
#include "pemra_auth/oauth2_redirect_server.h"
#include "pemra_utils/routing.h"

#include <QTimer>

namespace talvo {

namespace {
QCoro::Task<void> finishSignIn(std::shared_ptr<OAuth2RedirectServer> server, PemraAuthBloc& bloc,
    std::function<void(const QString&)> onSignInFailed)
{
    std::optional<AuthSession> session;
    try {
        session = co_await server->result();
    } catch (const SignOnCancelledError&) {
        co_return; // a newer attempt or the time limit closed it
    }
    auto& api = bloc.apiController();
    // Forgetting comes first: in the reverse order the refresh cookies just received would be
    // dropped too.
    api.forgetCookies();
    if (!server->refreshCookies().isEmpty())
        api.cookieJar().setCookiesFromUrl(server->refreshCookies(), api.api().baseUrl());
    try {
        co_await bloc.loginController().internalHandleSignIn(*session);
    } catch (const SessionStorageError& e) {
        if (!onSignInFailed)
            throw;
        onSignInFailed(e.text());
    }
    server->stop();
}
} // namespace

QCoro::Task<void> signInWithSSO(
    PemraAuthBloc& bloc, std::function<void(const QString&)> onSignInFailed, std::chrono::milliseconds listenerLifetime)
{
    auto server = std::make_shared<OAuth2RedirectServer>();
    const QUrl callback = server->start();
    bloc.setSsoListener(server);
    // The server is the timer's context object, so Qt drops the call once the listener is gone;
    // the raw pointer keeps the timer from prolonging its life.
    QTimer::singleShot(listenerLifetime, server.get(), [raw = server.get()] { raw->stop(); });
    // Wait for the callback in the background; the listener stays alive as long as that wait.
    startDetached(finishSignIn(server, bloc, std::move(onSignInFailed)), QStringLiteral("Single sign-on"));
    QString address = bloc.loginController().createOauth2SignInUrl(callback.toString(), server->state());
    const bool launched = co_await Routing::launchUrl(std::move(address));
    if (!launched) {
        server->stop();
        throw Error(QStringLiteral("Der Browser konnte nicht geöffnet werden."));
    }
}

} // namespace talvo
