// The request target the browser sends to the sign-in redirect listener ("/callback?…").
#include "pemra_auth/oauth2_redirect_server.h"

#include <cstdlib>

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray target(reinterpret_cast<const char*>(data), qsizetype(size));
    const QUrl url = QUrl::fromEncoded(QByteArrayLiteral("http://127.0.0.1:41234") + target);
    const RedirectCallback callback = OAuth2RedirectServer::parseCallback(url);
    switch (callback.kind) {
    case RedirectCallback::Kind::Failed:
        // The error text goes into the answer page.
        if (OAuth2RedirectServer::htmlEscape(callback.error).contains(QLatin1Char('<')))
            std::abort();
        break;
    case RedirectCallback::Kind::Session:
        if (!callback.session || !callback.session->expiresAt.isValid())
            std::abort();
        (void)callback.session->toString();
        (void)callback.session->isExpired();
        break;
    case RedirectCallback::Kind::NotFound:
    case RedirectCallback::Kind::Incomplete:
        break;
    }
    return 0;
}
