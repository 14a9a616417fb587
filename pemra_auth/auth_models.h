/*
 * Plain value types for the requests and replies of sign-in, sign-up, password reset and session
 * renewal. Each pairs fromJson() with toJson() and compares member by member. A type that holds no
 * password or token defines toString() right here as a dump of toJson(); the types that do hold
 * one declare it without a body, because their text must differ from the wire form. The sign-in
 * and sign-up replies both embed an AuthUser.
 */
#pragma once

#include "pemra_auth/json_fields.h"

#include <QDateTime>
#include <QString>

#include <optional>

// Models of the authentication service. Their text form is their JSON, except that passwords and
// tokens are masked there (text forms end up in logs); toJson() is what goes on the wire.
namespace talvo::openapi {

struct AuthUser {
    QString id;
    QString email;
    bool emailVerified = false;
    QString name;
    // Unset differs from empty: operator== treats nullopt and an empty text as two different
    // values.
    std::optional<QString> image;
    std::optional<QString> role;
    // QDateTime compares by instant, so 12:00+02:00 and 10:00Z count as equal in operator==.
    QDateTime createdAt;
    QDateTime updatedAt;

    static AuthUser fromJson(const Json& json);
    Json toJson() const;
    // Prints whatever toJson() returns, so a secret added to this struct would also need a masked
    // text form.
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const AuthUser&) const = default;
};

struct V1UserSignInEmailPostRequestBody {
    QString email;
    QString password;

    static V1UserSignInEmailPostRequestBody fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const V1UserSignInEmailPostRequestBody&) const = default;
};

struct V1UserSignUpEmailPostRequestBody {
    QString name;
    QString email;
    QString password;

    static V1UserSignUpEmailPostRequestBody fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const V1UserSignUpEmailPostRequestBody&) const = default;
};

struct V1UserRequestPasswordResetPostRequestBody {
    QString email;

    static V1UserRequestPasswordResetPostRequestBody fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const V1UserRequestPasswordResetPostRequestBody&) const = default;
};

struct V1UserSignInEmailPostResponse {
    QString sessionId;
    QString token;
    QDateTime expiresAt;
    AuthUser user;

    static V1UserSignInEmailPostResponse fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const V1UserSignInEmailPostResponse&) const = default;
};

struct V1UserSignUpEmailPostResponse {
    QString sessionId;
    QString token;
    QDateTime expiresAt;
    AuthUser user;

    static V1UserSignUpEmailPostResponse fromJson(const Json& json);
    Json toJson() const;
    QString toString() const;
    bool operator==(const V1UserSignUpEmailPostResponse&) const = default;
};

struct V1UserRefreshSessionPostResponse {
    std::optional<QDateTime> expiresAt;

    static V1UserRefreshSessionPostResponse fromJson(const Json& json);
    Json toJson() const;
    QString toString() const { return json::dump(toJson()); }
    bool operator==(const V1UserRefreshSessionPostResponse&) const = default;
};

} // namespace talvo::openapi
