// Answers of the authentication service: the JSON models of its client and its error bodies.
#include "json_model_fuzz.h"
#include "openapi.h"

using namespace talvo;
using namespace talvo::openapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static JsonTypeRegistry registry = [] {
        JsonTypeRegistry r;
        r.registerFactory<V1UserSignInEmailPostResponse>(&V1UserSignInEmailPostResponse::fromJson);
        r.registerFactory<V1UserSignUpEmailPostResponse>(&V1UserSignUpEmailPostResponse::fromJson);
        r.registerFactory<V1UserRefreshSessionPostResponse>(&V1UserRefreshSessionPostResponse::fromJson);
        r.registerFactory<V1UserSignInEmailPostRequestBody>(&V1UserSignInEmailPostRequestBody::fromJson);
        r.registerFactory<V1UserSignUpEmailPostRequestBody>(&V1UserSignUpEmailPostRequestBody::fromJson);
        r.registerFactory<V1UserRequestPasswordResetPostRequestBody>(
            &V1UserRequestPasswordResetPostRequestBody::fromJson);
        r.registerFactory<AuthUser>(&AuthUser::fromJson);
        return r;
    }();
    if (!fuzz::readByClient(size))
        return 0;
    const fuzz::TimeLimit limit(size);
    const JsonSerializableConverter converter(registry);
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));

    fuzz::decodeModel<V1UserSignInEmailPostResponse>(converter, body);
    fuzz::decodeModel<V1UserSignUpEmailPostResponse>(converter, body);
    fuzz::decodeModel<V1UserRefreshSessionPostResponse>(converter, body);
    fuzz::decodeModel<V1UserSignInEmailPostRequestBody>(converter, body);
    fuzz::decodeModel<V1UserSignUpEmailPostRequestBody>(converter, body);
    fuzz::decodeModel<V1UserRequestPasswordResetPostRequestBody>(converter, body);
    fuzz::decodeModel<AuthUser>(converter, body);
    fuzz::decodeModel<bool>(converter, body);
    fuzz::decodeModel<QString>(converter, body);
    fuzz::decodeModel<QDateTime>(converter, body);

    // An unsuccessful answer's body: never throws, always gives a code.
    const AuthApiError error = AuthApiError::parse(QString::fromUtf8(body));
    fuzz::check(!error.errorCode.isNull(), "AuthApiError without a code");
    return 0;
}
