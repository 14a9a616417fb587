#pragma once

#include "bloc.h"
#include "pemra_auth_api_controller.h"
#include "pemra_auth_login_controller.h"

#include <memory>

namespace talvo {

class OAuth2RedirectServer;

// The authentication component: the session controller and the sign-in flows over it.
class PemraAuthBloc : public ProvidedBloc<PemraAuthBloc> {
public:
    // authBaseUrl is the service base address with "/auth" appended; store is the encrypted store.
    static std::unique_ptr<PemraAuthBloc> create(const QUrl& authBaseUrl, KeyValueStore& store);

    PemraAuthApiController& apiController() { return *m_apiController; }
    PemraAuthLoginController& loginController() { return *m_loginController; }

    // The listener of the latest single sign-on attempt (a new attempt closes it first).
    std::shared_ptr<OAuth2RedirectServer> ssoListener() const { return m_ssoListener.lock(); }
    void setSsoListener(const std::shared_ptr<OAuth2RedirectServer>& listener) { m_ssoListener = listener; }

private:
    PemraAuthBloc(const QUrl& authBaseUrl, KeyValueStore& store);

    std::unique_ptr<PemraAuthApiController> m_apiController;
    std::unique_ptr<PemraAuthLoginController> m_loginController;
    std::weak_ptr<OAuth2RedirectServer> m_ssoListener;
};

} // namespace talvo
