#pragma once

#include "bloc.h"
#include "pemra_auth_api_controller.h"
#include "pemra_auth_login_controller.h"

#include <memory>

namespace talvo {

// The authentication component: the session controller and the sign-in flows over it.
class PemraAuthBloc : public ProvidedBloc<PemraAuthBloc> {
public:
    // authBaseUrl is the service base address with "/auth" appended; store is the encrypted store.
    static std::unique_ptr<PemraAuthBloc> create(const QUrl& authBaseUrl, KeyValueStore& store);

    PemraAuthApiController& apiController() { return *m_apiController; }
    PemraAuthLoginController& loginController() { return *m_loginController; }

private:
    PemraAuthBloc(const QUrl& authBaseUrl, KeyValueStore& store);

    std::unique_ptr<PemraAuthApiController> m_apiController;
    std::unique_ptr<PemraAuthLoginController> m_loginController;
};

} // namespace talvo
