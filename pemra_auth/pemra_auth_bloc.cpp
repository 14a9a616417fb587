#include "pemra_auth/pemra_auth_bloc.h"

namespace talvo {

std::unique_ptr<PemraAuthBloc> PemraAuthBloc::create(const QUrl& authBaseUrl, KeyValueStore& store)
{
    return std::unique_ptr<PemraAuthBloc>(new PemraAuthBloc(authBaseUrl, store));
}

PemraAuthBloc::PemraAuthBloc(const QUrl& authBaseUrl, KeyValueStore& store)
    : m_apiController(std::make_unique<PemraAuthApiController>(authBaseUrl, store))
    , m_loginController(std::make_unique<PemraAuthLoginController>(*m_apiController))
{
}

} // namespace talvo
