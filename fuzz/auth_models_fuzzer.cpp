// Answers of the authentication service: the JSON models of its client and its error bodies.
#include "fuzz/json_model_fuzz.h"
#include "pemra_auth/openapi.h"

using namespace talvo;
using namespace talvo::openapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const JsonTypeRegistry registry = fuzz::registryOf<V1UserSignInEmailPostResponse,
        V1UserSignUpEmailPostResponse, V1UserRefreshSessionPostResponse, V1UserSignInEmailPostRequestBody,
        V1UserSignUpEmailPostRequestBody, V1UserRequestPasswordResetPostRequestBody, AuthUser>();
    if (!fuzz::readByClient(size))
        return 0;
    const fuzz::TimeLimit limit(size);
    const JsonSerializableConverter converter(registry);
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    fuzz::decodeModels<V1UserSignInEmailPostResponse, V1UserSignUpEmailPostResponse, V1UserRefreshSessionPostResponse,
        V1UserSignInEmailPostRequestBody, V1UserSignUpEmailPostRequestBody, V1UserRequestPasswordResetPostRequestBody,
        AuthUser, bool, QString, QDateTime>(converter, body);

    // An unsuccessful answer's body: never throws, always gives a code.
    const AuthApiError error = AuthApiError::parse(QString::fromUtf8(body));
    fuzz::check(!error.errorCode.isNull(), "AuthApiError without a code");
    return 0;
}
