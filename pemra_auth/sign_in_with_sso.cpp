#include "sign_in_with_sso.h"

#include "async.h"
#include "oauth2_redirect_server.h"
#include "routing.h"

namespace talvo {

namespace {
QCoro::Task<void> finishSignIn(std::shared_ptr<OAuth2RedirectServer> server, PemraAuthLoginController& loginController)
{
    const AuthSession session = co_await server->result();
    co_await loginController.internalHandleSignIn(session);
    server->stop();
}
} // namespace

QCoro::Task<void> signInWithSSO(PemraAuthBloc& bloc)
{
    auto server = std::make_shared<OAuth2RedirectServer>();
    const QUrl callback = server->start();
    // Wait for the callback in the background; the listener stays alive as long as that wait.
    startDetached(finishSignIn(server, bloc.loginController()), QStringLiteral("Single sign-on"));
    QString address = bloc.loginController().createOauth2SignInUrl(callback.toString());
    co_await Routing::launchUrl(std::move(address));
}

} // namespace talvo
