#include "pemra_auth/auth_models.h"

#include "pemra_auth/iso8601.h"

namespace talvo::openapi {

namespace {
const char* const kMasked = "***";

template <typename Response> Response sessionResponseFromJson(const Json& j)
{
    json::requireObject(j, "the session response");
    Response r;
    r.sessionId = json::requireString(j, "session_id");
    r.token = json::requireString(j, "token");
    r.expiresAt = json::requireDateTime(j, "expires_at");
    r.user = AuthUser::fromJson(json::requireObjectAt(j, "user"));
    return r;
}

template <typename Response> Json sessionResponseToJson(const Response& r)
{
    Json j = Json::object();
    j["session_id"] = json::string(r.sessionId);
    j["token"] = json::string(r.token);
    j["expires_at"] = json::string(toIso8601String(r.expiresAt));
    j["user"] = r.user.toJson();
    return j;
}

template <typename Response> QString maskedSessionText(const Response& r)
{
    Json j = r.toJson();
    j["token"] = kMasked;
    return json::dump(j);
}
} // namespace

AuthUser AuthUser::fromJson(const Json& j)
{
    json::requireObject(j, "AuthUser");
    AuthUser u;
    u.id = json::requireString(j, "id");
    u.email = json::requireString(j, "email");
    u.emailVerified = json::requireBool(j, "emailVerified");
    u.name = json::requireString(j, "name");
    u.image = json::optionalString(j, "image");
    u.role = json::optionalString(j, "role");
    u.createdAt = json::requireDateTime(j, "createdAt");
    u.updatedAt = json::requireDateTime(j, "updatedAt");
    return u;
}

Json AuthUser::toJson() const
{
    Json j = Json::object();
    j["id"] = json::string(id);
    j["email"] = json::string(email);
    j["emailVerified"] = emailVerified;
    j["name"] = json::string(name);
    if (image)
        j["image"] = json::string(*image);
    if (role)
        j["role"] = json::string(*role);
    j["createdAt"] = json::string(toIso8601String(createdAt));
    j["updatedAt"] = json::string(toIso8601String(updatedAt));
    return j;
}

V1UserSignInEmailPostRequestBody V1UserSignInEmailPostRequestBody::fromJson(const Json& j)
{
    return { json::requireString(j, "email"), json::requireString(j, "password") };
}

Json V1UserSignInEmailPostRequestBody::toJson() const
{
    Json j = Json::object();
    j["email"] = json::string(email);
    j["password"] = json::string(password);
    return j;
}

QString V1UserSignInEmailPostRequestBody::toString() const
{
    Json j = toJson();
    j["password"] = kMasked;
    return json::dump(j);
}

V1UserSignUpEmailPostRequestBody V1UserSignUpEmailPostRequestBody::fromJson(const Json& j)
{
    return { json::requireString(j, "name"), json::requireString(j, "email"), json::requireString(j, "password") };
}

Json V1UserSignUpEmailPostRequestBody::toJson() const
{
    Json j = Json::object();
    j["name"] = json::string(name);
    j["email"] = json::string(email);
    j["password"] = json::string(password);
    return j;
}

QString V1UserSignUpEmailPostRequestBody::toString() const
{
    Json j = toJson();
    j["password"] = kMasked;
    return json::dump(j);
}

V1UserRequestPasswordResetPostRequestBody V1UserRequestPasswordResetPostRequestBody::fromJson(const Json& j)
{
    return { json::requireString(j, "email") };
}

Json V1UserRequestPasswordResetPostRequestBody::toJson() const
{
    Json j = Json::object();
    j["email"] = json::string(email);
    return j;
}

V1UserSignInEmailPostResponse V1UserSignInEmailPostResponse::fromJson(const Json& j)
{
    return sessionResponseFromJson<V1UserSignInEmailPostResponse>(j);
}
Json V1UserSignInEmailPostResponse::toJson() const
{
    return sessionResponseToJson(*this);
}
QString V1UserSignInEmailPostResponse::toString() const
{
    return maskedSessionText(*this);
}

V1UserSignUpEmailPostResponse V1UserSignUpEmailPostResponse::fromJson(const Json& j)
{
    return sessionResponseFromJson<V1UserSignUpEmailPostResponse>(j);
}
Json V1UserSignUpEmailPostResponse::toJson() const
{
    return sessionResponseToJson(*this);
}
QString V1UserSignUpEmailPostResponse::toString() const
{
    return maskedSessionText(*this);
}

V1UserRefreshSessionPostResponse V1UserRefreshSessionPostResponse::fromJson(const Json& j)
{
    json::requireObject(j, "the refresh response");
    return { json::optionalDateTime(j, "expires_at") };
}

Json V1UserRefreshSessionPostResponse::toJson() const
{
    Json j = Json::object();
    j["expires_at"] = expiresAt ? json::string(toIso8601String(*expiresAt)) : Json(nullptr);
    return j;
}

} // namespace talvo::openapi
