#pragma once

#include "talvo_server/backend_manual_gateway.h"
#include "pemra_utils/bloc.h"
#include "talvo_server/talvo_backend_api.h"

#include <memory>

namespace talvo {

class PemraAuthBloc;

// Owns the dictation service client. Its one interceptor reads the session at request time, so the
// same client serves every later session.
class TalvoBackendBloc : public ProvidedBloc<TalvoBackendBloc> {
public:
    static QCoro::Task<std::unique_ptr<TalvoBackendBloc>> create(PemraAuthBloc& authBloc, QUrl serviceBaseUrl);

    PemraAuthBloc& authBloc() { return m_authBloc; }
    TalvoBackendApi& api() { return *m_api; }
    // A new gateway at each access; gateways hold no state.
    BackendManualGateway manualGateway() { return BackendManualGateway(*m_api, m_authBloc); }

private:
    TalvoBackendBloc(PemraAuthBloc& authBloc, std::unique_ptr<TalvoBackendApi> api)
        : m_authBloc(authBloc)
        , m_api(std::move(api))
    {
    }

    PemraAuthBloc& m_authBloc;
    std::unique_ptr<TalvoBackendApi> m_api;
};

} // namespace talvo
