#pragma once

#include "pemra_utils/bloc.h"
#include "pemra_auth/pemra_auth_api_controller.h"
#include "pemra_auth/pemra_auth_login_controller.h"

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

    // The listener of the single sign-on attempt in progress (any new attempt closes it first).
    std::shared_ptr<OAuth2RedirectServer> ssoListener() const { return m_loginController->ssoListener(); }
    void setSsoListener(const std::shared_ptr<OAuth2RedirectServer>& listener)
    {
        m_loginController->setSsoListener(listener);
    }

private:
    PemraAuthBloc(const QUrl& authBaseUrl, KeyValueStore& store);

    std::unique_ptr<PemraAuthApiController> m_apiController;
    std::unique_ptr<PemraAuthLoginController> m_loginController;
};

} // namespace talvo
