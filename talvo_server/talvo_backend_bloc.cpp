/*
 * Ties the dictation service client to the signed-in session: the auth bloc's controller supplies
 * the interceptor, and the new bloc keeps a reference to authBloc, which must therefore outlive
 * it.
 */
#include "talvo_server/talvo_backend_bloc.h"

#include "pemra_auth/pemra_auth_bloc.h"

namespace talvo {

QCoro::Task<std::unique_ptr<TalvoBackendBloc>> TalvoBackendBloc::create(PemraAuthBloc& authBloc, QUrl serviceBaseUrl)
{
    auto interceptor = authBloc.apiController().createAuthorizationInterceptor();
    auto api = TalvoBackendApi::create(serviceBaseUrl, { interceptor });
    co_return std::unique_ptr<TalvoBackendBloc>(new TalvoBackendBloc(authBloc, std::move(api)));
}

} // namespace talvo
